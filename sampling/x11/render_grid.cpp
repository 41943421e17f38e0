/*
 * Lets the X server pick out spaced screen pixels, so that they land next to each other in one
 * off-screen pixmap. setUp must come first: it stores the connection and picture format the other
 * calls rely on, and makes one root picture per zone. ensureGrid then provides the target and
 * composite draws into it through the zone's picture. Growing the target discards its contents, so
 * its size has to be settled before a tick's first composite. Reading the pixmap back is left to
 * the caller.
 */
#include "sampling/x11/render_grid.h"

#include <algorithm>

#include "sampling/x11/xcb_ptr.h"

namespace monitor::x11 {

// Without a setUp call there is no connection and nothing to free. A zone picture that was never
// made, or was refused, has id 0 and is skipped.
RenderGrid::~RenderGrid() {
    if (m_c == nullptr) return;
    for (const xcb_render_picture_t p : m_zonePictures) {
        if (p != 0) xcb_render_free_picture(m_c->get(), p);
    }
    freeGrid();
}

bool RenderGrid::setUp(const Connection& c) {
    m_c = &c;
    xcb_connection_t* connection = c.get();
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(connection, &xcb_render_id);
    if (ext == nullptr || ext->present == 0) return false;
    XcbPtr<xcb_render_query_version_reply_t> version(xcb_render_query_version_reply(
        connection, xcb_render_query_version(connection, 0, 11), nullptr));
    if (!version || (version->major_version == 0 && version->minor_version < 6)) return false;
    XcbPtr<xcb_render_query_pict_formats_reply_t> formats(xcb_render_query_pict_formats_reply(
        connection, xcb_render_query_pict_formats(connection), nullptr));
    if (!formats) return false;
    // Looks for the picture format the server pairs with the root's visual; 0 means not found yet
    // and ends the search over the screens once it changes.
    for (auto sc = xcb_render_query_pict_formats_screens_iterator(formats.get());
         sc.rem > 0 && m_pictFormat == 0; xcb_render_pictscreen_next(&sc)) {
        for (auto d = xcb_render_pictscreen_depths_iterator(sc.data); d.rem > 0;
             xcb_render_pictdepth_next(&d)) {
            for (auto v = xcb_render_pictdepth_visuals_iterator(d.data); v.rem > 0;
                 xcb_render_pictvisual_next(&v)) {
                if (v.data->visual == c.rootVisual) m_pictFormat = v.data->format;
            }
        }
    }
    if (m_pictFormat == 0) return false;
    // The sources see the windows on the desktop too, as the copies and 1x1 reads do.
    const uint32_t mode[] = {XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS};
    // The request takes a counted string, so the terminating NUL is left out: 7 bytes are sent.
    static constexpr char kNearest[] = "nearest";
    std::array<xcb_void_cookie_t, 3> cookies{};
    // All three creations go out before the first check below waits for an answer.
    for (size_t z = 0; z < m_zonePictures.size(); ++z) {
        const xcb_render_picture_t p = xcb_generate_id(connection);
        cookies[z] = xcb_render_create_picture_checked(connection, p, c.root, m_pictFormat,
                                                       XCB_RENDER_CP_SUBWINDOW_MODE, mode);
        m_zonePictures[z] = p;
        xcb_render_set_picture_filter(connection, p, sizeof kNearest - 1, kNearest, 0, nullptr);
    }
    bool ok = true;
    for (size_t z = 0; z < m_zonePictures.size(); ++z) {
        XcbPtr<xcb_generic_error_t> error(xcb_request_check(connection, cookies[z]));
        if (error) {
            ok = false;
            // A refused id names no picture on the server, so the destructor must not free it.
            m_zonePictures[z] = 0;
        }
    }
    // A grid pixmap for the default rectangles from the start, so that the first tick adds
    // no server resource; it grows when "Set" asks for more points.
    const int32_t columns = std::min(kMaxCoordinate, 3 * (c.width / 25 + 2));
    // A 1920 x 1080 screen gives 3 * (76 + 2) = 234 columns and 21 + 2 = 23 rows.
    const int32_t rows = std::min(kMaxCoordinate, c.height / 50 + 2);
    // A broken connection also yields no error from the checks, so usable() is asked last.
    m_ready = ok && ensureGrid(columns, rows) && c.usable();
    return m_ready;
}

// Zeroing the ids and sizes makes a second call harmless and forces the next ensureGrid to
// allocate.
void RenderGrid::freeGrid() {
    if (m_gridPicture != 0) xcb_render_free_picture(m_c->get(), m_gridPicture);
    if (m_gridPixmap != 0) xcb_free_pixmap(m_c->get(), m_gridPixmap);
    m_gridPicture = 0;
    m_gridPixmap = 0;
    m_gridWidth = 0;
    m_gridHeight = 0;
}

bool RenderGrid::ensureGrid(int32_t wanted, int32_t wantedRows) {
    if (m_gridPixmap != 0 && wanted <= m_gridWidth && wantedRows <= m_gridHeight) return true;
    // Neither side ever shrinks: a 234 x 23 grid asked for 100 x 40 becomes 234 x 40. The old grid
    // goes first, so after a failure there is none at all.
    const int32_t w = std::max(wanted, m_gridWidth);
    const int32_t h = std::max(wantedRows, m_gridHeight);
    freeGrid();
    xcb_connection_t* connection = m_c->get();
    const xcb_pixmap_t pixmap = xcb_generate_id(connection);
    const xcb_render_picture_t picture = xcb_generate_id(connection);
    const xcb_void_cookie_t pixmapCookie =
        xcb_create_pixmap_checked(connection, m_c->depth, pixmap, m_c->root,
                                  static_cast<uint16_t>(w), static_cast<uint16_t>(h));
    const xcb_void_cookie_t pictureCookie =
        xcb_render_create_picture_checked(connection, picture, pixmap, m_pictFormat, 0, nullptr);
    XcbPtr<xcb_generic_error_t> pixmapError(xcb_request_check(connection, pixmapCookie));
    XcbPtr<xcb_generic_error_t> pictureError(xcb_request_check(connection, pictureCookie));
    // Only ids the server accepted are recorded, so freeGrid releases just the half that exists.
    if (!pixmapError) m_gridPixmap = pixmap;
    if (!pictureError) m_gridPicture = picture;
    if (pixmapError || pictureError) {
        freeGrid();
        return false;
    }
    m_gridWidth = w;
    m_gridHeight = h;
    return true;
}

// Returns 2 when the zone's transform had to be sent, otherwise 1. Positions and sizes are
// narrowed to 16 bits, so the caller must keep the block and left within that range and inside the
// grid pixmap.
uint64_t RenderGrid::composite(size_t zone, const GridAxis& columns, const GridAxis& rows,
                               const GridBlock& block, int64_t left) {
    xcb_connection_t* connection = m_c->get();
    uint64_t requests = 0;
    const Transform t{columns.first, columns.step, rows.first, rows.step};
    if (!(m_transforms[zone] == t)) {
        // 16.16 fixed point; (first + 1/2 - step/2) is a whole or half number, so exact.
        const auto fixed = [](int64_t twice) { return static_cast<int32_t>(twice * 32768); };
        // Takes twice the value, so halves stay integers. With first 100 and step 25 the scale is
        // 25 and the offset 176 / 2 = 88: pixel 0, centred at 0.5, maps to 100.5, and pixel 1 to
        // 125.5.
        const xcb_render_transform_t m{fixed(2 * t.xStep),
                                       0,
                                       fixed(2 * t.x0 + 1 - t.xStep),
                                       0,
                                       fixed(2 * t.yStep),
                                       fixed(2 * t.y0 + 1 - t.yStep),
                                       0,
                                       0,
                                       fixed(2)};
        xcb_render_set_picture_transform(connection, m_zonePictures[zone], m);
        ++requests;
        // Remembered per zone, so later blocks of an unchanged grid need no new transform.
        m_transforms[zone] = t;
    }
    // The transform works on source coordinates: the block's own grid position is its source.
    xcb_render_composite(connection, XCB_RENDER_PICT_OP_SRC, m_zonePictures[zone],
                         XCB_RENDER_PICTURE_NONE, m_gridPicture, static_cast<int16_t>(block.column),
                         static_cast<int16_t>(block.row), 0, 0, static_cast<int16_t>(left), 0,
                         static_cast<uint16_t>(block.columns), static_cast<uint16_t>(block.rows));
    return requests + 1;
}

}  // namespace monitor::x11
