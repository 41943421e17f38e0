#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "sampling/screen_capture.h"

namespace monitor {

namespace wlr {
class Connection;
struct Piece;
struct Zone;
}  // namespace wlr

/// The desktop of a wlroots compositor (sway and its kin), read through its screen-copy
/// protocol on a Wayland connection of our own, by the desktop's logical coordinates: the
/// outputs lie where the compositor places them.
///
/// A tick asks for a copy of each zone's rectangle on every output it meets, into shared
/// memory, and never waits for one: the scans of a tick read the latest copies that have
/// come, and the copies asked for then serve the next tick (a late copy means the last one
/// is read again). Reads of points no copy holds fail, the first tick's among them. The
/// connection's descriptor is watched on Qt's event loop.
///
/// The handle is the connection; a renewal keeps it while it works and connects anew once it
/// broke. The compositor gives no way to draw: marks are missing on this source.
class WlrScreenCapture final : public ScreenCapture {
public:
    struct Options {
        std::string display;  // empty: $WAYLAND_DISPLAY
    };
    /// What the capture has done, for tests and benchmarks.
    struct Counters {
        uint64_t copiesAsked = 0;
        uint64_t copiesReady = 0;
        uint64_t copiesFailed = 0;
        uint64_t copiesLate = 0;       // still under way at the next tick
        uint64_t copiesUnchanged = 0;  // ready with the same pixels as the copy before
    };

    explicit WlrScreenCapture(Options options = {});
    ~WlrScreenCapture() override;
    WlrScreenCapture(const WlrScreenCapture&) = delete;
    WlrScreenCapture& operator=(const WlrScreenCapture&) = delete;

    /// Connects; a compositor that cannot be reached, or offers no screen copy, is reported.
    void acquire() override;
    void renew() override;
    void release() override;
    void beginTick(const std::array<ScanGrid, 3>& grids) override;
    /// True when every zone of this tick reads the same pixels as in the tick before: no copy
    /// has come since, or those that came hold the same pixels.
    bool tickUnchanged() const override { return m_tickUnchanged; }
    void beginScan(const ScanGrid& grid) override;
    PixelColour readPixel(int32_t x, int32_t y) override;
    /// The compositor gives no way to draw: the mark is missing.
    void paintBlack(int32_t x, int32_t y) override;

    /// The connection works and the compositor offers screen copy.
    bool connected() const;
    const Counters& counters() const { return m_counters; }

    // The frames' way in.
    void onBuffer(wlr::Piece& piece, uint32_t format, uint32_t width, uint32_t height,
                  uint32_t stride);
    void onBufferDone(wlr::Piece& piece);
    void onReady(wlr::Piece& piece);
    void onFailed(wlr::Piece& piece);

private:
    void connectNow();
    void dropCopies();
    void connectionLost();
    void rebuild(wlr::Zone& zone);
    void ask(wlr::Piece& piece);
    void drop(wlr::Piece& piece);

    Options m_options;
    bool m_wanted = false;
    std::unique_ptr<wlr::Connection> m_connection;
    std::array<std::unique_ptr<wlr::Zone>, 3> m_zones;
    std::array<ScanGrid, 3> m_grids{};
    wlr::Zone* m_scanZone = nullptr;
    bool m_tickUnchanged = false;
    Counters m_counters;
};

}  // namespace monitor
