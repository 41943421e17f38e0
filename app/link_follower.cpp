/*
 * Passes what a reconnecting link reports on to the light and to the messages. The link's signals
 * drive it while the program runs, and usePort drives it when another port is picked; both end in
 * linkAway with a status to show, or in linkBack. It owns neither link nor light, so both must
 * outlive it.
 */
#include "app/link_follower.h"

#include "app/failure_report.h"
#include "app/light_control.h"
#include "link/port_identity.h"
#include "link/reconnecting_link.h"

namespace monitor {

LinkFollower::LinkFollower(ReconnectingLink& link, LightControl& light)
    : m_link(link), m_light(light) {
    // The signals connected below tell only of later changes, so a link that already waits is
    // reported here.
    if (link.waiting()) {
        const QString waiting = link.waitingText();
        reportWarning(
            QStringLiteral("%1 (%2)").arg(waiting, QString::fromStdString(link.errorString())));
        light.linkAway(waiting);
    }
    connect(&link, &ReconnectingLink::disconnected, this, [&light, &link](const QString& reason) {
        const QString waiting = link.waitingText();
        reportWarning(QStringLiteral("%1 (%2)").arg(waiting, reason));
        light.linkAway(waiting);
    });
    connect(&link, &ReconnectingLink::refused, this, [&light, &link](const QString& reason) {
        reportWarning(reason + QStringLiteral("; still waiting"));
        light.linkAway(link.waitingText() + QStringLiteral("; ") + reason);
    });
    // A controller waited for from the start is connected, not back, when it first comes.
    connect(&link, &ReconnectingLink::reconnected, this,
            [&light, connectedBefore = !link.waiting()](const QString& path) mutable {
                reportNote(QString::fromLatin1(connectedBefore ? "LED controller back on %1"
                                                               : "LED controller connected on %1")
                               .arg(path));
                connectedBefore = true;
                light.linkBack();
            });
}

QString LinkFollower::portPath() const {
    return m_link.portPath();
}

void LinkFollower::usePort(const QString& path) {
    // Away for the moment of the change, so that coming back sends what the mode sends.
    m_light.linkAway(QStringLiteral("connecting to %1").arg(path));
    // The identity is taken once, now, and kept in the locator, so a later search looks for the
    // device that was picked.
    if (m_link.usePort(path, [identity = identityOf(path)] { return locatePort(identity); })) {
        reportNote(QStringLiteral("LED controller on %1").arg(m_link.portPath()));
        m_light.linkBack();
        return;
    }
    // The light is already away, so the second linkAway only replaces the "connecting" status.
    const QString waiting = m_link.waitingText();
    reportWarning(
        QStringLiteral("%1 (%2)").arg(waiting, QString::fromStdString(m_link.errorString())));
    m_light.linkAway(waiting);
}

}  // namespace monitor
