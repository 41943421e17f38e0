/*
 * Joins a screen geometry and a screen capture into one source for each of three ways to read the
 * screen: X11, the desktop portal and the compositor's own screen copy. The table from
 * capturePlatform() ties each name to the factory that builds its source and to a function that
 * words why it would be picked. Those functions build on each other: the screen copy one first
 * needs the Wayland one to find a reason, and the X11 one stands for what is left.
 */
#include "app/screen_source.h"

#include "app/capture_platform.h"
#include "sampling/portal/portal_geometry.h"
#include "sampling/portal/portal_screen_capture.h"
#include "sampling/wlr/wlr_connection.h"
#include "sampling/wlr/wlr_geometry.h"
#include "sampling/wlr/wlr_screen_capture.h"
#include "sampling/x11/x11_geometry.h"
#include "sampling/x11/x11_screen_capture.h"

namespace monitor {

namespace {

class X11Source final : public ScreenSource {
public:
    // Read from the display the window is on, which -display may name without DISPLAY.
    explicit X11Source(const std::string& display) : m_geometry(display), m_capture(display) {}

    ScreenGeometry& geometry() override { return m_geometry; }
    ScreenCapture& capture() override { return m_capture; }

private:
    X11Geometry m_geometry;
    X11ScreenCapture m_capture;  // connects at acquire(), not here
};

class PortalSource final : public ScreenSource {
public:
    PortalSource(bool outputNamed, int frameRate)
        : m_outputNamed(outputNamed), m_frameRate(frameRate) {}

    ScreenGeometry& geometry() override { return m_geometry; }
    // Builds the capture on the first call and hands out the same one afterwards. The stream's
    // size is known only once it reports it, so the handler passes it on to m_geometry; it holds
    // this, so the source must outlive the capture.
    ScreenCapture& capture() override {
        if (!m_capture) {
            PortalScreenCapture::Options options;
            options.maxFramerate = m_frameRate;
            m_capture = std::make_unique<PortalScreenCapture>(options);
            m_capture->setStreamSizeHandler(
                [this](int32_t width, int32_t height) { m_geometry.tellSize(width, height); });
        }
        return *m_capture;
    }
    // Null until capture() has run once, since the object is made there.
    ReadingDemand* readingDemand() override { return m_capture.get(); }
    QStringList warnings() const override {
        if (!m_outputNamed) return {};
        return {
            QStringLiteral("--output is left aside: on the desktop portal the monitor is "
                           "chosen in the desktop's share dialog")};
    }

private:
    bool m_outputNamed;
    int m_frameRate;
    PortalGeometry m_geometry;
    // Members are destroyed in reverse order, so the capture and its handler are gone before
    // m_geometry.
    std::unique_ptr<PortalScreenCapture> m_capture;  // after the geometry it tells
};

class WlrSource final : public ScreenSource {
public:
    ScreenGeometry& geometry() override { return m_geometry; }
    ScreenCapture& capture() override { return m_capture; }

private:
    WlrGeometry m_geometry;
    WlrScreenCapture m_capture;  // connects at acquire(), not here
};

std::unique_ptr<ScreenSource> makeX11(const ScreenSourceOptions& options) {
    return std::make_unique<X11Source>(options.x11Display);
}

// Only whether an output was named is passed on, for the warning; the name itself is not used.
std::unique_ptr<ScreenSource> makePortal(const ScreenSourceOptions& options) {
    return std::make_unique<PortalSource>(!options.output.isEmpty(), options.frameRate);
}

std::unique_ptr<ScreenSource> makeWlr(const ScreenSourceOptions&) {
    return std::make_unique<WlrSource>();
}

// Under Wayland an X11 client sees only the XWayland root, black for native windows.
QString portalInWayland() {
    // A variable that is set but empty does not count here, and XDG_SESSION_TYPE then decides.
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return QStringLiteral(", since WAYLAND_DISPLAY is set (a Wayland session)");
    if (qEnvironmentVariable("XDG_SESSION_TYPE")
            .compare(QLatin1String("wayland"), Qt::CaseInsensitive) == 0)
        return QStringLiteral(", since XDG_SESSION_TYPE is wayland");
    return {};
}

// The compositor's own screen copy needs no dialog and no portal: taken wherever it is
// offered. Asked once a run, since asking connects to the compositor.
QString screenCopyOffered() {
    static const QString because = [] {
        // The session check comes first, so that outside Wayland no compositor is asked.
        if (portalInWayland().isEmpty() || wlr::screenCopyMissing()) return QString();
        // With only XDG_SESSION_TYPE=wayland to go by, the message names wayland-0.
        const QString display =
            qEnvironmentVariable("WAYLAND_DISPLAY", QStringLiteral("wayland-0"));
        return QStringLiteral(", since the Wayland compositor at %1 offers screen copy")
            .arg(display);
    }();
    return because;
}

// Checks nothing and always gives a reason, so its words hold only after the other two came back
// empty.
QString x11Otherwise() {
    return QStringLiteral(
        ", since neither WAYLAND_DISPLAY nor XDG_SESSION_TYPE=wayland says Wayland");
}

}  // namespace

const CapturePlatform& capturePlatform() {
    static const CapturePlatform table{
        {
            {"x11", "", makeX11, "the X screen", 3, x11Otherwise},
            {"portal", "the desktop's screen-share portal and PipeWire, for Wayland desktops",
             makePortal, nullptr, 2, portalInWayland},
            {"wlr", "the compositor's own screen copy, for sway and other wlroots desktops",
             makeWlr, "the Wayland compositor", 1, screenCopyOffered},
        },
        "wlr when the Wayland compositor offers screen copy, else portal when WAYLAND_DISPLAY "
        "is set or XDG_SESSION_TYPE is wayland, else x11",
        {"gdi", "dxgi"},
        "Windows",
    };
    return table;
}

}  // namespace monitor
