#include "sampling/x11/x11_screen_capture.h"

#include "sampling/x11/grid_clip.h"
#include "sampling/x11/pixel_format.h"
#include "sampling/x11/xcb_ptr.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/damage.h>
#include <xcb/render.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace monitor {

using x11::Axis;
using x11::PixelFormat;

namespace {

/// Rows of the staging pixmap: the rows of one scan that come back in one image. 64 holds
/// every row of a zone at the usual step of 50 on a 2160-line screen.
constexpr int64_t kStageRows = 64;
/// X coordinates are 16-bit; a larger root could not be addressed anyway.
constexpr int32_t kMaxCoordinate = 32767;
/// How a warning ends, after what AUTO really does meanwhile: with no handle at all, every
/// read fails and AUTO sends black; on a connection that broke, every scan is lost, so AUTO
/// sends nothing and the strips keep what they showed.
constexpr const char* kBlackUntilRead = "; AUTO shows black until the screen can be read";
constexpr const char* kHeldUntilRead =
    "; AUTO sends nothing and the strips keep their colour until the screen can be read";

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

/// The display as the user would name it in a message.
std::string shownDisplay(const std::string& displayName) {
    if (!displayName.empty()) return displayName;
    const char* env = std::getenv("DISPLAY");
    return env != nullptr && *env != '\0' ? std::string(env) : std::string("(DISPLAY unset)");
}

std::string xErrorText(const xcb_generic_error_t& e) {
    return "X error " + std::to_string(e.error_code) + " (request " + std::to_string(e.major_code) +
           "." + std::to_string(e.minor_code) + ")";
}

/// A rectangle of the screen, bounds exclusive; empty when x1 >= x2 or y1 >= y2.
struct Box {
    int32_t x1 = 0;
    int32_t y1 = 0;
    int32_t x2 = 0;
    int32_t y2 = 0;

    bool empty() const { return x1 >= x2 || y1 >= y2; }
    bool meets(const Box& o) const {
        return !empty() && !o.empty() && x1 < o.x2 && o.x1 < x2 && y1 < o.y2 && o.y1 < y2;
    }
    void add(const Box& o) {
        if (o.empty()) return;
        if (empty()) {
            *this = o;
            return;
        }
        x1 = std::min(x1, o.x1);
        y1 = std::min(y1, o.y1);
        x2 = std::max(x2, o.x2);
        y2 = std::max(y2, o.y2);
    }
};

}  // namespace

/// The grid points of the current scan that lie on the screen, as fetched when it began
/// (and as painted since).
struct X11ScreenCapture::ScanCache {
    Axis columns;
    Axis rows;
    std::vector<PixelColour> values;  // row by row

    void reshape(const Axis& c, const Axis& r) {
        columns = c;
        rows = r;
        m_next = {};
    }
    PixelColour* find(int32_t x, int32_t y) {
        int64_t column = 0;
        int64_t index = 0;
        if (m_next.valid && x == m_next.x && y == m_next.y) {
            // The sampler walks a row in step order: its next point costs no division.
            column = m_next.column;
            index = m_next.index;
        } else {
            const std::optional<int64_t> c = columns.indexOf(x);
            if (!c) return nullptr;
            const std::optional<int64_t> row = rows.indexOf(y);
            if (!row) return nullptr;
            column = *c;
            index = *row * columns.count + column;
        }
        m_next.valid = column + 1 < columns.count;
        m_next.x = x + columns.step;
        m_next.y = y;
        m_next.column = column + 1;
        m_next.index = index + 1;
        return &values[static_cast<size_t>(index)];
    }
    /// The screen rectangle the points span; empty without points.
    Box box() const {
        if (columns.count == 0 || rows.count == 0) return {};
        return {static_cast<int32_t>(columns.first), static_cast<int32_t>(rows.first),
                static_cast<int32_t>(columns.last() + 1), static_cast<int32_t>(rows.last() + 1)};
    }

private:
    struct Next {
        bool valid = false;
        int64_t x = 0, y = 0, column = 0, index = 0;
    };
    Next m_next;  // the point after the last one found, in the same row
};

/// The three zones' grids as the tick fetched them. Each zone's fetch serves one scan of its
/// grid per tick; while nothing is drawn on its area, a later tick can reuse it.
struct X11ScreenCapture::TickFetch {
    bool valid = false;
    std::array<ScanGrid, 3> grids{};
    std::array<ScanCache, 3> zones;
    std::array<bool, 3> served{};
    int32_t width = 0;  // the screen size it was fetched on
    int32_t height = 0;
};

