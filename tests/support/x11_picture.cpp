/*
 * Puts known colours on an X11 display through XCB: a picture or a single colour on the root
 * window, or a plain window on top of it. Each way in goes through describeScreen, which finds the
 * channel masks and the pixel layout and turns down a root visual that is not TrueColor. Colours
 * have red in the low byte, and toMask moves each channel to where the visual wants it.
 * showRootPicture leaves its result as the root's background and needs its connection only during
 * the call, while SolidWindow and RootPainter keep theirs.
 */
#include "tests/support/x11_picture.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "sampling/x11/xcb_ptr.h"
#include "tests/support/x_connection.h"

namespace monitor::test {

namespace {

/// Places an 8-bit channel value into the bits of mask, rounded to the mask's width.
uint32_t toMask(uint32_t value8, uint32_t mask) {
    // A mask of zero has no lowest set bit: the shift would be 32, which is undefined for a 32-bit
    // value.
    if (mask == 0) return 0;
    const int shift = std::countr_zero(mask);
    const uint32_t max = mask >> shift;
    // With mask 0xF800 the shift is 11 and max is 31, so 200 gives (200 * 31 + 127) / 255 = 24,
    // placed as 0xC000. The 127 rounds to the nearest step, and the 64-bit product leaves room for
    // wide masks.
    return static_cast<uint32_t>((uint64_t{value8} * max + 127) / 255) << shift;
}

std::string checkError(xcb_connection_t* c, xcb_void_cookie_t cookie, const char* what) {
    // The check waits for the server's answer. It also returns null when the connection breaks, so
    // no error counts as success only after the test of the connection below.
    XcbPtr<xcb_generic_error_t> error(xcb_request_check(c, cookie));
    if (error) return std::string(what) + ": X error " + std::to_string(error->error_code);
    if (xcb_connection_has_error(c) != 0) return std::string(what) + ": connection lost";
    return {};
}

/// What drawing on the default screen of a display needs to know.
struct Screen {
    // Both pointers lead into data that xcb keeps with the connection, so they must not be used
    // after it is closed.
    const xcb_screen_t* screen = nullptr;
    const xcb_visualtype_t* visual = nullptr;
    int bytesPerPixel = 0;
    int padBytes = 0;
    bool msbFirst = false;

    // Needs visual to be set, so call it only after describeScreen has returned an empty text.
    uint32_t pixel(uint32_t colour) const {
        return toMask(colour & 0xFF, visual->red_mask) |
               toMask((colour >> 8) & 0xFF, visual->green_mask) |
               toMask((colour >> 16) & 0xFF, visual->blue_mask);
    }
};

/// Describes the default screen of the connection to display; returns an error text, empty
/// on success.
std::string describeScreen(const std::string& display, const XConnection& conn, Screen& out) {
    if (!conn.ok()) return "cannot connect to X display " + display;
    const xcb_setup_t* setup = xcb_get_setup(conn.get());
    out.screen = conn.screen();
    if (out.screen == nullptr)
        return "X display " + display + " has no screen " + std::to_string(conn.screenNumber());
    // The root window names its visual only by id, so the visuals of each depth are searched until
    // that id turns up.
    for (auto d = xcb_screen_allowed_depths_iterator(out.screen); d.rem > 0 && !out.visual;
         xcb_depth_next(&d)) {
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v)) {
            if (v.data->visual_id == out.screen->root_visual) out.visual = v.data;
        }
    }
    // Only with TrueColor do the masks alone turn a colour into a pixel; other visual classes go
    // through a colormap.
    if (out.visual == nullptr || out.visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR)
        return "X display " + display + ": the root visual is not TrueColor";
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem > 0; xcb_format_next(&f)) {
        if (f.data->depth == out.screen->root_depth) {
            // The size in memory can exceed the depth: a depth of 24 is often stored in 32 bits,
            // which gives 4 bytes here.
            out.bytesPerPixel = f.data->bits_per_pixel / 8;
            out.padBytes = f.data->scanline_pad / 8;
        }
    }
    // Also catches a root depth with no format in the list, since both values are then still zero.
    if (out.bytesPerPixel < 2 || out.padBytes < 1)
        return "X display " + display + ": unusual pixmap format";
    out.msbFirst = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
    return {};
}

}  // namespace

