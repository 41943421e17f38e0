#include "tests/support/x11_picture.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <memory>
#include <vector>

namespace monitor::test {

namespace {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using XcbPtr = std::unique_ptr<T, FreeDeleter>;

struct Connection {
    xcb_connection_t* c = nullptr;
    ~Connection() { xcb_disconnect(c); }
};

/// Places an 8-bit channel value into the bits of mask, rounded to the mask's width.
uint32_t toMask(uint32_t value8, uint32_t mask) {
    if (mask == 0) return 0;
    const int shift = std::countr_zero(mask);
    const uint32_t max = mask >> shift;
    return static_cast<uint32_t>((uint64_t{value8} * max + 127) / 255) << shift;
}

std::string checkError(xcb_connection_t* c, xcb_void_cookie_t cookie, const char* what) {
    XcbPtr<xcb_generic_error_t> error(xcb_request_check(c, cookie));
    if (error) return std::string(what) + ": X error " + std::to_string(error->error_code);
    if (xcb_connection_has_error(c) != 0) return std::string(what) + ": connection lost";
    return {};
}

}  // namespace

std::string showRootPicture(const std::string& display, const PictureFunction& colourAt) {
    Connection conn;
    int screenNumber = 0;
    conn.c = xcb_connect(display.c_str(), &screenNumber);
    xcb_connection_t* c = conn.c;
    if (xcb_connection_has_error(c) != 0) return "cannot connect to X display " + display;
    const xcb_setup_t* setup = xcb_get_setup(c);
    auto screens = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem == 0) return "X display " + display + " has no screen " + std::to_string(screenNumber);
    const xcb_screen_t* screen = screens.data;

    const xcb_visualtype_t* visual = nullptr;
    for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem > 0 && !visual;
         xcb_depth_next(&d)) {
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v)) {
            if (v.data->visual_id == screen->root_visual) visual = v.data;
        }
    }
    if (visual == nullptr || visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR)
        return "X display " + display + ": the root visual is not TrueColor";
    int bytesPerPixel = 0;
    int padBytes = 0;
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem > 0; xcb_format_next(&f)) {
        if (f.data->depth == screen->root_depth) {
            bytesPerPixel = f.data->bits_per_pixel / 8;
            padBytes = f.data->scanline_pad / 8;
        }
    }
    if (bytesPerPixel < 2 || padBytes < 1) return "X display " + display + ": unusual pixmap format";

    const int width = screen->width_in_pixels;
    const int height = screen->height_in_pixels;
    const bool msbFirst = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
    const size_t stride =
        (static_cast<size_t>(width * bytesPerPixel) + static_cast<size_t>(padBytes) - 1) /
        static_cast<size_t>(padBytes) * static_cast<size_t>(padBytes);

    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    std::string error = checkError(
        c, xcb_create_pixmap_checked(c, screen->root_depth, pixmap, screen->root,
                                     static_cast<uint16_t>(width), static_cast<uint16_t>(height)),
        "create_pixmap");
    if (!error.empty()) return error;
    const xcb_gcontext_t gc = xcb_generate_id(c);
    error = checkError(c, xcb_create_gc_checked(c, gc, pixmap, 0, nullptr), "create_gc");
    if (!error.empty()) return error;

    // Bands of rows small enough for one request each.
    const size_t maxRequest = static_cast<size_t>(xcb_get_maximum_request_length(c)) * 4;
    const int bandRows = static_cast<int>(std::max<size_t>(1, (maxRequest - 64) / stride));
    std::vector<uint8_t> band;
    std::vector<xcb_void_cookie_t> cookies;
    for (int top = 0; top < height; top += bandRows) {
        const int rows = std::min(bandRows, height - top);
        band.assign(stride * static_cast<size_t>(rows), 0);
        for (int y = 0; y < rows; ++y) {
            uint8_t* line = band.data() + stride * static_cast<size_t>(y);
            for (int x = 0; x < width; ++x) {
                const uint32_t colour = colourAt(x, top + y);
                const uint32_t pixel = toMask(colour & 0xFF, visual->red_mask) |
                                       toMask((colour >> 8) & 0xFF, visual->green_mask) |
                                       toMask((colour >> 16) & 0xFF, visual->blue_mask);
                uint8_t* p = line + static_cast<size_t>(x * bytesPerPixel);
                for (int i = 0; i < bytesPerPixel; ++i) {
                    const int byte = msbFirst ? bytesPerPixel - 1 - i : i;
                    p[i] = static_cast<uint8_t>(pixel >> (8 * byte));
                }
            }
        }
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
    error = checkError(c, xcb_clear_area_checked(c, 0, screen->root, 0, 0, 0, 0), "clear_area");
    xcb_free_gc(c, gc);
    xcb_free_pixmap(c, pixmap);
    XcbPtr<xcb_get_input_focus_reply_t> sync(
        xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    if (error.empty() && !sync) error = "X display " + display + ": connection lost";
    return error;
}

std::string fillRoot(const std::string& display, uint32_t colour) {
    return showRootPicture(display, [colour](int, int) { return colour; });
}

}  // namespace monitor::test