namespace {

/// The server-side pieces that reads go through: the staging pixmap and, where the server
/// has MIT-SHM, the shared-memory segment its images land in. A renewal makes new ones on the
/// same connection and gives the old ones back.
struct Staging {
    xcb_pixmap_t pixmap = 0;  // width x kStageRows
    int32_t width = 0;
    xcb_shm_seg_t shmSeg = 0;  // 0: no shared memory
    uint8_t* shmAddr = nullptr;
    size_t shmSize = 0;
};

/// Where RENDER samples one zone's grid: the transform maps the grid pixmap's pixel (i, j) of
/// the zone's block to the centre of the screen pixel (first column + i * step, first row +
/// j * step), which the nearest filter then takes exactly.
struct GridTransform {
    int64_t x0 = 0, xStep = 0, y0 = 0, yStep = 0;
    bool operator==(const GridTransform&) const = default;
};

}  // namespace

struct X11ScreenCapture::Handle {
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    xcb_gcontext_t gc = 0;
    uint8_t depth = 0;
    int32_t width = 0;
    int32_t height = 0;
    PixelFormat format;
    Staging staging;

    // RENDER: a source picture on the root per zone, each with its zone's transform, and the
    // grid pixmap the zones' points are composited into, side by side.
    bool render = false;
    xcb_render_pictformat_t pictFormat = 0;
    std::array<xcb_render_picture_t, 3> zonePictures{};
    std::array<GridTransform, 3> transforms{};
    xcb_pixmap_t gridPixmap = 0;
    xcb_render_picture_t gridPicture = 0;
    int32_t gridWidth = 0;
    int32_t gridHeight = 0;

    // DAMAGE: what has been drawn on the screen since the last fetch, as a bounding box.
    xcb_damage_damage_t damage = 0;
    uint8_t damageNotify = 0;  // the event's response type
    Box damaged;
    uint16_t subtracted = 0;  // the sequence number of the last DamageSubtract

    /// Connects to the display and sets up what reads and marks need; nothing, with error
    /// set, when that fails.
    static std::unique_ptr<Handle> open(const std::string& displayName, const Options& options,
                                        std::string& error);

    Handle() = default;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    ~Handle() {
        if (connection == nullptr) return;
        if (damage != 0) xcb_damage_destroy(connection, damage);
        for (const xcb_render_picture_t p : zonePictures) {
            if (p != 0) xcb_render_free_picture(connection, p);
        }
        freeGrid();
        if (gc != 0) xcb_free_gc(connection, gc);
        freeStaging(staging);
        xcb_disconnect(connection);
    }

    bool usable() const {
        return connection != nullptr && xcb_connection_has_error(connection) == 0;
    }
    bool onScreen(int64_t x, int64_t y) const {
        return x >= 0 && y >= 0 && x < width && y < height;
    }

    /// Makes a staging pixmap as wide as the screen, and a shared-memory segment for it when
    /// withShm is set. Returns an error text, empty on success; on failure nothing is left.
    std::string makeStaging(Staging& out, bool withShm) {
        Staging made;
        made.width = width;
        made.pixmap = xcb_generate_id(connection);
        XcbPtr<xcb_generic_error_t> error(xcb_request_check(
            connection, xcb_create_pixmap_checked(connection, depth, made.pixmap, root,
                                                  static_cast<uint16_t>(width), kStageRows)));
        if (error || !usable()) {
            return "cannot make a pixmap: " +
                   (error ? xErrorText(*error) : std::string("connection lost"));
        }
        if (withShm) {
            const std::string why = attachShm(made);
            if (!why.empty()) {
                freeStaging(made);
                return why;
            }
        }
        out = made;
        return {};
    }

