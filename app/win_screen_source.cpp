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
    explicit WinSource(CaptureSource kind) : m_kind(kind) {}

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

private:
    CaptureSource m_kind;
    win::WinGeometry m_geometry;
    std::unique_ptr<ScreenCapture> m_capture;
};

}  // namespace

// The sources of Linux desktops are refused by the command line before this is reached.
std::unique_ptr<ScreenSource> makeScreenSource(CaptureSource kind, const ScreenSourceOptions&) {
    return std::make_unique<WinSource>(kind);
}

}  // namespace monitor
