/*
 * Answers the platform questions for Linux, where the sources are X11, the desktop portal and
 * auto. The choice itself is left to chooseCapture, fed here with the session's environment.
 */
#include "app/capture_platform.h"

namespace monitor {

QString captureHelp() {
    return QStringLiteral(
        "Where AUTO reads the screen: x11, portal (the desktop's screen-share portal and "
        "PipeWire, for Wayland desktops) or auto (default: portal when WAYLAND_DISPLAY is set "
        "or XDG_SESSION_TYPE is wayland, else x11).");
}

QString captureNamesHere() {
    return QStringLiteral("x11, portal or auto");
}

QString captureNotHere(CaptureSource source) {
    // Auto passes as well as X11 and Portal, since it ends in one of those two.
    if (source != CaptureSource::Gdi && source != CaptureSource::Dxgi) return {};
    return QStringLiteral("capture source '%1' is for Windows (use %2)")
        .arg(captureName(source), captureNamesHere());
}

CaptureChoice captureChoiceHere(CaptureSource asked) {
    // An unset variable arrives as an empty text, which chooseCapture takes as no sign of Wayland.
    return chooseCapture(asked, qEnvironmentVariable("WAYLAND_DISPLAY"),
                         qEnvironmentVariable("XDG_SESSION_TYPE"));
}

QString captureHereText() {
    const CaptureChoice here = captureChoiceHere(CaptureSource::Auto);
    return QStringLiteral("%1, since %2").arg(captureName(here.source), here.reason);
}

CaptureSource monitorListSource() {
    return CaptureSource::X11;
}

QString listOutputsHelp() {
    return QStringLiteral("Lists the monitors of the X screen and exits.");
}

}  // namespace monitor
