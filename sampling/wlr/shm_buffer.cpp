#include "sampling/wlr/shm_buffer.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cerrno>
#include <cstring>

#include "base/unique_fd.h"

namespace monitor::wlr {

std::unique_ptr<ShmBuffer> ShmBuffer::create(wl_shm* shm, const Shape& shape, std::string& error) {
    const size_t size = static_cast<size_t>(shape.stride) * static_cast<size_t>(shape.height);
    if (shape.width <= 0 || shape.height <= 0 || shape.stride < shape.width * 4 ||
        size > INT32_MAX) {
        error = "the compositor asks for a buffer of " + std::to_string(shape.width) + "x" +
                std::to_string(shape.height) + " with stride " + std::to_string(shape.stride);
        return nullptr;
    }
    const UniqueFd fd(::memfd_create("monitor-screen-copy", MFD_CLOEXEC));
    if (!fd || ::ftruncate(fd.get(), static_cast<off_t>(size)) != 0) {
        error =
            std::string("cannot make shared memory for the screen copy: ") + std::strerror(errno);
        return nullptr;
    }
    void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (mapped == MAP_FAILED) {
        error =
            std::string("cannot map shared memory for the screen copy: ") + std::strerror(errno);
        return nullptr;
    }
    std::unique_ptr<ShmBuffer> buffer(new ShmBuffer);
    buffer->m_shape = shape;
    buffer->m_data = static_cast<uint8_t*>(mapped);
    buffer->m_size = size;
    wl_shm_pool* pool = wl_shm_create_pool(shm, fd.get(), static_cast<int32_t>(size));
    buffer->m_buffer =
        wl_shm_pool_create_buffer(pool, 0, shape.width, shape.height, shape.stride, shape.format);
    // The buffer keeps the pool's memory; the descriptor has been sent.
    wl_shm_pool_destroy(pool);
    return buffer;
}

ShmBuffer::~ShmBuffer() {
    if (m_buffer != nullptr) wl_buffer_destroy(m_buffer);
    if (m_data != nullptr) ::munmap(m_data, m_size);
}

}  // namespace monitor::wlr
