#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "sampling/screen_capture.h"

namespace monitor {

namespace x11 {
class MarkTrail;
struct TickFetch;
struct GridBlock;
}  // namespace x11
class GridCache;

/// The whole X11 desktop (the root window of the default screen), through XCB. Uses MIT-SHM
/// where the server has it, plain image requests where it does not.
///
/// The handle is one connection with its graphics context, staging pixmap and shared-memory
/// segment. A renewal makes a new pixmap and segment on the same connection and gives the
/// old ones back; only when the connection no longer works does it open a new one. A
/// renewal that fails keeps what works and says so once. A scan costs one
/// round trip: its rows are gathered in the staging pixmap and come back as one image.
///
/// With RENDER, a tick costs one round trip for all three zones: each zone's grid points are
/// composited with a nearest-neighbour transform into one small pixmap, which comes back as
/// one image. With DAMAGE, only the points drawn on since the last fetch are fetched again,
/// the rest kept: a zone no drawing reached reads as it did, and a tick none reached sends
/// nothing at all.
///
/// Marks are drawn on the root window, over the windows there; release() and clearMarks()
/// take them off again.
class X11ScreenCapture final : public ScreenCapture {
public:
    /// Extensions the capture may use where the server has them; turned off to measure and
    /// test the ways without them.
    struct Options {
        bool render = true;
        bool damage = true;
    };
    /// What the capture has sent, for tests and benchmarks.
    struct Counters {
        uint64_t requests = 0;       // sent for ticks, scans, reads and marks
        uint64_t roundTrips = 0;     // replies waited for by those
        uint64_t imageRequests = 0;  // GetImage of any kind, the 1x1 reads included
        uint64_t tickFetches = 0;    // ticks that fetched their grids
        uint64_t ticksReused = 0;    // ticks served from the previous fetch
        uint64_t pointsFetched = 0;  // grid points the tick fetches took from the screen
    };

    /// displayName empty: $DISPLAY.
    explicit X11ScreenCapture(std::string displayName = {});
    X11ScreenCapture(std::string displayName, Options options);
    ~X11ScreenCapture() override;
    X11ScreenCapture(const X11ScreenCapture&) = delete;
    X11ScreenCapture& operator=(const X11ScreenCapture&) = delete;

    void acquire() override;
    void renew() override;
    void release() override;
    void beginTick(const std::array<ScanGrid, 3>& grids) override;
    void beginScan(const ScanGrid& grid) override;
    PixelColour readPixel(int32_t x, int32_t y) override;
    RowSpan rowSpan(int32_t x1, int32_t x2, int32_t xStep, int32_t y) override;
    /// True in a tick that reuses the last fetch, until something is painted, renewed,
    /// released or lost.
    bool tickUnchanged() const override;
    /// True for a zone of the tick's grids that no drawing reached since the last fetch and
    /// that kept its grid, until something is painted on it, renewed, released or lost.
    bool zoneUnchanged(size_t zone) const override;
    void paintBlack(int32_t x, int32_t y) override;
    /// Repaints the screen where marks were painted: the root's background and the windows
    /// there come back. Costs one round trip, none without marks.
    void clearMarks() override;

    /// Whether the current handle reads through shared memory.
    bool usesShm() const;
    /// Whether ticks are fetched through RENDER, and still ones skipped through DAMAGE.
    bool usesRender() const;
    bool usesDamage() const;
    const Counters& counters() const { return m_counters; }

private:
    struct Handle;

    PixelColour readDirect(int32_t x, int32_t y);
    /// Fills the cache's values for its columns and rows from the screen.
    void fetch(GridCache& cache);
    /// Fetches the grids of the tick into m_tick through RENDER; false when it could not.
    /// Zones marked held keep their points but for their block in drawn; the others are
    /// fetched whole.
    bool fetchTick(const std::array<ScanGrid, 3>& grids, const std::array<bool, 3>& held,
                   const std::array<x11::GridBlock, 3>& drawn);
    /// Whether there is a handle and its connection works; reports a connection that broke.
    /// Every call that reaches the server looks here after, so a break is known at once.
    bool connectionWorks();
    /// Puts a freshly opened handle in place of the current one, with nothing cached.
    void install(std::unique_ptr<Handle> fresh);

    std::string m_displayName;
    Options m_options;
    std::unique_ptr<Handle> m_handle;
    std::unique_ptr<GridCache> m_scan;  // what the current scan fetched itself
    std::unique_ptr<x11::TickFetch> m_tick;
    GridCache* m_cache = nullptr;             // serves the current scan: m_scan or a zone of m_tick
    std::unique_ptr<x11::MarkTrail> m_marks;  // kept across renewals, taken off at release
    Counters m_counters;
    uint64_t m_epoch = 0;  // bumped to end the row spans handed out (RowSpan)
    // The tick reuses the last fetch; it stays unchanged while m_epoch is m_unchangedEpoch
    // and nothing has been painted.
    bool m_tickReused = false;
    uint64_t m_unchangedEpoch = 0;
    std::array<bool, 3> m_zonesUnchanged{};  // zoneUnchanged()
};

}  // namespace monitor
