/*
 * Pairs the geometry and the capture of one screen system behind ScreenSource, and
 * makeScreenSource picks the pair. The X11 source builds both at once from the same display name.
 * The portal source makes its capture on demand and has it pass the stream's size on to its
 * geometry.
 */
#include "app/screen_source.h"

#include "sampling/portal/portal_geometry.h"
#include "sampling/portal/portal_screen_capture.h"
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
    ScreenCapture& capture() override {
        if (!m_capture) {
            PortalScreenCapture::Options options;
            options.maxFramerate = m_frameRate;
            m_capture = std::make_unique<PortalScreenCapture>(options);
            // The handler keeps a pointer to this source, so the source must stay at its address
            // for as long as the capture lives.
            m_capture->setStreamSizeHandler(
                [this](int32_t width, int32_t height) { m_geometry.tellSize(width, height); });
        }
        return *m_capture;
    }
    // Null until capture() has been called, so a caller asking earlier would find no demand to
    // report to.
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
    // Members are destroyed in reverse order, so the capture goes first and its handler cannot
    // reach a destroyed geometry.
    std::unique_ptr<PortalScreenCapture> m_capture;  // after the geometry it tells
};

}  // namespace

std::unique_ptr<ScreenSource> makeScreenSource(CaptureSource kind,
                                               const ScreenSourceOptions& options) {
    // Only whether an output was named is passed on, for the warning. Every kind other than Portal
    // gets the X11 source.
    if (kind == CaptureSource::Portal)
        return std::make_unique<PortalSource>(!options.output.isEmpty(), options.frameRate);
    return std::make_unique<X11Source>(options.x11Display);
}

}  // namespace monitor
