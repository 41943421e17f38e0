#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sampling/grid_cache.h"
#include "sampling/screen_capture.h"
#include "sampling/win/gdi_objects.h"

namespace monitor::win {

/// The desktop through GDI: its device context, coordinates of the virtual screen. A fetch
/// copies a scan's grid rectangle into a DIB section with BitBlt (in a few bands of rows for
/// a wide one) and takes the grid's points from memory; single points are GetPixel calls,
/// marks SetPixel calls on the desktop's context. The monitors' rectangles are taken with
/// each context, not at every scan: under Wine each system metric costs a round trip to the
/// server. Both screen sources of Windows read and mark through it.
class GdiDesktop {
public:
    /// What it has done, for tests and benchmarks.
    struct Counters {
        uint64_t fetches = 0;     // grids fetched from the screen
        uint64_t blits = 0;       // BitBlt calls, a few per fetch at most
        uint64_t pixelReads = 0;  // GetPixel calls
        uint64_t marks = 0;       // SetPixel calls
        uint64_t contexts = 0;    // desktop contexts taken
    };

    /// Takes a new desktop context in place of the one held, which is given back after it.
    /// False when the system gave none: the one held, if any, stays.
    bool takeContext();
    /// Gives the context and the DIB section back.
    void release();
    bool holdsContext() const { return static_cast<bool>(m_dc); }

    /// The virtual screen and its monitors as the context was taken.
    const ScreenRect& virtualScreen() const { return m_virtual; }
    /// Fetches the points of cache (reshaped for its grid) from the screen. False when they
    /// could not be copied, with the reason in error(): they then read as failed.
    bool fetch(GridCache& cache);
    /// The pixel at (x, y) through GetPixel, or kReadFailed.
    PixelColour readPixel(int32_t x, int32_t y);
    /// Paints (x, y) black on the desktop; false when the mark could not be painted.
    bool paintBlack(int32_t x, int32_t y);
    /// A scan begins: the marks that follow are kept in a box of their own. Ticks walk the
    /// same grids over and over, so the boxes stay few.
    void beginMarks();
    /// Takes the marks painted so far off the screen: every window under their boxes, and
    /// the desktop, draws itself again there.
    void clearMarks();

    /// Why the last fetch failed, naming the call and the system's reason.
    const std::string& error() const { return m_error; }
    const Counters& counters() const { return m_counters; }

private:
    ScreenDc m_dc;
    DibSection m_dib;
    ScreenRect m_virtual;
    std::vector<ScreenRect> m_monitors;
    Counters m_counters;
    std::string m_error;
    ScreenRect m_markBox;              // the marks of the current scan
    std::vector<ScreenRect> m_marked;  // the boxes of earlier scans' marks
};

}  // namespace monitor::win
