#include "sampling/x11/x11_screen_capture.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "sampling/x11/damage_watch.h"
#include "sampling/x11/mark_trail.h"
#include "sampling/x11/pixel_format.h"
#include "sampling/x11/render_grid.h"
#include "sampling/x11/tick_fetch.h"
#include "sampling/x11/x11_connection.h"
#include "sampling/x11/x11_image.h"
#include "sampling/x11/xcb_ptr.h"

namespace monitor {

using x11::kStageRows;
using x11::PixelFormat;
using x11::shownDisplay;
using x11::TickFetch;

/// One connection with the pieces that reads go through. A renewal makes a new staging on
/// the same connection; the rest lives as long as the connection. Declared in the order
/// they are set up, so that they are given back the other way round.
struct X11ScreenCapture::Handle {
    x11::Connection connection;
    x11::Staging staging;
    x11::RenderGrid render;  // set up: ticks are fetched through it
    x11::DamageWatch damage;

    explicit Handle(x11::Connection c) : connection(std::move(c)) {}

    /// Connects to the display and sets up what reads and marks need; nothing, with error
    /// set, when that fails.
    static std::unique_ptr<Handle> open(const std::string& displayName, const Options& options,
                                        std::string& error);

    /// Takes in what the server has sent besides replies: the root's new size when the screen
    /// changes (ConfigureNotify), what was drawn (DamageNotify), and errors of requests
    /// without replies, which are dropped. With readSocket clear, only what XCB has already
    /// read is looked at. Returns whether the size changed.
    bool takeEvents(bool readSocket) {
        xcb_connection_t* c = connection.get();
        bool resized = false;
        while (XcbPtr<xcb_generic_event_t> event{readSocket ? xcb_poll_for_event(c)
                                                            : xcb_poll_for_queued_event(c)}) {
            if (damage.take(*event)) continue;
            if ((event->response_type & 0x7F) != XCB_CONFIGURE_NOTIFY) continue;
            const auto& configure = reinterpret_cast<const xcb_configure_notify_event_t&>(*event);
            if (connection.takeResize(configure)) resized = true;
        }
        return resized;
    }
};

std::unique_ptr<X11ScreenCapture::Handle> X11ScreenCapture::Handle::open(
    const std::string& displayName, const Options& options, std::string& error) {
    std::optional<x11::Connection> connection = x11::Connection::open(displayName, error);
    if (!connection) return nullptr;
    auto handle = std::make_unique<Handle>(std::move(*connection));
    const x11::Connection& c = handle->connection;
    if (options.render) handle->render.setUp(c);
    // Skipping a still tick pays only where a tick is one fetch.
    if (options.damage && handle->render) handle->damage.setUp(c.get(), c.root);

    // Shared memory is a speed-up only: without it, images come back in the replies.
    std::string why;
    if (x11::serverHasShm(c.get())) handle->staging = x11::Staging::make(c, true, why);
    if (!handle->staging) {
        why.clear();
        handle->staging = x11::Staging::make(c, false, why);
        if (!handle->staging) {
            error = "cannot draw on X display " + shownDisplay(displayName) + ": " + why;
            return nullptr;
        }
    }
    if (!c.usable()) {
        error = "cannot use X display " + shownDisplay(displayName) + ": connection lost";
        return nullptr;
    }
    return handle;
}

X11ScreenCapture::X11ScreenCapture(std::string displayName)
    : X11ScreenCapture(std::move(displayName), Options{}) {}

X11ScreenCapture::X11ScreenCapture(std::string displayName, Options options)
    : m_displayName(std::move(displayName)),
      m_options(options),
      m_marks(std::make_unique<x11::MarkTrail>()) {}

X11ScreenCapture::~X11ScreenCapture() {
    // The desktop is left as it was, even by an owner that never released.
    release();
}

void X11ScreenCapture::acquire() {
    std::string error;
    std::unique_ptr<Handle> fresh = Handle::open(m_displayName, m_options, error);
    if (!fresh) {
        // No handle at all: every read fails. A renewal that fails the same way says nothing more.
        reportUnreadable(error, Unreadable::Black);
        return;
    }
    install(std::move(fresh));
}

void X11ScreenCapture::install(std::unique_ptr<Handle> fresh) {
    ++m_epoch;
    m_zonesUnchanged = {};
    // The new handle is in place before the old one goes.
    std::swap(m_handle, fresh);
    fresh.reset();
    m_cache = nullptr;
    m_scan.reset();
    m_tick.reset();
    reportReadable();
}

void X11ScreenCapture::renew() {
    ++m_epoch;
    m_zonesUnchanged = {};
    if (m_handle && m_handle->connection.usable()) {
        // A new connection is not needed, and could be refused (the authority file gone):
        // new server-side pieces on the working one, the old ones kept if that fails.
        Handle& h = *m_handle;
        std::string why;
        x11::Staging fresh = x11::Staging::make(h.connection, h.staging.shm() != nullptr, why);
        if (!connectionWorks()) return;  // the next renewal connects afresh
        if (!fresh) {
            reportPassing("cannot renew the capture of X display " + shownDisplay(m_displayName) +
                          ": " + why + "; the current one stays in use");
            return;
        }
        h.staging = std::move(fresh);
        return;
    }
    // No working handle to keep: only a new connection can help. Until then a broken one
    // stays in place, and with it the lost scans.
    std::string error;
    std::unique_ptr<Handle> fresh = Handle::open(m_displayName, m_options, error);
    if (!fresh) {
        // A broken connection in place loses every scan; with none, every read fails.
        reportUnreadable(error, m_handle ? Unreadable::ScansLost : Unreadable::Black);
        return;
    }
    install(std::move(fresh));
}

bool X11ScreenCapture::connectionWorks() {
    if (!m_handle) return false;
    if (m_handle->connection.usable()) return true;
    // Reads now fail; the spans handed out must not go on serving the fetch.
    ++m_epoch;
    m_zonesUnchanged = {};
    if (!scansLost())
        reportUnreadable("X display " + shownDisplay(m_displayName) + ": connection lost",
                         Unreadable::ScansLost);
    return false;
}

void X11ScreenCapture::release() {
    clearMarks();
    ++m_epoch;
    m_zonesUnchanged = {};
    m_handle.reset();
    m_cache = nullptr;
    m_scan.reset();
    m_tick.reset();
    forgetReports();
}

bool X11ScreenCapture::usesShm() const {
    return m_handle && m_handle->staging.shm() != nullptr;
}

bool X11ScreenCapture::usesRender() const {
    return m_handle && static_cast<bool>(m_handle->render);
}

bool X11ScreenCapture::usesDamage() const {
    return m_handle && static_cast<bool>(m_handle->damage);
}

void X11ScreenCapture::beginTick(const std::array<ScanGrid, 3>& grids) {
    ++m_epoch;
    m_tickReused = false;
    m_zonesUnchanged = {};
    if (!m_handle || !m_handle->render || !connectionWorks()) {
        m_tick.reset();
        return;
    }
    Handle& h = *m_handle;
    if (!m_tick) m_tick = std::make_unique<TickFetch>();
    TickFetch& tick = *m_tick;
    h.takeEvents(true);
    tick.served = {};
    // A zone fetched last on this screen with the same grid holds its points: only those
    // drawn on since are fetched again.
    const bool sameScreen = tick.valid && h.damage && tick.width == h.connection.width &&
                            tick.height == h.connection.height;
    std::array<bool, 3> held{};
    std::array<x11::GridBlock, 3> drawn{};
    bool still = true;
    for (size_t z = 0; z < grids.size(); ++z) {
        held[z] = sameScreen && tick.grids[z] == grids[z];
        if (held[z]) drawn[z] = x11::blockWithin(tick.zones[z], h.damage.damaged());
        still = still && held[z] && drawn[z].empty();
    }
    if (still) {
        ++m_counters.ticksReused;
        m_tickReused = true;
        m_unchangedEpoch = m_epoch;
        m_zonesUnchanged = {true, true, true};
        return;
    }
    tick.valid = false;
    // As with a scan: a fetch during which the screen changed size is fetched again, whole.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!fetchTick(grids, held, drawn)) {
            tick.valid = false;
            m_zonesUnchanged = {};
            return;
        }
        if (attempt == 0) {
            for (size_t z = 0; z < grids.size(); ++z)
                m_zonesUnchanged[z] = held[z] && drawn[z].empty();
        }
        if (!h.takeEvents(false)) break;
        tick.valid = false;
        held = {};
        m_zonesUnchanged = {};
    }
    if (!connectionWorks()) {
        tick.valid = false;
        m_zonesUnchanged = {};
    }
}