    void freeStaging(Staging& s) {
        if (s.shmSeg != 0) xcb_shm_detach(connection, s.shmSeg);
        if (s.pixmap != 0) xcb_free_pixmap(connection, s.pixmap);
        if (s.shmSeg != 0) {
            // Wait until the server has let go of the segment, so that it is gone (it is
            // marked for removal) the moment we detach too.
            XcbPtr<xcb_get_input_focus_reply_t> sync(
                xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
        }
        if (s.shmAddr != nullptr) ::shmdt(s.shmAddr);
        s = {};
    }

    void freeGrid() {
        if (gridPicture != 0) xcb_render_free_picture(connection, gridPicture);
        if (gridPixmap != 0) xcb_free_pixmap(connection, gridPixmap);
        gridPicture = 0;
        gridPixmap = 0;
        gridWidth = 0;
        gridHeight = 0;
    }

    /// A grid pixmap of at least width x height; false when none can be had.
    bool ensureGrid(int32_t wanted, int32_t wantedRows) {
        if (gridPixmap != 0 && wanted <= gridWidth && wantedRows <= gridHeight) return true;
        const int32_t w = std::max(wanted, gridWidth);
        const int32_t h = std::max(wantedRows, gridHeight);
        freeGrid();
        const xcb_pixmap_t pixmap = xcb_generate_id(connection);
        const xcb_render_picture_t picture = xcb_generate_id(connection);
        const xcb_void_cookie_t pixmapCookie = xcb_create_pixmap_checked(
            connection, depth, pixmap, root, static_cast<uint16_t>(w), static_cast<uint16_t>(h));
        const xcb_void_cookie_t pictureCookie =
            xcb_render_create_picture_checked(connection, picture, pixmap, pictFormat, 0, nullptr);
        XcbPtr<xcb_generic_error_t> pixmapError(xcb_request_check(connection, pixmapCookie));
        XcbPtr<xcb_generic_error_t> pictureError(xcb_request_check(connection, pictureCookie));
        if (!pixmapError) gridPixmap = pixmap;
        if (!pictureError) gridPicture = picture;
        if (pixmapError || pictureError) {
            freeGrid();
            return false;
        }
        gridWidth = w;
        gridHeight = h;
        return true;
    }

    /// RENDER 0.6 or later (transforms and filters), with a picture format for the root's
    /// visual. Anything missing leaves the staged copies.
    void setUpRender(const xcb_screen_t* screen) {
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(connection, &xcb_render_id);
        if (ext == nullptr || ext->present == 0) return;
        XcbPtr<xcb_render_query_version_reply_t> version(xcb_render_query_version_reply(
            connection, xcb_render_query_version(connection, 0, 11), nullptr));
        if (!version || (version->major_version == 0 && version->minor_version < 6)) return;
        XcbPtr<xcb_render_query_pict_formats_reply_t> formats(xcb_render_query_pict_formats_reply(
            connection, xcb_render_query_pict_formats(connection), nullptr));
        if (!formats) return;
        for (auto sc = xcb_render_query_pict_formats_screens_iterator(formats.get());
             sc.rem > 0 && pictFormat == 0; xcb_render_pictscreen_next(&sc)) {
            for (auto d = xcb_render_pictscreen_depths_iterator(sc.data); d.rem > 0;
                 xcb_render_pictdepth_next(&d)) {
                for (auto v = xcb_render_pictdepth_visuals_iterator(d.data); v.rem > 0;
                     xcb_render_pictvisual_next(&v)) {
                    if (v.data->visual == screen->root_visual) pictFormat = v.data->format;
                }
            }
        }
        if (pictFormat == 0) return;
        // The sources see the windows on the desktop too, as the copies and 1x1 reads do.
        const uint32_t mode[] = {XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS};
        static constexpr char kNearest[] = "nearest";
        std::array<xcb_void_cookie_t, 3> cookies{};
        for (size_t z = 0; z < zonePictures.size(); ++z) {
            const xcb_render_picture_t p = xcb_generate_id(connection);
            cookies[z] = xcb_render_create_picture_checked(connection, p, root, pictFormat,
                                                           XCB_RENDER_CP_SUBWINDOW_MODE, mode);
            zonePictures[z] = p;
            xcb_render_set_picture_filter(connection, p, sizeof kNearest - 1, kNearest, 0, nullptr);
        }
        bool ok = true;
        for (size_t z = 0; z < zonePictures.size(); ++z) {
            XcbPtr<xcb_generic_error_t> error(xcb_request_check(connection, cookies[z]));
            if (error) {
                ok = false;
                zonePictures[z] = 0;
            }
        }
        // A grid pixmap for the default rectangles from the start, so that the first tick
        // adds no server resource; it grows when "Set" asks for more points.
        const int32_t columns = std::min(kMaxCoordinate, 3 * (width / 25 + 2));
        const int32_t rows = std::min(kMaxCoordinate, height / 50 + 2);
        render = ok && ensureGrid(columns, rows) && usable();
    }

    /// A damage object on the root that reports the bounding box of what is drawn.
    void setUpDamage() {
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(connection, &xcb_damage_id);
        if (ext == nullptr || ext->present == 0) return;
        XcbPtr<xcb_damage_query_version_reply_t> version(xcb_damage_query_version_reply(
            connection, xcb_damage_query_version(connection, 1, 1), nullptr));
        if (!version) return;
        const xcb_damage_damage_t d = xcb_generate_id(connection);
        XcbPtr<xcb_generic_error_t> error(xcb_request_check(
            connection,
            xcb_damage_create_checked(connection, d, root, XCB_DAMAGE_REPORT_LEVEL_BOUNDING_BOX)));
        if (error || !usable()) return;
        damage = d;
        damageNotify = static_cast<uint8_t>(ext->first_event + XCB_DAMAGE_NOTIFY);
    }

    bool serverHasShm() const {
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(connection, &xcb_shm_id);
        if (ext == nullptr || ext->present == 0) return false;
        XcbPtr<xcb_shm_query_version_reply_t> version(
            xcb_shm_query_version_reply(connection, xcb_shm_query_version(connection), nullptr));
        return version != nullptr;
    }

    /// A segment for the staged rows, attached on both sides. Returns an error text, empty
    /// on success.
    std::string attachShm(Staging& s) {
        const size_t size = format.rowBytes(s.width) * static_cast<size_t>(kStageRows);
        const int id = ::shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (id < 0)
            return std::string("cannot make a shared-memory segment: ") + std::strerror(errno);
        void* addr = ::shmat(id, nullptr, 0);
        const int attachErrno = errno;
        // Marked for removal at once: the segment goes when the last attachment does, even
        // if we crash.
        ::shmctl(id, IPC_RMID, nullptr);
        if (addr == reinterpret_cast<void*>(-1)) {
            return std::string("cannot attach a shared-memory segment: ") +
                   std::strerror(attachErrno);
        }
        const xcb_shm_seg_t seg = xcb_generate_id(connection);
        XcbPtr<xcb_generic_error_t> error(xcb_request_check(
            connection, xcb_shm_attach_checked(connection, seg, static_cast<uint32_t>(id), 0)));
        if (error || !usable()) {
            ::shmdt(addr);
            return "the server cannot attach a shared-memory segment: " +
                   (error ? xErrorText(*error) : std::string("connection lost"));
        }
        s.shmSeg = seg;
        s.shmAddr = static_cast<uint8_t*>(addr);
        s.shmSize = size;
        return {};
    }

    /// Takes in what the server has sent besides replies: the root's new size when the screen
    /// changes (ConfigureNotify), what was drawn (DamageNotify), and errors of requests
    /// without replies, which are dropped. With readSocket clear, only what XCB has already read
    /// is looked at. Returns whether the size changed.
    bool takeEvents(bool readSocket) {
        bool resized = false;
        while (XcbPtr<xcb_generic_event_t> event{
            readSocket ? xcb_poll_for_event(connection) : xcb_poll_for_queued_event(connection)}) {
            const uint8_t type = event->response_type & 0x7F;
            if (damage != 0 && type == damageNotify) {
                const auto* notify =
                    reinterpret_cast<const xcb_damage_notify_event_t*>(event.get());
                // Drawn before the last subtract was handled: that fetch has it already.
                if (static_cast<int16_t>(notify->sequence - subtracted) < 0) continue;
                const xcb_rectangle_t& a = notify->area;
                damaged.add({a.x, a.y, a.x + a.width, a.y + a.height});
                continue;
            }
            if (type != XCB_CONFIGURE_NOTIFY) continue;
            const auto* configure =
                reinterpret_cast<const xcb_configure_notify_event_t*>(event.get());
            if (configure->window != root) continue;
            const int32_t w = std::min<int32_t>(configure->width, kMaxCoordinate);
            const int32_t h = std::min<int32_t>(configure->height, kMaxCoordinate);
            if (w != width || h != height) resized = true;
            width = w;
            height = h;
        }
        return resized;
    }
};

std::unique_ptr<X11ScreenCapture::Handle> X11ScreenCapture::Handle::open(
    const std::string& displayName, const Options& options, std::string& error) {
    const std::string shown = shownDisplay(displayName);
    int screenNumber = 0;
    auto handle = std::make_unique<Handle>();
    handle->connection =
        xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screenNumber);
    if (const int code = xcb_connection_has_error(handle->connection); code != 0) {
        error =
            "cannot connect to X display " + shown + ": " + connectionErrorText(code, displayName);
        return nullptr;  // the handle disconnects
    }
    xcb_connection_t* c = handle->connection;
    const xcb_setup_t* setup = xcb_get_setup(c);

    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem == 0) {
        error = "cannot use X display " + shown + ": the server has no screen " +
                std::to_string(screenNumber);
        return nullptr;
    }
    const xcb_screen_t* screen = screens.data;
    handle->root = screen->root;
    handle->depth = screen->root_depth;
    handle->width = std::min<int32_t>(screen->width_in_pixels, kMaxCoordinate);
    handle->height = std::min<int32_t>(screen->height_in_pixels, kMaxCoordinate);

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
    x11::ImageLayout layout;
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
    const std::optional<PixelFormat> format = PixelFormat::from(layout);
    if (!format) {
        error = "cannot read X display " + shown + ": " + x11::unsupportedFormatText(layout);
        return nullptr;
    }
    handle->format = *format;

    // Marks and copies must take in the windows on the desktop, the root's children; copies
    // should not report exposures, since we read no events.
    const xcb_gcontext_t gc = xcb_generate_id(c);
    const uint32_t values[] = {screen->black_pixel, XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS, 0};
    const xcb_void_cookie_t gcCookie = xcb_create_gc_checked(
        c, gc, handle->root, XCB_GC_FOREGROUND | XCB_GC_SUBWINDOW_MODE | XCB_GC_GRAPHICS_EXPOSURES,
        values);
    XcbPtr<xcb_generic_error_t> gcError(xcb_request_check(c, gcCookie));
    if (gcError || !handle->usable()) {
        error = "cannot draw on X display " + shown + ": " +
                (gcError ? xErrorText(*gcError) : std::string("connection lost"));
        return nullptr;
    }
    handle->gc = gc;
    // The root's size follows the screen (RandR): its ConfigureNotify tells of every change
    // before the reply to any request that the server handled after the change.
    const uint32_t events[] = {XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_change_window_attributes(c, handle->root, XCB_CW_EVENT_MASK, events);

    if (options.render) handle->setUpRender(screen);
    // Skipping a still tick pays only where a tick is one fetch.
    if (options.damage && handle->render) handle->setUpDamage();

    // Shared memory is a speed-up only: without it, images come back in the replies.
    if (!handle->serverHasShm() || !handle->makeStaging(handle->staging, true).empty()) {
        if (const std::string why = handle->makeStaging(handle->staging, false); !why.empty()) {
            error = "cannot draw on X display " + shown + ": " + why;
            return nullptr;
        }
    }
    if (!handle->usable()) {
        error = "cannot use X display " + shown + ": connection lost";
        return nullptr;
    }
    return handle;
}

