/*
 * Answers the platform questions for Windows, where the sources are GDI, DXGI Desktop Duplication
 * and auto. The texts are fixed and no session variable is read, because whether Desktop
 * Duplication works shows only when it is tried.
 */
#include "app/capture_platform.h"

namespace monitor {

QString captureHelp() {
    return QStringLiteral(
        "Where AUTO reads the screen: gdi (the desktop's device context), dxgi (DXGI Desktop "
        "Duplication, falling back to gdi where it cannot be used) or auto (default: dxgi "
        "where Desktop Duplication works, else gdi, without a warning).");
}

QString captureNamesHere() {
    return QStringLiteral("gdi, dxgi or auto");
}

QString captureNotHere(CaptureSource source) {
    // X11 and the desktop portal are the ways of Linux desktops: Windows has one desktop.
    if (source != CaptureSource::X11 && source != CaptureSource::Portal) return {};
    return QStringLiteral("capture source '%1' is for Linux desktops (use %2)")
        .arg(captureName(source), captureNamesHere());
}

// Auto stays Auto in the result instead of becoming a concrete source, so whoever receives the
// choice must be ready for it.
CaptureChoice captureChoiceHere(CaptureSource asked) {
    switch (asked) {
        case CaptureSource::Gdi:
            return {CaptureSource::Gdi, QStringLiteral("asked for with --capture gdi")};
        case CaptureSource::Dxgi:
            return {CaptureSource::Dxgi, QStringLiteral("asked for with --capture dxgi")};
        // X11 and Portal would land here too, but parseCommandLine has turned them away through
        // captureNotHere.
        default:
            return {CaptureSource::Auto,
                    QStringLiteral("DXGI Desktop Duplication is tried first, and gdi reads "
                                   "where it cannot be used")};
    }
}

QString captureHereText() {
    return QStringLiteral("dxgi where DXGI Desktop Duplication can be used, else gdi");
}

CaptureSource monitorListSource() {
    return CaptureSource::Gdi;
}

QString listOutputsHelp() {
    return QStringLiteral("Lists the monitors of the desktop and exits.");
}

}  // namespace monitor