bool X11ScreenCapture::fetchTick(const std::array<ScanGrid, 3>& grids,
                                 const std::array<bool, 3>& held,
                                 const std::array<x11::GridBlock, 3>& drawn) {
    Handle& h = *m_handle;
    const x11::Connection& c = h.connection;
    TickFetch& tick = *m_tick;
    tick.grids = grids;
    tick.width = c.width;
    tick.height = c.height;

    // The blocks fetched lie side by side in the grid pixmap, each as many pixels wide and
    // high as it has columns and rows: a zone fetched whole, or the part of a held zone
    // drawn on since.
    std::array<x11::GridBlock, 3> blocks{};
    std::array<int64_t, 3> left{};
    int64_t width = 0;
    int64_t height = 0;
    for (size_t z = 0; z < grids.size(); ++z) {
        GridCache& zone = tick.zones[z];
        if (held[z]) {
            blocks[z] = drawn[z];
        } else {
            zone.reshape(grids[z], {0, 0, c.width, c.height});
            blocks[z] = {0, 0, zone.columns().count, zone.rows().count};
        }
        if (blocks[z].empty()) blocks[z] = {};
        left[z] = width;
        width += blocks[z].columns;
        height = std::max(height, blocks[z].rows);
    }
    tick.valid = true;
    if (width == 0 || height == 0) return true;  // nothing on the screen to fetch
    if (width > x11::kMaxCoordinate || height > x11::kMaxCoordinate) return false;
    if (!h.render.ensureGrid(static_cast<int32_t>(width), static_cast<int32_t>(height))) {
        return false;
    }

    // Damage from here on belongs to the next tick.
    if (h.damage) {
        h.damage.subtract();
        ++m_counters.requests;
    }
    for (size_t z = 0; z < grids.size(); ++z) {
        const GridCache& zone = tick.zones[z];
        if (blocks[z].empty()) continue;
        m_counters.requests +=
            h.render.composite(z, zone.columns(), zone.rows(), blocks[z], left[z]);
        m_counters.pointsFetched += static_cast<uint64_t>(blocks[z].points());
    }

    const PixelFormat& format = c.format;
    const size_t stride = format.rowBytes(width);
    ++m_counters.imageRequests;
    ++m_counters.tickFetches;
    ++m_counters.requests;
    ++m_counters.roundTrips;
    const x11::Image image =
        x11::getImage(c, h.render.pixmap(), static_cast<uint16_t>(width),
                      static_cast<uint16_t>(height), h.staging.shm(), stride * height);
    if (!image) return false;
    const auto bpp = static_cast<size_t>(format.bytesPerPixel);
    for (size_t z = 0; z < grids.size(); ++z) {
        if (blocks[z].empty()) continue;
        x11::unpackBlock(tick.zones[z], format, image.data() + static_cast<size_t>(left[z]) * bpp,
                         stride, blocks[z]);
    }
    return true;
}

