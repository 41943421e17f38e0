#pragma once

#include <cstdint>

#include "sampling/grid_cache.h"
#include "sampling/screen_capture.h"
#include "sampling/win/gdi_desktop.h"

namespace monitor::win {

/// The Windows desktop through GDI (GdiDesktop): a scan is fetched in one go and read from
/// memory, other points with GetPixel, marks with SetPixel. A renewal takes a new desktop
/// context and gives the previous one back.
class GdiScreenCapture final : public ScreenCapture {
public:
    GdiScreenCapture() = default;
    ~GdiScreenCapture() override;
    GdiScreenCapture(const GdiScreenCapture&) = delete;
    GdiScreenCapture& operator=(const GdiScreenCapture&) = delete;

    void acquire() override;
    void renew() override;
    void release() override;
    void beginScan(const ScanGrid& grid) override;
    PixelColour readPixel(int32_t x, int32_t y) override;
    RowSpan rowSpan(int32_t x1, int32_t x2, int32_t xStep, int32_t y) override;
    void paintBlack(int32_t x, int32_t y) override;
    void clearMarks() override;

    bool holdsContext() const { return m_desktop.holdsContext(); }
    const GdiDesktop::Counters& counters() const { return m_desktop.counters(); }

private:
    enum class Trouble { None, NoContext, BlitFailed };
    void cannotRead(Trouble trouble, const std::string& cause);
    void readable();

    GdiDesktop m_desktop;
    GridCache m_cache;
    Trouble m_trouble = Trouble::None;
    uint64_t m_epoch = 0;  // bumped to end the row spans handed out
};

/// Why a source of Windows has no context for the desktop.
inline constexpr const char* kNoDesktopContext =
    "cannot read the screen: the system gave no device context for the desktop";

}  // namespace monitor::win
