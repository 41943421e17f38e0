#pragma once

// Images off the X server: the one GetImage (into shared memory where there is some, else in
// the reply), and the staging pixmap that a scan gathers its rows in.

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "sampling/x11/shm_segment.h"
#include "sampling/x11/x11_connection.h"
#include "sampling/x11/xcb_ptr.h"

namespace monitor::x11 {

/// Rows of the staging pixmap: the rows of one scan that come back in one image. 64 holds
/// every row of a zone at the usual step of 50 on a 2160-line screen.
constexpr int64_t kStageRows = 64;

/// The pixels of one ZPixmap image, valid while it lives (and, for shared memory, until
/// the segment's next image).
class Image {
public:
    const uint8_t* data() const { return m_data; }
    explicit operator bool() const { return m_data != nullptr; }

private:
    friend Image getImage(const Connection&, xcb_drawable_t, uint16_t, uint16_t, const ShmSegment*,
                          size_t);

    XcbPtr<xcb_shm_get_image_reply_t> m_shmReply;
    XcbPtr<xcb_get_image_reply_t> m_plainReply;
    const uint8_t* m_data = nullptr;
};

/// The width x rows image at the top left of drawable, of at least needed bytes: into shm
/// when there is one that large, else in the reply. Empty when it did not come back whole
/// in the root's depth.
Image getImage(const Connection& c, xcb_drawable_t drawable, uint16_t width, uint16_t rows,
               const ShmSegment* shm, size_t needed);

/// The pixmap the rows of a scan are copied into, as wide as the screen was when it was
/// made and kStageRows high, with a shared-memory segment for its images where asked. One
/// owner: both are given back when it goes or is replaced.
class Staging {
public:
    Staging() = default;
    /// A staging pixmap as wide as the screen, with a segment when withShm is set; an empty
    /// one, with error set, when either cannot be had.
    static Staging make(const Connection& c, bool withShm, std::string& error);

    ~Staging() { reset(); }
    Staging(Staging&& other) noexcept;
    Staging& operator=(Staging&& other) noexcept;
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;

    explicit operator bool() const { return m_pixmap != 0; }
    xcb_pixmap_t pixmap() const { return m_pixmap; }
    int32_t width() const { return m_width; }
    /// The segment, or nothing without shared memory.
    const ShmSegment* shm() const { return m_shm ? &m_shm : nullptr; }

private:
    void reset();

    xcb_connection_t* m_connection = nullptr;
    xcb_pixmap_t m_pixmap = 0;
    int32_t m_width = 0;
    ShmSegment m_shm;
};

}  // namespace monitor::x11