X11ScreenCapture::X11ScreenCapture(std::string displayName)
    : m_displayName(std::move(displayName)) {}

X11ScreenCapture::X11ScreenCapture(std::string displayName, Options options)
    : m_displayName(std::move(displayName)), m_options(options) {}

X11ScreenCapture::~X11ScreenCapture() = default;

bool X11ScreenCapture::acquire() {
    std::string error;
    std::unique_ptr<Handle> fresh = Handle::open(m_displayName, m_options, error);
    if (!fresh) {
        m_error = std::move(error);
        // The caller reports this failure; a renewal that fails the same way says nothing more.
        m_problem = m_error + kBlackUntilRead;
        m_warnings.givenElsewhere(m_problem);
        return false;
    }
    install(std::move(fresh));
    return true;
}

void X11ScreenCapture::install(std::unique_ptr<Handle> fresh) {
    ++m_epoch;
    // The new handle is in place before the old one goes.
    std::swap(m_handle, fresh);
    fresh.reset();
    m_cache = nullptr;
    m_scan.reset();
    m_tick.reset();
    m_warnings.forget();
    m_problem.clear();
    m_lost = false;
}

void X11ScreenCapture::renew() {
    ++m_epoch;
    if (m_handle && m_handle->usable()) {
        // A new connection is not needed, and could be refused (the authority file gone):
        // new server-side pieces on the working one, the old ones kept if that fails.
        Handle& h = *m_handle;
        Staging fresh;
        const std::string why = h.makeStaging(fresh, h.staging.shmSeg != 0);
        if (!connectionWorks()) return;  // the next renewal connects afresh
        if (!why.empty()) {
            m_error =
                "cannot renew the capture of X display " + shownDisplay(m_displayName) + ": " + why;
            m_warnings.give(m_error + "; the current one stays in use");
            return;
        }
        std::swap(h.staging, fresh);
        h.freeStaging(fresh);
        return;
    }
    // No working handle to keep: only a new connection can help. Until then a broken one
    // stays in place, and with it the lost scans.
    std::string error;
    std::unique_ptr<Handle> fresh = Handle::open(m_displayName, m_options, error);
    if (!fresh) {
        m_error = std::move(error);
        m_problem = m_error + (m_handle ? kHeldUntilRead : kBlackUntilRead);
        m_warnings.give(m_problem);
        return;
    }
    install(std::move(fresh));
}

