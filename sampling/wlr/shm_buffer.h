#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct wl_buffer;
struct wl_shm;

namespace monitor::wlr {

/// A wl_buffer in memory shared with the compositor (an anonymous memory file), mapped here
/// for reading what the compositor copies into it.
class ShmBuffer {
public:
    struct Shape {
        uint32_t format = 0;
        int32_t width = 0;
        int32_t height = 0;
        int32_t stride = 0;
        bool operator==(const Shape&) const = default;
    };

    /// Nothing, with error set, when the memory or the buffer cannot be had.
    static std::unique_ptr<ShmBuffer> create(wl_shm* shm, const Shape& shape, std::string& error);
    ~ShmBuffer();
    ShmBuffer(const ShmBuffer&) = delete;
    ShmBuffer& operator=(const ShmBuffer&) = delete;

    const Shape& shape() const { return m_shape; }
    wl_buffer* buffer() const { return m_buffer; }
    const uint8_t* data() const { return m_data; }
    size_t size() const { return m_size; }

private:
    ShmBuffer() = default;

    Shape m_shape;
    wl_buffer* m_buffer = nullptr;
    uint8_t* m_data = nullptr;
    size_t m_size = 0;
};

}  // namespace monitor::wlr
