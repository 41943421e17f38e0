#include "sampling/wlr/wlr_screen_capture.h"

#include <wayland-client.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "sampling/wlr/shm_buffer.h"
#include "sampling/wlr/shm_formats.h"
#include "sampling/wlr/wlr_connection.h"
#include "wlr-screencopy-client-protocol.h"

namespace monitor {

namespace wlr {

/// A rectangle of the desktop, right and bottom edges excluded.
struct Box {
    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    bool empty() const { return x2 <= x1 || y2 <= y1; }
    bool holds(int32_t x, int32_t y) const { return x >= x1 && x < x2 && y >= y1 && y < y2; }
    Box meet(const Box& o) const {
        return {std::max(x1, o.x1), std::max(y1, o.y1), std::min(x2, o.x2), std::min(y2, o.y2)};
    }
    bool operator==(const Box&) const = default;
};

/// The part of a zone's rectangle on one output, and the copies of it.
struct Piece {
    WlrScreenCapture* owner = nullptr;
    uint32_t output = 0;  // the output's global
    std::string outputName;
    Box box;                         // on the desktop
    int32_t localX = 0, localY = 0;  // its corner on the output
    bool failing = false;            // the last copy asked for failed: said once until one comes
    bool refused = false;            // the compositor offers no format read here: not asked again

    // The copy under way.
    zwlr_screencopy_frame_v1* frame = nullptr;
    std::optional<ShmBuffer::Shape> offered;
    std::vector<uint32_t> otherFormats;
    bool yInvert = false;
    std::unique_ptr<ShmBuffer> copying;