void X11ScreenCapture::beginScan(const ScanGrid& grid) {
    ++m_epoch;
    m_cache = nullptr;
    m_marks->beginScan(grid);
    if (!m_handle) return;
    Handle& h = *m_handle;
    const x11::Connection& c = h.connection;
    if (!connectionWorks()) return;
    // The tick has just read what the server sent: a scan its fetch serves looks only at what
    // XCB holds, without another read of the socket. A scan fetched on its own sees a resize
    // that came meanwhile through its own round trip.
    h.takeEvents(!(m_tick && m_tick->valid));
    if (m_tick) {
        if (GridCache* zone = m_tick->serve(grid, c.width, c.height)) {
            m_cache = zone;
            return;
        }
    }
    if (c.width > h.staging.width()) {
        // The screen grew past the staging pixmap; columns beyond it are read one by one
        // if a wider one cannot be had.
        std::string why;
        x11::Staging wider = x11::Staging::make(c, h.staging.shm() != nullptr, why);
        if (wider) h.staging = std::move(wider);
    }
    // Copying from outside the root leaves the staging pixmap as it was: a scan fetched
    // while the screen shrank is fetched again on the new size, so that no point off the
    // screen keeps an old colour.
    if (!m_scan) m_scan = std::make_unique<GridCache>();
    GridCache* owned = m_scan.get();
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!owned->reshape(grid, {0, 0, std::min(c.width, h.staging.width()), c.height})) {
            connectionWorks();  // a break met by the fetch before is seen all the same
            return;
        }
        fetch(*owned);
        if (!h.takeEvents(false)) break;
    }
    if (!connectionWorks()) return;
    m_cache = owned;
}