// The picture is drawn into a pixmap first and then made the root's background, so the server
// itself repaints it wherever a window uncovers the root.
std::string showRootPicture(const std::string& display, const PictureFunction& colourAt) {
    const XConnection conn(display);
    Screen info;
    if (std::string error = describeScreen(display, conn, info); !error.empty()) return error;
    xcb_connection_t* c = conn.get();
    const xcb_screen_t* screen = info.screen;
    const int bytesPerPixel = info.bytesPerPixel;
    const int padBytes = info.padBytes;
    const bool msbFirst = info.msbFirst;

    const int width = screen->width_in_pixels;
    const int height = screen->height_in_pixels;
    // Rounds a row up to the server's scanline padding: 1366 pixels of 3 bytes are 4098 bytes, and
    // with a padding of 4 the stride is 4100.
    const size_t stride =
        (static_cast<size_t>(width * bytesPerPixel) + static_cast<size_t>(padBytes) - 1) /
        static_cast<size_t>(padBytes) * static_cast<size_t>(padBytes);

    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    std::string error = checkError(
        c,
        xcb_create_pixmap_checked(c, screen->root_depth, pixmap, screen->root,
                                  static_cast<uint16_t>(width), static_cast<uint16_t>(height)),
        "create_pixmap");
    if (!error.empty()) return error;
    const xcb_gcontext_t gc = xcb_generate_id(c);
    error = checkError(c, xcb_create_gc_checked(c, gc, pixmap, 0, nullptr), "create_gc");
    if (!error.empty()) return error;

    // Bands of rows small enough for one request each.
    const size_t maxRequest = static_cast<size_t>(xcb_get_maximum_request_length(c)) * 4;
    // The 64 bytes held back leave room for the request's header. With a limit of 262140 bytes and
    // a stride of 7680, (262140 - 64) / 7680 gives 34 rows. At least one row is taken, or the loop
    // below would never advance.
    const int bandRows = static_cast<int>(std::max<size_t>(1, (maxRequest - 64) / stride));
    std::vector<uint8_t> band;
    std::vector<xcb_void_cookie_t> cookies;
    for (int top = 0; top < height; top += bandRows) {
        // The last band can be shorter: 1080 rows in bands of 34 leave 26 for it.
        const int rows = std::min(bandRows, height - top);
        band.assign(stride * static_cast<size_t>(rows), 0);
        for (int y = 0; y < rows; ++y) {
            uint8_t* line = band.data() + stride * static_cast<size_t>(y);
            for (int x = 0; x < width; ++x) {
                const uint32_t colour = colourAt(x, top + y);
                const uint32_t pixel = info.pixel(colour);
                uint8_t* p = line + static_cast<size_t>(x * bytesPerPixel);
                for (int i = 0; i < bytesPerPixel; ++i) {
                    // Picks which byte of the pixel goes to place i. The pixel 0x00C83C28 in 4
                    // bytes is stored as 28 3C C8 00 with the low byte first, and as 00 C8 3C 28
                    // with the high byte first.
                    const int byte = msbFirst ? bytesPerPixel - 1 - i : i;
                    p[i] = static_cast<uint8_t>(pixel >> (8 * byte));
                }
            }
        }
        // The cookies are checked only after the loop, so the bands go out without a round trip
        // each. xcb has taken the data when the call returns, so band can be filled again.
        cookies.push_back(xcb_put_image_checked(
            c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, static_cast<uint16_t>(width),
            static_cast<uint16_t>(rows), 0, static_cast<int16_t>(top), 0, screen->root_depth,
            static_cast<uint32_t>(band.size()), band.data()));
    }
    for (const auto cookie : cookies) {
        error = checkError(c, cookie, "put_image");
        if (!error.empty()) return error;
    }

    // The window keeps its own reference to the background pixmap, so ours can go.
    error = checkError(
        c, xcb_change_window_attributes_checked(c, screen->root, XCB_CW_BACK_PIXMAP, &pixmap),
        "change_window_attributes");
    if (!error.empty()) return error;
    // A new background does not show by itself; clearing paints it. A width and height of 0 reach
    // to the far edges, so the whole root is cleared.
    error = checkError(c, xcb_clear_area_checked(c, 0, screen->root, 0, 0, 0, 0), "clear_area");
    xcb_free_gc(c, gc);
    xcb_free_pixmap(c, pixmap);
    // An error from the clear is kept in preference to the lost connection that may have followed
    // it.
    if (!conn.sync() && error.empty()) error = "X display " + display + ": connection lost";
    return error;
}