    // The latest copy that came, read by the scans.
    std::unique_ptr<ShmBuffer> held;
    CopyView view;            // of held
    uint64_t generation = 0;  // bumped whenever the held pixels change
    std::unique_ptr<ShmBuffer> spare;
};

struct Zone {
    Box box;
    uint64_t outputsGeneration = 0;
    bool built = false;
    std::vector<std::unique_ptr<Piece>> pieces;
    std::vector<uint64_t> lastRead;  // the pieces' generations the previous tick read
};

namespace {

Piece& pieceOf(void* data) {
    return *static_cast<Piece*>(data);
}

void onBuffer(void* data, zwlr_screencopy_frame_v1*, uint32_t format, uint32_t width,
              uint32_t height, uint32_t stride) {
    Piece& p = pieceOf(data);
    p.owner->onBuffer(p, format, width, height, stride);
}

void onFlags(void* data, zwlr_screencopy_frame_v1*, uint32_t flags) {
    pieceOf(data).yInvert = (flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT) != 0;
}

void onReady(void* data, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t) {
    Piece& p = pieceOf(data);
    p.owner->onReady(p);
}

void onFailed(void* data, zwlr_screencopy_frame_v1*) {
    Piece& p = pieceOf(data);
    p.owner->onFailed(p);
}

void onDamage(void*, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t, uint32_t) {}

void onDmabuf(void*, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t) {}

void onBufferDone(void* data, zwlr_screencopy_frame_v1*) {
    Piece& p = pieceOf(data);
    p.owner->onBufferDone(p);
}

const zwlr_screencopy_frame_v1_listener kFrameListener{onBuffer, onFlags,  onReady,     onFailed,
                                                       onDamage, onDmabuf, onBufferDone};

/// The rectangle a grid's points span; empty without points.
Box boxOf(const ScanGrid& g) {
    const auto span = [](int32_t first, int32_t last, int32_t step, int32_t& lo, int32_t& hi) {
        if (step == 0 || (step > 0 ? first > last : first < last)) return false;
        const int64_t n = (int64_t{last} - first) / step;
        const int64_t end = first + n * step;
        lo = static_cast<int32_t>(std::min<int64_t>(first, end));
        hi = static_cast<int32_t>(std::max<int64_t>(first, end)) + 1;
        return true;
    };
    Box b;
    if (!span(g.x1, g.x2, g.xStep, b.x1, b.x2) || !span(g.y1, g.y2, g.yStep, b.y1, b.y2)) return {};
    return b;
}

std::string formatList(const std::vector<uint32_t>& formats) {
    std::string list;
    for (const uint32_t f : formats) list += (list.empty() ? "" : ", ") + formatName(f);
    return list.empty() ? "none in shared memory" : list;
}

}  // namespace

}  // namespace wlr

using wlr::Box;
using wlr::Piece;
using wlr::Zone;

WlrScreenCapture::WlrScreenCapture(Options options) : m_options(std::move(options)) {}

WlrScreenCapture::~WlrScreenCapture() {
    release();
}

bool WlrScreenCapture::connected() const {
    return m_connection && m_connection->usable() && m_connection->screencopy() != nullptr &&
           m_connection->shm() != nullptr;
}

void WlrScreenCapture::acquire() {
    m_wanted = true;
    connectNow();
}

void WlrScreenCapture::connectNow() {
    dropCopies();
    m_connection = std::make_unique<wlr::Connection>(m_options.display);
    if (!m_connection->usable()) {
        reportUnreadable(m_connection->errorString(), Unreadable::Black);
        return;
    }
    if (m_connection->screencopy() == nullptr || m_connection->shm() == nullptr) {
        reportUnreadable(
            "the Wayland compositor at " + m_connection->name() + " offers no " +
                (m_connection->screencopy() == nullptr ? "screen copy" : "shared memory"),
            Unreadable::BlackForRun);
        return;
    }
    m_connection->setBroken([this] { connectionLost(); });
    reportReadable();
}

void WlrScreenCapture::connectionLost() {
    dropCopies();
    reportUnreadable(m_connection->errorString(), Unreadable::Black);
}

void WlrScreenCapture::renew() {
    if (!m_wanted) return;
    // A working connection stays; a broken one is made anew.
    if (m_connection && !m_connection->usable()) connectNow();
}

void WlrScreenCapture::release() {
    m_wanted = false;
    dropCopies();
    m_connection.reset();
    forgetReports();
}

void WlrScreenCapture::dropCopies() {
    for (auto& zone : m_zones) {
        if (zone)
            for (auto& piece : zone->pieces) drop(*piece);
        zone.reset();
    }
    m_scanZone = nullptr;
    m_tickUnchanged = false;
}

void WlrScreenCapture::drop(Piece& piece) {
    // After destroy the frame's events stop; its buffer may go with it.
    if (piece.frame != nullptr) zwlr_screencopy_frame_v1_destroy(piece.frame);
    piece.frame = nullptr;
}

void WlrScreenCapture::rebuild(Zone& zone) {
    std::vector<std::unique_ptr<Piece>> before = std::move(zone.pieces);
    zone.pieces.clear();
    zone.lastRead.clear();
    for (const wlr::Output* output : m_connection->outputs()) {
        const MonitorArea a = output->area();
        const Box on = zone.box.meet({a.x, a.y, a.x + a.width, a.y + a.height});
        if (on.empty()) continue;
        const int32_t localX = on.x1 - a.x;
        const int32_t localY = on.y1 - a.y;
        // A piece that reads the same part of the same output keeps its copies (and the
        // one under way): a change elsewhere on the desktop costs it nothing.
        const auto kept = std::find_if(before.begin(), before.end(), [&](const auto& p) {
            return p && p->output == output->global && p->box == on && p->localX == localX &&
                   p->localY == localY;
        });
        if (kept != before.end()) {
            zone.pieces.push_back(std::move(*kept));
            continue;
        }
        auto piece = std::make_unique<Piece>();
        piece->owner = this;
        piece->output = output->global;
        piece->outputName = output->name;
        piece->box = on;
        piece->localX = localX;
        piece->localY = localY;
        zone.pieces.push_back(std::move(piece));
    }
    for (auto& piece : before)
        if (piece) drop(*piece);
    zone.outputsGeneration = m_connection->outputsGeneration();
    zone.built = true;
}

void WlrScreenCapture::beginTick(const std::array<ScanGrid, 3>& grids) {
    m_tickUnchanged = false;
    m_scanZone = nullptr;
    m_grids = grids;
    if (!connected()) return;
    // Copies that came since the event loop last ran are read in this tick.
    if (!m_connection->dispatch()) {
        connectionLost();
        return;
    }
    bool unchanged = true;
    for (size_t z = 0; z < grids.size(); ++z) {
        if (!m_zones[z]) m_zones[z] = std::make_unique<Zone>();
        Zone& zone = *m_zones[z];
        const Box box = wlr::boxOf(grids[z]);
        if (!zone.built || !(box == zone.box) ||
            zone.outputsGeneration != m_connection->outputsGeneration()) {
            zone.box = box;
            rebuild(zone);
        }
        std::vector<uint64_t> read;
        for (const auto& piece : zone.pieces) {
            read.push_back(piece->held ? piece->generation : 0);
            unchanged = unchanged && piece->held != nullptr;
        }
        unchanged = unchanged && !zone.pieces.empty() && read == zone.lastRead;
        zone.lastRead = std::move(read);
        for (const auto& piece : zone.pieces) {
            if (piece->frame != nullptr) {
                ++m_counters.copiesLate;
            } else if (!piece->refused) {
                ask(*piece);
            }
        }
    }
    m_tickUnchanged = unchanged;
    if (!m_connection->flush()) connectionLost();
}

void WlrScreenCapture::ask(Piece& piece) {
    const wlr::Output* output = m_connection->findOutput(piece.output);
    if (output == nullptr) return;
    piece.offered.reset();
    piece.otherFormats.clear();
    piece.yInvert = false;
    piece.frame = zwlr_screencopy_manager_v1_capture_output_region(
        m_connection->screencopy(), 0, output->output, piece.localX, piece.localY,
        piece.box.x2 - piece.box.x1, piece.box.y2 - piece.box.y1);
    zwlr_screencopy_frame_v1_add_listener(piece.frame, &wlr::kFrameListener, &piece);
    ++m_counters.copiesAsked;
}

void WlrScreenCapture::onBuffer(Piece& piece, uint32_t format, uint32_t width, uint32_t height,
                                uint32_t stride) {
    if (!piece.offered && wlr::layoutOf(format)) {
        piece.offered =
            wlr::ShmBuffer::Shape{format, static_cast<int32_t>(width), static_cast<int32_t>(height),
                                  static_cast<int32_t>(stride)};
    } else {
        piece.otherFormats.push_back(format);
    }
    // Before version 3 the one buffer event is all there is.
    if (m_connection->screencopyVersion() < 3) onBufferDone(piece);
}

void WlrScreenCapture::onBufferDone(Piece& piece) {
    if (!piece.offered) {
        drop(piece);
        piece.refused = true;
        reportPassing("cannot copy output " + piece.outputName +
                      " of the Wayland compositor: its pixel formats (" +
                      wlr::formatList(piece.otherFormats) +
                      ") are none of the RGB formats of 8 or 10 bits a channel read here");
        return;
    }
    if (!piece.spare || !(piece.spare->shape() == *piece.offered)) {
        std::string error;
        piece.spare = wlr::ShmBuffer::create(m_connection->shm(), *piece.offered, error);
        if (!piece.spare) {
            drop(piece);
            reportPassing("cannot copy output " + piece.outputName + ": " + error);
            return;
        }
    }
    piece.copying = std::move(piece.spare);
    zwlr_screencopy_frame_v1_copy(piece.frame, piece.copying->buffer());
    m_connection->flush();
}

void WlrScreenCapture::onReady(Piece& piece) {
    drop(piece);
    ++m_counters.copiesReady;
    piece.failing = false;
    std::unique_ptr<wlr::ShmBuffer> fresh = std::move(piece.copying);
    if (!fresh) return;
    const bool same = piece.held && piece.held->shape() == fresh->shape() &&
                      piece.view.yInverted == piece.yInvert &&
                      std::memcmp(piece.held->data(), fresh->data(), fresh->size()) == 0;
    if (same) {
        // The pixels read stay the same: the tick may keep what it computed from them.
        ++m_counters.copiesUnchanged;
        piece.spare = std::move(fresh);
    } else {
        piece.spare = std::move(piece.held);
        piece.held = std::move(fresh);
        const wlr::ShmBuffer::Shape& shape = piece.held->shape();
        piece.view = {piece.held->data(),
                      shape.width,
                      shape.height,
                      shape.stride,
                      *wlr::layoutOf(shape.format),
                      piece.yInvert,
                      piece.box.x1,
                      piece.box.y1,
                      piece.box.x2 - piece.box.x1,
                      piece.box.y2 - piece.box.y1};
        ++piece.generation;
    }
    reportReadable();
}

void WlrScreenCapture::onFailed(Piece& piece) {
    drop(piece);
    ++m_counters.copiesFailed;
    if (piece.copying) piece.spare = std::move(piece.copying);
    // The output may be going: the next tick's layout tells.
    if (m_connection->findOutput(piece.output) == nullptr || piece.failing) return;
    piece.failing = true;
    reportPassing("the Wayland compositor failed to copy output " + piece.outputName +
                  "; AUTO reads its last copy meanwhile");
}

void WlrScreenCapture::beginScan(const ScanGrid& grid) {
    m_scanZone = nullptr;
    for (size_t z = 0; z < m_grids.size(); ++z) {
        if (m_grids[z] == grid && m_zones[z]) {
            m_scanZone = m_zones[z].get();
            return;
        }
    }
}

PixelColour WlrScreenCapture::readPixel(int32_t x, int32_t y) {
    if (m_scanZone != nullptr) {
        for (const auto& piece : m_scanZone->pieces)
            if (piece->held && piece->box.holds(x, y)) return piece->view.at(x, y);
    }
    for (const auto& zone : m_zones) {
        if (!zone) continue;
        for (const auto& piece : zone->pieces)
            if (piece->held && piece->box.holds(x, y)) return piece->view.at(x, y);
    }
    return kReadFailed;
}

void WlrScreenCapture::paintBlack(int32_t, int32_t) {}

}  // namespace monitor