void X11ScreenCapture::fetch(GridCache& cache) {
    Handle& h = *m_handle;
    const x11::Connection& c = h.connection;
    const GridAxis& rows = cache.rows();
    const auto images = static_cast<uint64_t>((rows.count + kStageRows - 1) / kStageRows);
    m_counters.imageRequests += images;
    m_counters.roundTrips += images;
    m_counters.requests += images + static_cast<uint64_t>(rows.count);
    const int64_t columns = cache.columns().count;

    // The segment of every sampled row, from the first sampled column to the last, is copied
    // into the staging pixmap (copies have no reply), and the staged rows come back as one
    // image: a single round trip for the whole scan.
    const auto x0 = static_cast<int16_t>(cache.columns().first);
    const int64_t spanWidth = (columns - 1) * cache.columns().step + 1;
    const auto span = static_cast<uint16_t>(spanWidth);
    const PixelFormat& format = c.format;
    const auto bpp = static_cast<size_t>(format.bytesPerPixel);
    const size_t stride = format.rowBytes(spanWidth);
    for (int64_t start = 0; start < rows.count; start += kStageRows) {
        const int64_t count = std::min(rows.count - start, kStageRows);
        for (int64_t r = 0; r < count; ++r) {
            const auto y = static_cast<int16_t>(rows.first + (start + r) * rows.step);
            xcb_copy_area(c.get(), c.root, h.staging.pixmap(), c.gc, x0, y, 0,
                          static_cast<int16_t>(r), span, 1);
        }
        // Through the last sampled pixel of the last row.
        const size_t needed =
            stride * static_cast<size_t>(count - 1) + static_cast<size_t>(spanWidth) * bpp;
        const x11::Image image = x11::getImage(
            c, h.staging.pixmap(), span, static_cast<uint16_t>(count), h.staging.shm(), needed);
        if (!image) continue;  // these rows read as failed
        x11::unpackRows(cache, format, image.data(), stride,
                        static_cast<size_t>(cache.columns().step) * bpp, start, count);
    }
}