SolidWindow::SolidWindow(const std::string& display, int x, int y, int width, int height,
                         uint32_t colour) {
    // Held locally and moved to the member only when all has worked, so a null m_connection means
    // that there is no window.
    auto conn = std::make_unique<XConnection>(display);
    Screen info;
    m_error = describeScreen(display, *conn, info);
    if (!m_error.empty()) return;
    xcb_connection_t* c = conn->get();
    const xcb_window_t window = xcb_generate_id(c);
    // Override-redirect: shown where asked at once, with or without a window manager.
    const uint32_t values[] = {info.pixel(colour), 1};
    // The values must stand in the order of their mask bits: the background pixel first, then
    // override-redirect.
    m_error = checkError(
        c,
        xcb_create_window_checked(c, XCB_COPY_FROM_PARENT, window, info.screen->root,
                                  static_cast<int16_t>(x), static_cast<int16_t>(y),
                                  static_cast<uint16_t>(width), static_cast<uint16_t>(height), 0,
                                  XCB_WINDOW_CLASS_INPUT_OUTPUT, info.screen->root_visual,
                                  XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values),
        "create_window");
    if (m_error.empty()) m_error = checkError(c, xcb_map_window_checked(c, window), "map_window");
    // The server paints the background while it maps the window, before this returns.
    if (m_error.empty()) m_connection = std::move(conn);
}

// Defaulted here, where XConnection is a complete type, which deleting it through a unique_ptr
// requires.
SolidWindow::~SolidWindow() = default;

RootPainter::RootPainter(const std::string& display) {
    auto conn = std::make_unique<XConnection>(display);
    Screen info;
    m_error = describeScreen(display, *conn, info);
    if (!m_error.empty()) return;
    m_root = info.screen->root;
    // Copied as red, green, blue, the order in which paint indexes them, so paint need not search
    // for the visual again.
    m_masks = {info.visual->red_mask, info.visual->green_mask, info.visual->blue_mask};
    m_connection = std::move(conn);
}

RootPainter::~RootPainter() = default;

bool RootPainter::paint(uint32_t colour) {
    // True when the constructor failed, as m_connection is set there last.
    if (m_connection == nullptr) return false;
    xcb_connection_t* c = m_connection->get();
    const uint32_t pixel = toMask(colour & 0xFF, m_masks[0]) |
                           toMask((colour >> 8) & 0xFF, m_masks[1]) |
                           toMask((colour >> 16) & 0xFF, m_masks[2]);
    // A background pixel replaces a background pixmap, so a picture from showRootPicture is gone
    // after this. Neither this request nor the clear is checked on its own; the result is that of
    // the sync.
    xcb_change_window_attributes(c, m_root, XCB_CW_BACK_PIXEL, &pixel);
    xcb_clear_area(c, 0, m_root, 0, 0, 0, 0);
    // The reply comes after the server has carried out the clear.
    return m_connection->sync();
}

std::string fillRoot(const std::string& display, uint32_t colour) {
    // Takes the same path as a picture, with a function that ignores the position. It connects
    // anew on each call, where a RootPainter reuses one connection.
    return showRootPicture(display, [colour](int, int) { return colour; });
}

}  // namespace monitor::test
