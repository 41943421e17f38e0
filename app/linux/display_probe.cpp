#include "app/display_probe.h"

#include <QByteArray>
#include <QStringList>
#include <algorithm>
#include <vector>

#include "sampling/wayland/wayland_display.h"
#include "sampling/x11/x11_display.h"

namespace monitor {

namespace {

/// The platforms Qt tries, in its order: -platform, else $QT_QPA_PLATFORM (each may be a list
/// such as "wayland;xcb"), else Wayland in a Wayland session and the X display in any case.
QStringList platformsToTry(const CommandLine& options) {
    QString asked = options.qtPlatform;
    if (asked.isEmpty()) asked = qEnvironmentVariable("QT_QPA_PLATFORM");
    if (!asked.isEmpty()) return asked.split(u';', Qt::SkipEmptyParts);
    QStringList platforms;
    if (qEnvironmentVariableIsSet("WAYLAND_DISPLAY") || qgetenv("XDG_SESSION_TYPE") == "wayland")
        platforms << QStringLiteral("wayland");
    platforms << QStringLiteral("xcb");
    return platforms;
}

}  // namespace

std::string displayProblem(const CommandLine& options) {
    std::vector<std::string> reasons;
    for (const QString& platform : platformsToTry(options)) {
        // A platform's own arguments follow a colon (xcb:foo=bar).
        const QString name = platform.section(u':', 0, 0);
        std::string reason;
        if (name == QLatin1String("xcb"))
            reason = probeX11Display(options.qtDisplay.toStdString());
        else if (name.startsWith(QLatin1String("wayland")))
            reason = probeWaylandDisplay();
        else
            return {};
        if (reason.empty()) return {};
        if (std::find(reasons.begin(), reasons.end(), reason) == reasons.end())
            reasons.push_back(reason);
    }
    std::string said;
    for (const std::string& reason : reasons) said += (said.empty() ? "" : "; ") + reason;
    return said;
}

}  // namespace monitor