std::string X11ScreenCapture::takeWarning() {
    return m_warnings.take();
}

bool X11ScreenCapture::connectionLost() const {
    // Looked at live as well: reads served from a row span do not look at the connection,
    // so a break noticed by xcb during the last row's yields is seen here.
    return m_lost || (m_handle && !m_handle->usable());
}

bool X11ScreenCapture::connectionWorks() {
    if (!m_handle) return false;
    if (m_handle->usable()) return true;
    // Reads now fail; the spans handed out must not go on serving the fetch.
    ++m_epoch;
    if (!m_lost) {
        m_lost = true;
        m_error = "X display " + shownDisplay(m_displayName) + ": connection lost";
        m_problem = m_error + kHeldUntilRead;
        m_warnings.give(m_problem);
    }
    return false;
}

void X11ScreenCapture::release() {
    ++m_epoch;
    m_handle.reset();
    m_cache = nullptr;
    m_scan.reset();
    m_tick.reset();
    m_problem.clear();
    m_lost = false;
}

std::string X11ScreenCapture::readProblem() const {
    return m_problem;
}

bool X11ScreenCapture::usesShm() const {
    return m_handle && m_handle->staging.shmSeg != 0;
}

bool X11ScreenCapture::usesRender() const {
    return m_handle && m_handle->render;
}

bool X11ScreenCapture::usesDamage() const {
    return m_handle && m_handle->damage != 0;
}

std::string X11ScreenCapture::errorString() const {
    return m_error;
}

