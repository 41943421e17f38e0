#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sampling/screen_capture.h"
#include "sampling/warning_queue.h"
#include "sampling/win/gdi_objects.h"
#include "sampling/win/grid_cache.h"

namespace monitor::win {

/// The Windows desktop through GDI: the device context of the whole desktop, coordinates of
/// the virtual screen. A scan costs one BitBlt of its grid's rectangle into a DIB section
/// (a few, in bands of rows, for a wide one), whose pixels are then read in memory; reads off the
/// grid are GetPixel calls, marks SetPixel calls on the desktop's context. A renewal takes a new
/// context and gives the previous one back; the DIB section is ours and stays. The monitors'
/// rectangles are taken with each context, not at every scan: under Wine each system metric costs a
/// round trip to the server.
class GdiScreenCapture final : public ScreenCapture {
public:
    /// What the capture has done, for tests and benchmarks.
    struct Counters {
        uint64_t fetches = 0;     // scans fetched from the screen
        uint64_t blits = 0;       // BitBlt calls, a few per fetch at most
        uint64_t pixelReads = 0;  // GetPixel calls
        uint64_t marks = 0;       // SetPixel calls
        uint64_t contexts = 0;    // desktop contexts taken
    };

    GdiScreenCapture();
    ~GdiScreenCapture() override;
    GdiScreenCapture(const GdiScreenCapture&) = delete;
    GdiScreenCapture& operator=(const GdiScreenCapture&) = delete;

    bool acquire() override;
    void renew() override;
    void release() override;
    void beginScan(const ScanGrid& grid) override;
    PixelColour readPixel(int32_t x, int32_t y) override;
    RowSpan rowSpan(int32_t x1, int32_t x2, int32_t xStep, int32_t y) override;
    void paintBlack(int32_t x, int32_t y) override;
    std::string errorString() const override { return m_error; }
    std::string takeWarning() override { return m_warnings.take(); }
    std::string readProblem() const override { return m_problem; }

    /// Whether a desktop context is held.
    bool holdsContext() const { return static_cast<bool>(m_dc); }
    const Counters& counters() const { return m_counters; }

private:
    /// The virtual screen and its monitors, asked of the system now.
    void updateGeometry();
    /// Copies the cache's rectangle of the screen into the DIB section; false when it could
    /// not be copied, with the reason in m_error.
    bool blit(const ScreenRect& box);
    enum class Trouble { None, NoContext, BlitFailed };
    /// The screen cannot be read for trouble (m_error says why): shown until it is over.
    void cannotRead(Trouble trouble, bool warn);
    /// The screen can be read again: the problem, if any, is over.
    void readable();

    ScreenDc m_dc;
    DibSection m_dib;
    GridCache m_cache;
    ScreenRect m_virtual;
    std::vector<ScreenRect> m_monitors;
    Counters m_counters;
    std::string m_error;
    WarningQueue m_warnings;
    std::string m_problem;  // why the screen cannot be read now; empty: it can
    Trouble m_trouble = Trouble::None;
    uint64_t m_epoch = 0;  // bumped to end the row spans handed out
};

}  // namespace monitor::win
