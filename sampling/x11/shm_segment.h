#pragma once

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace monitor::x11 {

/// Whether the server has MIT-SHM.
bool serverHasShm(xcb_connection_t* connection);

/// A shared-memory segment attached here and on the X server, which writes images into it.
/// One owner: it is detached on both sides exactly once, when it goes or is reset.
class ShmSegment {
public:
    ShmSegment() = default;
    /// A segment of size bytes; an empty one, with error set, when none can be had.
    static ShmSegment attach(xcb_connection_t* connection, size_t size, std::string& error);

    ~ShmSegment() { reset(); }
    ShmSegment(ShmSegment&& other) noexcept;
    ShmSegment& operator=(ShmSegment&& other) noexcept;
    ShmSegment(const ShmSegment&) = delete;
    ShmSegment& operator=(const ShmSegment&) = delete;

    explicit operator bool() const { return m_seg != 0; }
    xcb_shm_seg_t id() const { return m_seg; }
    const uint8_t* data() const { return m_addr; }
    size_t size() const { return m_size; }

    /// Detaches on both sides and holds nothing afterwards.
    void reset();

private:
    xcb_connection_t* m_connection = nullptr;
    xcb_shm_seg_t m_seg = 0;
    uint8_t* m_addr = nullptr;
    size_t m_size = 0;
};

}  // namespace monitor::x11