void X11ScreenCapture::beginTick(const std::array<ScanGrid, 3>& grids) {
    ++m_epoch;
    if (!m_handle || !m_handle->render || !connectionWorks()) {
        m_tick.reset();
        return;
    }
    Handle& h = *m_handle;
    if (!m_tick) m_tick = std::make_unique<TickFetch>();
    TickFetch& tick = *m_tick;
    h.takeEvents(true);
    tick.served = {};
    if (tick.valid && h.damage != 0 && tick.grids == grids && tick.width == h.width &&
        tick.height == h.height) {
        bool touched = false;
        for (const ScanCache& zone : tick.zones) touched = touched || h.damaged.meets(zone.box());
        if (!touched) {
            ++m_counters.ticksReused;
            return;
        }
    }
    tick.valid = false;
    // As with a scan: a fetch during which the screen changed size is fetched again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!fetchTick(grids)) {
            tick.valid = false;
            return;
        }
        if (!h.takeEvents(false)) break;
        tick.valid = false;
    }
    if (!connectionWorks()) tick.valid = false;
}

bool X11ScreenCapture::fetchTick(const std::array<ScanGrid, 3>& grids) {
    Handle& h = *m_handle;
    TickFetch& tick = *m_tick;
    tick.grids = grids;
    tick.width = h.width;
    tick.height = h.height;

    // The zones' blocks lie side by side in the grid pixmap, each as many pixels wide and
    // high as the zone has columns and rows on the screen.
    std::array<int64_t, 3> left{};
    int64_t width = 0;
    int64_t height = 0;
    for (size_t z = 0; z < grids.size(); ++z) {
        const x11::ClippedGrid clipped = x11::clipGrid(grids[z], h.width, h.height);
        tick.zones[z].reshape(clipped.columns, clipped.rows);
        tick.zones[z].values.assign(static_cast<size_t>(clipped.points()), kReadFailed);
        left[z] = width;
        width += clipped.columns.count;
        height = std::max(height, clipped.rows.count);
    }
    tick.valid = true;
    if (width == 0 || height == 0) return true;  // nothing on the screen to fetch
    if (width > kMaxCoordinate || height > kMaxCoordinate) return false;
    if (!h.ensureGrid(static_cast<int32_t>(width), static_cast<int32_t>(height))) return false;

    // Damage from here on belongs to the next tick.
    if (h.damage != 0) {
        h.subtracted = static_cast<uint16_t>(
            xcb_damage_subtract(h.connection, h.damage, XCB_NONE, XCB_NONE).sequence);
        ++m_counters.requests;
        h.damaged = {};
    }
    for (size_t z = 0; z < grids.size(); ++z) {
        const ScanCache& zone = tick.zones[z];
        if (zone.columns.count == 0 || zone.rows.count == 0) continue;
        const GridTransform t{zone.columns.first, zone.columns.step, zone.rows.first,
                              zone.rows.step};
        if (!(h.transforms[z] == t)) {
            // 16.16 fixed point; (first + 1/2 - step/2) is a whole or half number, so exact.
            const auto fixed = [](int64_t twice) { return static_cast<int32_t>(twice * 32768); };
            const xcb_render_transform_t m{fixed(2 * t.xStep),
                                           0,
                                           fixed(2 * t.x0 + 1 - t.xStep),
                                           0,
                                           fixed(2 * t.yStep),
                                           fixed(2 * t.y0 + 1 - t.yStep),
                                           0,
                                           0,
                                           fixed(2)};
            xcb_render_set_picture_transform(h.connection, h.zonePictures[z], m);
            ++m_counters.requests;
            h.transforms[z] = t;
        }
        xcb_render_composite(
            h.connection, XCB_RENDER_PICT_OP_SRC, h.zonePictures[z], XCB_RENDER_PICTURE_NONE,
            h.gridPicture, 0, 0, 0, 0, static_cast<int16_t>(left[z]), 0,
            static_cast<uint16_t>(zone.columns.count), static_cast<uint16_t>(zone.rows.count));
        ++m_counters.requests;
    }

    const PixelFormat& format = h.format;
    const size_t stride = format.rowBytes(width);
    const size_t needed = stride * static_cast<size_t>(height);
    const auto w = static_cast<uint16_t>(width);
    const auto rows = static_cast<uint16_t>(height);
    const uint8_t* data = nullptr;
    XcbPtr<xcb_shm_get_image_reply_t> shmReply;
    XcbPtr<xcb_get_image_reply_t> plainReply;
    ++m_counters.imageRequests;
    ++m_counters.tickFetches;
    ++m_counters.requests;
    ++m_counters.roundTrips;
    if (h.staging.shmSeg != 0 && needed <= h.staging.shmSize) {
        shmReply.reset(xcb_shm_get_image_reply(
            h.connection,
            xcb_shm_get_image(h.connection, h.gridPixmap, 0, 0, w, rows, ~0u,
                              XCB_IMAGE_FORMAT_Z_PIXMAP, h.staging.shmSeg, 0),
            nullptr));
        if (shmReply && shmReply->depth == h.depth) data = h.staging.shmAddr;
    } else {
        plainReply.reset(xcb_get_image_reply(h.connection,
                                             xcb_get_image(h.connection, XCB_IMAGE_FORMAT_Z_PIXMAP,
                                                           h.gridPixmap, 0, 0, w, rows, ~0u),
                                             nullptr));
        if (plainReply && plainReply->depth == h.depth &&
            static_cast<size_t>(xcb_get_image_data_length(plainReply.get())) >= needed) {
            data = xcb_get_image_data(plainReply.get());
        }
    }
    if (data == nullptr) return false;
    const auto bpp = static_cast<size_t>(format.bytesPerPixel);
    for (size_t z = 0; z < grids.size(); ++z) {
        ScanCache& zone = tick.zones[z];
        for (int64_t r = 0; r < zone.rows.count; ++r) {
            const uint8_t* line =
                data + static_cast<size_t>(r) * stride + static_cast<size_t>(left[z]) * bpp;
            PixelColour* out = zone.values.data() + r * zone.columns.count;
            for (int64_t k = 0; k < zone.columns.count; ++k) {
                out[k] = format.convert(line + static_cast<size_t>(k) * bpp);
            }
        }
    }
    return true;
}

