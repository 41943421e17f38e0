#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sampling/grid_cache.h"
#include "sampling/screen_capture.h"
#include "sampling/win/desktop_duplication.h"
#include "sampling/win/gdi_desktop.h"

namespace monitor::win {

/// The Windows desktop through DXGI Desktop Duplication where it works, GDI where it does
/// not. A scan reads the latest frames the duplication handed out, from memory; marks are
/// painted through GDI, which the next frames show.
///
/// When the duplication cannot start (E_NOTIMPL under Wine, DXGI_ERROR_UNSUPPORTED on some
/// drivers and remote sessions) the capture is GDI's for good. When it breaks mid-run
/// (DXGI_ERROR_ACCESS_LOST on a desktop switch, the secure desktop or a mode change) the
/// scans go on through GDI, and each renewal tries to start the duplication again.
class DxgiScreenCapture final : public ScreenCapture {
public:
    using MakeDuplication = std::function<std::unique_ptr<DesktopDuplication>()>;
    struct Options {
        /// Whether each turn to GDI is said to the user: yes when duplication was asked for,
        /// no when it is only the faster of two ways.
        bool sayFallback = true;
    };

    /// make: where the duplication comes from; empty for the real one.
    explicit DxgiScreenCapture(Options options, MakeDuplication make = {});
    ~DxgiScreenCapture() override;
    DxgiScreenCapture(const DxgiScreenCapture&) = delete;
    DxgiScreenCapture& operator=(const DxgiScreenCapture&) = delete;

    void acquire() override;
    void renew() override;
    void release() override;
    void beginScan(const ScanGrid& grid) override;
    PixelColour readPixel(int32_t x, int32_t y) override;
    RowSpan rowSpan(int32_t x1, int32_t x2, int32_t xStep, int32_t y) override;
    void paintBlack(int32_t x, int32_t y) override;
    void clearMarks() override;

    /// Whether reads come from the duplication now, rather than from GDI.
    bool duplicating() const { return m_duplication != nullptr; }
    /// GDI beneath: the marks, and the reads while not duplicating.
    const GdiDesktop::Counters& gdiCounters() const { return m_gdi.counters(); }

private:
    /// Starts the duplication; GDI reads when it cannot.
    void startDuplication(bool atStart);
    /// Says, if asked to, why GDI reads from now on.
    void fallBack(const DesktopDuplication::Failure& failure);

    Options m_options;
    MakeDuplication m_make;
    GdiDesktop m_gdi;
    std::unique_ptr<DesktopDuplication> m_duplication;
    bool m_retry = false;       // the duplication broke: each renewal tries it again
    bool m_gdiTrouble = false;  // GDI could not read, said through the reports
    GridCache m_cache;
    uint64_t m_epoch = 0;
};

/// Why the screen is read through GDI after the duplication failed; lost: it broke mid-run.
std::string gdiFallbackText(const DesktopDuplication::Failure& failure, bool lost);

}  // namespace monitor::win
