#include "sampling/x11/x11_image.h"

#include <utility>

namespace monitor::x11 {

Image getImage(const Connection& c, xcb_drawable_t drawable, uint16_t width, uint16_t rows,
               const ShmSegment* shm, size_t needed) {
    Image image;
    if (shm != nullptr && needed <= shm->size()) {
        // The reply means the server has written the image into the segment.
        image.m_shmReply.reset(
            xcb_shm_get_image_reply(c.get(),
                                    xcb_shm_get_image(c.get(), drawable, 0, 0, width, rows, ~0u,
                                                      XCB_IMAGE_FORMAT_Z_PIXMAP, shm->id(), 0),
                                    nullptr));
        if (image.m_shmReply && image.m_shmReply->depth == c.depth) image.m_data = shm->data();
        return image;
    }
    image.m_plainReply.reset(xcb_get_image_reply(
        c.get(),
        xcb_get_image(c.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, 0, 0, width, rows, ~0u),
        nullptr));
    const xcb_get_image_reply_t* reply = image.m_plainReply.get();
    if (reply != nullptr && reply->depth == c.depth &&
        static_cast<size_t>(xcb_get_image_data_length(reply)) >= needed) {
        image.m_data = xcb_get_image_data(reply);
    }
    return image;
}

Staging Staging::make(const Connection& c, bool withShm, std::string& error) {
    Staging made;
    made.m_connection = c.get();
    made.m_width = c.width;
    const xcb_pixmap_t pixmap = xcb_generate_id(c.get());
    XcbPtr<xcb_generic_error_t> failure(xcb_request_check(
        c.get(), xcb_create_pixmap_checked(c.get(), c.depth, pixmap, c.root,
                                           static_cast<uint16_t>(c.width), kStageRows)));
    if (failure || !c.usable()) {
        error = "cannot make a pixmap: " + failureText(failure.get());
        return {};
    }
    made.m_pixmap = pixmap;
    if (withShm) {
        const size_t size = c.format.rowBytes(c.width) * static_cast<size_t>(kStageRows);
        made.m_shm = ShmSegment::attach(c.get(), size, error);
        if (!made.m_shm) return {};  // made gives the pixmap back
    }
    return made;
}

Staging::Staging(Staging&& other) noexcept
    : m_connection(std::exchange(other.m_connection, nullptr)),
      m_pixmap(std::exchange(other.m_pixmap, 0)),
      m_width(std::exchange(other.m_width, 0)),
      m_shm(std::move(other.m_shm)) {}

Staging& Staging::operator=(Staging&& other) noexcept {
    if (this != &other) {
        reset();
        m_connection = std::exchange(other.m_connection, nullptr);
        m_pixmap = std::exchange(other.m_pixmap, 0);
        m_width = std::exchange(other.m_width, 0);
        m_shm = std::move(other.m_shm);
    }
    return *this;
}

void Staging::reset() {
    // The pixmap first: the segment's detach waits for the server, which then has both.
    if (m_pixmap != 0) xcb_free_pixmap(m_connection, m_pixmap);
    m_shm.reset();
    m_connection = nullptr;
    m_pixmap = 0;
    m_width = 0;
}

}  // namespace monitor::x11
