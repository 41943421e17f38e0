#include "app/link_follower.h"

#include "app/failure_report.h"
#include "app/light_control.h"
#include "link/reconnecting_link.h"

namespace monitor {

LinkFollower::LinkFollower(ReconnectingLink& link, LightControl& light) {
    connect(&link, &ReconnectingLink::disconnected, this, [&light, &link](const QString& reason) {
        const QString waiting = link.waitingText();
        reportWarning(QStringLiteral("%1 (%2)").arg(waiting, reason));
        light.linkAway(waiting);
    });
    connect(&link, &ReconnectingLink::refused, this, [&light, &link](const QString& reason) {
        reportWarning(reason + QStringLiteral("; still waiting"));
        light.linkAway(link.waitingText() + QStringLiteral("; ") + reason);
    });
    connect(&link, &ReconnectingLink::reconnected, this, [&light](const QString& path) {
        reportNote(QStringLiteral("LED controller back on %1").arg(path));
        light.linkBack();
    });
}

}  // namespace monitor