void X11ScreenCapture::beginScan(const ScanGrid& grid) {
    ++m_epoch;
    m_cache = nullptr;
    if (!m_handle) return;
    Handle& h = *m_handle;
    if (h.usable()) m_lost = false;  // a scan on a working connection starts afresh
    if (!connectionWorks()) return;
    h.takeEvents(true);
    if (m_tick && m_tick->valid && m_tick->width == h.width && m_tick->height == h.height) {
        for (size_t z = 0; z < m_tick->grids.size(); ++z) {
            if (m_tick->served[z] || !(m_tick->grids[z] == grid)) continue;
            m_tick->served[z] = true;
            m_cache = &m_tick->zones[z];
            return;
        }
    }
    if (h.width > h.staging.width) {
        // The screen grew past the staging pixmap; columns beyond it are read one by one
        // if a wider one cannot be had.
        Staging wider;
        if (h.makeStaging(wider, h.staging.shmSeg != 0).empty()) {
            std::swap(h.staging, wider);
            h.freeStaging(wider);
        }
    }
    // Copying from outside the root leaves the staging pixmap as it was: a scan fetched
    // while the screen shrank is fetched again on the new size, so that no point off the
    // screen keeps an old colour.
    if (!m_scan) m_scan = std::make_unique<ScanCache>();
    ScanCache* owned = m_scan.get();
    for (int attempt = 0; attempt < 3; ++attempt) {
        const x11::ClippedGrid clipped =
            x11::clipGrid(grid, std::min(h.width, h.staging.width), h.height);
        if (clipped.empty()) return;
        owned->reshape(clipped.columns, clipped.rows);
        fetch(*owned);
        if (!h.takeEvents(false)) break;
    }
    if (!connectionWorks()) return;
    m_cache = owned;
}

void X11ScreenCapture::fetch(ScanCache& cache) {
    Handle& h = *m_handle;
    const auto images = static_cast<uint64_t>((cache.rows.count + kStageRows - 1) / kStageRows);
    m_counters.imageRequests += images;
    m_counters.roundTrips += images;
    m_counters.requests += images + static_cast<uint64_t>(cache.rows.count);
    const int64_t columns = cache.columns.count;
    cache.values.assign(static_cast<size_t>(columns * cache.rows.count), kReadFailed);

    // The segment of every sampled row, from the first sampled column to the last, is copied
    // into the staging pixmap (copies have no reply), and the staged rows come back as one
    // image: a single round trip for the whole scan.
    const auto x0 = static_cast<int16_t>(cache.columns.first);
    const int64_t spanWidth = (columns - 1) * cache.columns.step + 1;
    const auto span = static_cast<uint16_t>(spanWidth);
    const PixelFormat& format = h.format;
    const size_t stride = format.rowBytes(spanWidth);
    const size_t lastPixel = static_cast<size_t>((columns - 1) * cache.columns.step) *
                             static_cast<size_t>(format.bytesPerPixel);
    for (int64_t start = 0; start < cache.rows.count; start += kStageRows) {
        const int64_t count = std::min(cache.rows.count - start, kStageRows);
        for (int64_t r = 0; r < count; ++r) {
            const auto y = static_cast<int16_t>(cache.rows.first + (start + r) * cache.rows.step);
            xcb_copy_area(h.connection, h.root, h.staging.pixmap, h.gc, x0, y, 0,
                          static_cast<int16_t>(r), span, 1);
        }
        const auto rows = static_cast<uint16_t>(count);
        const uint8_t* data = nullptr;
        XcbPtr<xcb_shm_get_image_reply_t> shmReply;
        XcbPtr<xcb_get_image_reply_t> plainReply;
        if (h.staging.shmSeg != 0) {
            // The reply means the server has written the image into the segment.
            shmReply.reset(xcb_shm_get_image_reply(
                h.connection,
                xcb_shm_get_image(h.connection, h.staging.pixmap, 0, 0, span, rows, ~0u,
                                  XCB_IMAGE_FORMAT_Z_PIXMAP, h.staging.shmSeg, 0),
                nullptr));
            if (shmReply && shmReply->depth == h.depth) data = h.staging.shmAddr;
        } else {
            plainReply.reset(
                xcb_get_image_reply(h.connection,
                                    xcb_get_image(h.connection, XCB_IMAGE_FORMAT_Z_PIXMAP,
                                                  h.staging.pixmap, 0, 0, span, rows, ~0u),
                                    nullptr));
            if (plainReply && plainReply->depth == h.depth &&
                static_cast<size_t>(xcb_get_image_data_length(plainReply.get())) >=
                    stride * static_cast<size_t>(count - 1) + lastPixel +
                        static_cast<size_t>(format.bytesPerPixel)) {
                data = xcb_get_image_data(plainReply.get());
            }
        }
        if (data == nullptr) continue;  // these rows read as failed
        for (int64_t r = 0; r < count; ++r) {
            const uint8_t* line = data + static_cast<size_t>(r) * stride;
            PixelColour* out = cache.values.data() + (start + r) * columns;
            for (int64_t k = 0; k < columns; ++k) {
                out[k] = format.convert(line + static_cast<size_t>(k * cache.columns.step) *
                                                   static_cast<size_t>(format.bytesPerPixel));
            }
        }
    }
}

