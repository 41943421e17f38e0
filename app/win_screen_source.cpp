#include "app/screen_source.h"
#include "sampling/win/dxgi_screen_capture.h"
#include "sampling/win/gdi_screen_capture.h"
#include "sampling/win/win_geometry.h"

namespace monitor {

namespace {

/// The desktop's monitors with one of its two captures: GDI, or DXGI Desktop Duplication
/// falling back to it.
class WinSource final : public ScreenSource {
public:
    WinSource(CaptureSource kind, bool frameRateAsked)
        : m_kind(kind), m_frameRateAsked(frameRateAsked) {}

    ScreenGeometry& geometry() override { return m_geometry; }
    ScreenCapture& capture() override {
        if (!m_capture) {
            if (m_kind == CaptureSource::Gdi)
                m_capture = std::make_unique<win::GdiScreenCapture>();
            else
                // auto tries duplication quietly: GDI is as right, only slower.
                m_capture = std::make_unique<win::DxgiScreenCapture>(
                    win::DxgiScreenCapture::Options{m_kind == CaptureSource::Dxgi});
        }
        return *m_capture;
    }
    QStringList warnings() const override {
        if (!m_frameRateAsked) return {};
        return {QStringLiteral(
            "--frame-rate is left aside: it is asked of the desktop portal's stream on Linux, "
            "and Windows reads its desktop at every tick")};
    }

private:
    CaptureSource m_kind;
    bool m_frameRateAsked;
    win::WinGeometry m_geometry;
    std::unique_ptr<ScreenCapture> m_capture;
};

}  // namespace

// The sources of Linux desktops are refused by the command line before this is reached.
std::unique_ptr<ScreenSource> makeScreenSource(CaptureSource kind,
                                               const ScreenSourceOptions& options) {
    return std::make_unique<WinSource>(kind, options.frameRate != ScreenSourceOptions{}.frameRate);
}

}  // namespace monitor
