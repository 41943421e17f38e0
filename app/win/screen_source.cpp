#include "app/capture_platform.h"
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
    WinSource(bool gdi, const ScreenSourceOptions& options)
        : m_gdi(gdi),
          m_sayFallback(options.asked),
          m_frameRateAsked(options.frameRate != ScreenSourceOptions{}.frameRate) {}

    ScreenGeometry& geometry() override { return m_geometry; }
    ScreenCapture& capture() override {
        if (!m_capture) {
            if (m_gdi)
                m_capture = std::make_unique<win::GdiScreenCapture>();
            else
                // auto tries duplication quietly: GDI is as right, only slower.
                m_capture = std::make_unique<win::DxgiScreenCapture>(
                    win::DxgiScreenCapture::Options{m_sayFallback});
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
    bool m_gdi;
    bool m_sayFallback;
    bool m_frameRateAsked;
    win::WinGeometry m_geometry;
    std::unique_ptr<ScreenCapture> m_capture;
};

std::unique_ptr<ScreenSource> makeGdi(const ScreenSourceOptions& options) {
    return std::make_unique<WinSource>(true, options);
}

std::unique_ptr<ScreenSource> makeDxgi(const ScreenSourceOptions& options) {
    return std::make_unique<WinSource>(false, options);
}

// Auto takes duplication, which turns to GDI by itself where it cannot be used.
QString dxgiFirst() {
    return QStringLiteral(" where DXGI Desktop Duplication can be used, else gdi");
}

}  // namespace

const CapturePlatform& capturePlatform() {
    // X11, the desktop portal and screen copy are the ways of Linux desktops: Windows has one
    // desktop.
    static const CapturePlatform table{
        {
            {"gdi", "the desktop's device context", makeGdi, "the desktop", 0, nullptr},
            {"dxgi", "DXGI Desktop Duplication, falling back to gdi where it cannot be used",
             makeDxgi, nullptr, 1, dxgiFirst},
        },
        "dxgi where Desktop Duplication works, else gdi, without a warning",
        {"x11", "portal", "wlr"},
        "Linux desktops",
    };
    return table;
}

}  // namespace monitor