PixelColour X11ScreenCapture::readDirect(int32_t x, int32_t y) {
    Handle& h = *m_handle;
    ++m_counters.imageRequests;
    ++m_counters.requests;
    ++m_counters.roundTrips;
    XcbPtr<xcb_generic_error_t> error;
    xcb_generic_error_t* rawError = nullptr;
    XcbPtr<xcb_get_image_reply_t> reply(xcb_get_image_reply(
        h.connection,
        xcb_get_image(h.connection, XCB_IMAGE_FORMAT_Z_PIXMAP, h.root, static_cast<int16_t>(x),
                      static_cast<int16_t>(y), 1, 1, ~0u),
        &rawError));
    error.reset(rawError);
    if (!reply || reply->depth != h.depth) return kReadFailed;
    if (xcb_get_image_data_length(reply.get()) < h.format.bytesPerPixel) return kReadFailed;
    return h.format.convert(xcb_get_image_data(reply.get()));
}

PixelColour X11ScreenCapture::readPixel(int32_t x, int32_t y) {
    if (!connectionWorks() || !m_handle->onScreen(x, y)) return kReadFailed;
    if (m_cache) {
        if (const PixelColour* cached = m_cache->find(x, y)) return *cached;
    }
    const PixelColour colour = readDirect(x, y);
    return connectionWorks() ? colour : kReadFailed;
}

RowSpan X11ScreenCapture::rowSpan(int32_t x1, int32_t x2, int32_t xStep, int32_t y) {
    // Exactly the points readPixel would serve from the cache: a working connection, on the
    // screen, on the cache's columns from x1 on in their order. The cache's values are
    // changed in place only (by marks), so the span shows them until the epoch moves.
    if (m_cache == nullptr || xStep != m_cache->columns.step || x2 < x1 || !connectionWorks())
        return {};
    const Handle& h = *m_handle;
    if (!h.onScreen(x1, y)) return {};
    const std::optional<int64_t> column = m_cache->columns.indexOf(x1);
    const std::optional<int64_t> row = m_cache->rows.indexOf(y);
    if (!column || !row) return {};
    const int64_t walked = (int64_t{x2} - x1) / xStep + 1;
    const int64_t onScreen = (int64_t{h.width} - 1 - x1) / xStep + 1;
    const int64_t count = std::min({walked, onScreen, m_cache->columns.count - *column});
    const auto first = static_cast<size_t>(*row * m_cache->columns.count + *column);
    return {&m_cache->values[first], static_cast<int32_t>(count), &m_epoch, m_epoch};
}

void X11ScreenCapture::paintBlack(int32_t x, int32_t y) {
    if (!connectionWorks() || !m_handle->onScreen(x, y)) return;
    const xcb_point_t point{static_cast<int16_t>(x), static_cast<int16_t>(y)};
    xcb_poly_point(m_handle->connection, XCB_COORD_MODE_ORIGIN, m_handle->root, m_handle->gc, 1,
                   &point);
    xcb_flush(m_handle->connection);
    ++m_counters.requests;
    if (!connectionWorks()) return;
    // The server reports the mark as damage too, but only once it has drawn it; a tick that
    // begins before then must already count it.
    m_handle->damaged.add({x, y, x + 1, y + 1});
    // A later read of this point in this tick must see the mark.
    if (m_cache) {
        if (PixelColour* cached = m_cache->find(x, y)) *cached = 0;
    }
    if (m_tick) {
        for (ScanCache& zone : m_tick->zones) {
            if (PixelColour* cached = zone.find(x, y)) *cached = 0;
        }
    }
}

}  // namespace monitor