PixelColour X11ScreenCapture::readDirect(int32_t x, int32_t y) {
    const x11::Connection& c = m_handle->connection;
    ++m_counters.imageRequests;
    ++m_counters.requests;
    ++m_counters.roundTrips;
    xcb_generic_error_t* rawError = nullptr;
    XcbPtr<xcb_get_image_reply_t> reply(xcb_get_image_reply(
        c.get(),
        xcb_get_image(c.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, c.root, static_cast<int16_t>(x),
                      static_cast<int16_t>(y), 1, 1, ~0u),
        &rawError));
    const XcbPtr<xcb_generic_error_t> error(rawError);
    if (!reply || reply->depth != c.depth) return kReadFailed;
    if (xcb_get_image_data_length(reply.get()) < c.format.bytesPerPixel) return kReadFailed;
    return c.format.convert(xcb_get_image_data(reply.get()));
}

PixelColour X11ScreenCapture::readPixel(int32_t x, int32_t y) {
    if (!connectionWorks() || !m_handle->connection.onScreen(x, y)) return kReadFailed;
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
    if (m_cache == nullptr) return {};
    RowSpan span = m_cache->span(x1, x2, xStep, y, &m_epoch);
    if (span.count == 0 || !connectionWorks()) return {};
    const x11::Connection& c = m_handle->connection;
    if (!c.onScreen(x1, y)) return {};
    const int64_t onScreen = (int64_t{c.width} - 1 - x1) / xStep + 1;
    span.count = static_cast<int32_t>(std::min<int64_t>(span.count, onScreen));
    return span;
}

bool X11ScreenCapture::tickUnchanged() const {
    return m_tickReused && m_epoch == m_unchangedEpoch && m_handle && m_handle->connection.usable();
}

bool X11ScreenCapture::zoneUnchanged(size_t zone) const {
    return zone < m_zonesUnchanged.size() && m_zonesUnchanged[zone] && m_handle &&
           m_handle->connection.usable();
}

void X11ScreenCapture::paintBlack(int32_t x, int32_t y) {
    if (!connectionWorks() || !m_handle->connection.onScreen(x, y)) return;
    // The points of a later scan in this tick may be among those it paints.
    m_tickReused = false;
    if (m_tick) {
        for (size_t z = 0; z < m_tick->zones.size(); ++z) {
            if (m_tick->zones[z].box().contains(x, y)) m_zonesUnchanged[z] = false;
        }
    } else {
        m_zonesUnchanged = {};
    }
    const x11::Connection& c = m_handle->connection;
    const xcb_point_t point{static_cast<int16_t>(x), static_cast<int16_t>(y)};
    xcb_poly_point(c.get(), XCB_COORD_MODE_ORIGIN, c.root, c.gc, 1, &point);
    xcb_flush(c.get());
    ++m_counters.requests;
    if (!connectionWorks()) return;
    m_marks->add(x, y);
    // The server reports the mark as damage too, but only once it has drawn it; a tick that
    // begins before then must already count it.
    m_handle->damage.add({x, y, x + 1, y + 1});
    // A later read of this point in this tick must see the mark.
    if (m_cache) {
        if (PixelColour* cached = m_cache->find(x, y)) *cached = 0;
    }
    if (m_tick) {
        for (GridCache& zone : m_tick->zones) {
            if (PixelColour* cached = zone.find(x, y)) *cached = 0;
        }
    }
}

void X11ScreenCapture::clearMarks() {
    if (m_marks->empty()) return;
    if (!m_handle || !m_handle->connection.usable()) {
        // The marks were on a screen this capture can no longer reach.
        if (!m_handle) m_marks->forget();
        return;
    }
    const x11::Connection& c = m_handle->connection;
    m_marks->repaint(c.get(), c.root, c.width, c.height);
    ++m_counters.requests;
    ++m_counters.roundTrips;
    // What was fetched holds the marks: the rest of this scan reads the screen itself, and
    // the next tick fetches afresh.
    ++m_epoch;
    m_zonesUnchanged = {};
    m_cache = nullptr;
    if (m_tick) m_tick->valid = false;
}

}  // namespace monitor
