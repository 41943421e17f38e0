#include "sampling/x11/shm_segment.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "sampling/x11/x11_connection.h"
#include "sampling/x11/xcb_ptr.h"

namespace monitor::x11 {

bool serverHasShm(xcb_connection_t* connection) {
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(connection, &xcb_shm_id);
    if (ext == nullptr || ext->present == 0) return false;
    XcbPtr<xcb_shm_query_version_reply_t> version(
        xcb_shm_query_version_reply(connection, xcb_shm_query_version(connection), nullptr));
    return version != nullptr;
}

ShmSegment ShmSegment::attach(xcb_connection_t* connection, size_t size, std::string& error) {
    const int id = ::shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id < 0) {
        error = std::string("cannot make a shared-memory segment: ") + std::strerror(errno);
        return {};
    }
    void* addr = ::shmat(id, nullptr, 0);
    const int attachErrno = errno;
    // Marked for removal at once: the segment goes when the last attachment does, even if we
    // crash.
    ::shmctl(id, IPC_RMID, nullptr);
    if (addr == reinterpret_cast<void*>(-1)) {
        error = std::string("cannot attach a shared-memory segment: ") + std::strerror(attachErrno);
        return {};
    }
    const xcb_shm_seg_t seg = xcb_generate_id(connection);
    XcbPtr<xcb_generic_error_t> failure(xcb_request_check(
        connection, xcb_shm_attach_checked(connection, seg, static_cast<uint32_t>(id), 0)));
    if (failure || xcb_connection_has_error(connection) != 0) {
        ::shmdt(addr);
        error = "the server cannot attach a shared-memory segment: " + failureText(failure.get());
        return {};
    }
    ShmSegment segment;
    segment.m_connection = connection;
    segment.m_seg = seg;
    segment.m_addr = static_cast<uint8_t*>(addr);
    segment.m_size = size;
    return segment;
}

ShmSegment::ShmSegment(ShmSegment&& other) noexcept
    : m_connection(std::exchange(other.m_connection, nullptr)),
      m_seg(std::exchange(other.m_seg, 0)),
      m_addr(std::exchange(other.m_addr, nullptr)),
      m_size(std::exchange(other.m_size, 0)) {}

ShmSegment& ShmSegment::operator=(ShmSegment&& other) noexcept {
    if (this != &other) {
        reset();
        m_connection = std::exchange(other.m_connection, nullptr);
        m_seg = std::exchange(other.m_seg, 0);
        m_addr = std::exchange(other.m_addr, nullptr);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

void ShmSegment::reset() {
    if (m_seg != 0) {
        xcb_shm_detach(m_connection, m_seg);
        // Wait until the server has let go of the segment, so that it is gone (it is marked
        // for removal) the moment we detach too.
        XcbPtr<xcb_get_input_focus_reply_t> sync(
            xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }
    if (m_addr != nullptr) ::shmdt(m_addr);
    m_connection = nullptr;
    m_seg = 0;
    m_addr = nullptr;
    m_size = 0;
}

}  // namespace monitor::x11
