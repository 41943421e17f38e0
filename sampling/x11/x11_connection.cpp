#include "sampling/x11/x11_connection.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "sampling/x11/xcb_ptr.h"

namespace monitor::x11 {

namespace {

std::string connectionErrorText(int code, const std::string& displayName) {
    switch (code) {
        case XCB_CONN_ERROR:
            return "no X server answered or it refused the connection";
        case XCB_CONN_CLOSED_EXT_NOTSUPPORTED:
            return "an extension is not supported";
        case XCB_CONN_CLOSED_MEM_INSUFFICIENT:
            return "out of memory";
        case XCB_CONN_CLOSED_REQ_LEN_EXCEED:
            return "a request was too long for the server";
        case XCB_CONN_CLOSED_PARSE_ERR:
            return displayName.empty() ? "DISPLAY is not set or not a valid display name"
                                       : "not a valid display name";
        case XCB_CONN_CLOSED_INVALID_SCREEN:
            return "the server has no such screen";
        case XCB_CONN_CLOSED_FDPASSING_FAILED:
            return "passing a file descriptor failed";
        default:
            return "connection error " + std::to_string(code);
    }
}

/// The root's visual and the image format of its depth, as the server describes them.
ImageLayout layoutOf(const xcb_setup_t* setup, const xcb_screen_t* screen) {
    const xcb_visualtype_t* visual = nullptr;
    for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem > 0 && !visual;
         xcb_depth_next(&depths)) {
        for (auto v = xcb_depth_visuals_iterator(depths.data); v.rem > 0; xcb_visualtype_next(&v)) {
            if (v.data->visual_id == screen->root_visual) {
                visual = v.data;
                break;
            }
        }
    }
    ImageLayout layout;
    layout.depth = screen->root_depth;
    layout.msbFirst = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
    layout.trueColour = visual != nullptr && (visual->_class == XCB_VISUAL_CLASS_TRUE_COLOR ||
                                              visual->_class == XCB_VISUAL_CLASS_DIRECT_COLOR);
    if (visual != nullptr) {
        layout.redMask = visual->red_mask;
        layout.greenMask = visual->green_mask;
        layout.blueMask = visual->blue_mask;
    }
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem > 0; xcb_format_next(&f)) {
        if (f.data->depth == screen->root_depth) {
            layout.bitsPerPixel = f.data->bits_per_pixel;
            layout.scanlinePad = f.data->scanline_pad;
        }
    }
    return layout;
}

}  // namespace

std::string shownDisplay(const std::string& displayName) {
    if (!displayName.empty()) return displayName;
    const char* env = std::getenv("DISPLAY");
    return env != nullptr && *env != '\0' ? std::string(env) : std::string("(DISPLAY unset)");
}

std::string xErrorText(const xcb_generic_error_t& e) {
    return "X error " + std::to_string(e.error_code) + " (request " + std::to_string(e.major_code) +
           "." + std::to_string(e.minor_code) + ")";
}

std::string failureText(const xcb_generic_error_t* e) {
    return e != nullptr ? xErrorText(*e) : std::string("connection lost");
}

std::optional<Connection> Connection::open(const std::string& displayName, std::string& error) {
    const std::string shown = shownDisplay(displayName);
    int screenNumber = 0;
    Connection c(xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screenNumber));
    if (const int code = xcb_connection_has_error(c.get()); code != 0) {
        error =
            "cannot connect to X display " + shown + ": " + connectionErrorText(code, displayName);
        return std::nullopt;  // c disconnects
    }
    const xcb_setup_t* setup = xcb_get_setup(c.get());
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem == 0) {
        error = "cannot use X display " + shown + ": the server has no screen " +
                std::to_string(screenNumber);
        return std::nullopt;
    }
    const xcb_screen_t* screen = screens.data;
    c.root = screen->root;
    c.rootVisual = screen->root_visual;
    c.depth = screen->root_depth;
    c.width = std::min<int32_t>(screen->width_in_pixels, kMaxCoordinate);
    c.height = std::min<int32_t>(screen->height_in_pixels, kMaxCoordinate);

    const ImageLayout layout = layoutOf(setup, screen);
    const std::optional<PixelFormat> format = PixelFormat::from(layout);
    if (!format) {
        error = "cannot read X display " + shown + ": " + unsupportedFormatText(layout);
        return std::nullopt;
    }
    c.format = *format;

    // Marks and copies must take in the windows on the desktop, the root's children; copies
    // should not report exposures, since we read no events.
    const xcb_gcontext_t gc = xcb_generate_id(c.get());
    const uint32_t values[] = {screen->black_pixel, XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS, 0};
    const xcb_void_cookie_t gcCookie = xcb_create_gc_checked(
        c.get(), gc, c.root, XCB_GC_FOREGROUND | XCB_GC_SUBWINDOW_MODE | XCB_GC_GRAPHICS_EXPOSURES,
        values);
    XcbPtr<xcb_generic_error_t> gcError(xcb_request_check(c.get(), gcCookie));
    if (gcError || !c.usable()) {
        error = "cannot draw on X display " + shown + ": " + failureText(gcError.get());
        return std::nullopt;
    }
    c.gc = gc;
    // The root's size follows the screen (RandR): its ConfigureNotify tells of every change
    // before the reply to any request that the server handled after the change.
    const uint32_t events[] = {XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_change_window_attributes(c.get(), c.root, XCB_CW_EVENT_MASK, events);
    return c;
}

Connection::Connection(Connection&& other) noexcept
    : root(other.root),
      rootVisual(other.rootVisual),
      depth(other.depth),
      width(other.width),
      height(other.height),
      format(other.format),
      gc(std::exchange(other.gc, 0)),
      m_connection(std::exchange(other.m_connection, nullptr)) {}

Connection::~Connection() {
    if (m_connection == nullptr) return;
    if (gc != 0) xcb_free_gc(m_connection, gc);
    xcb_disconnect(m_connection);
}

bool Connection::takeResize(const xcb_configure_notify_event_t& event) {
    if (event.window != root) return false;
    const int32_t w = std::min<int32_t>(event.width, kMaxCoordinate);
    const int32_t h = std::min<int32_t>(event.height, kMaxCoordinate);
    const bool resized = w != width || h != height;
    width = w;
    height = h;
    return resized;
}

}  // namespace monitor::x11
