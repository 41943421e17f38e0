/*
 * Chooses between a plain serial link and one that outlives its device, then turns what that link
 * and the session report into calls on the window. makeLink comes first and keeps a pointer to the
 * link it hands out; follow then connects that link's signals to the window. A loss, a refusal or
 * a port change reaches the window as linkAway with a status text, and a device that is open again
 * as linkBack.
 */
#include "app/light_follower.h"

#include <QObject>

#include "app/failure_report.h"
#include "app/form1.h"
#include "app/session_follower.h"
#include "link/port_choice.h"
#include "link/port_identity.h"
#include "link/reconnecting_link.h"
#include "link/serial_link.h"

namespace monitor {

LightFollower::LightFollower(bool reconnect, bool followSession)
    : m_reconnect(reconnect), m_followSession(followSession) {}

LightFollower::~LightFollower() = default;

std::unique_ptr<FrameLink> LightFollower::makeLink(const QString& path, bool foundByLooking) {
    m_path = path;
    // With neither option m_link stays null: follow has no link to connect, usePort returns at
    // once and portPath answers from m_path.
    if (!m_reconnect && !m_followSession) return std::make_unique<SerialLink>(path);
    ReconnectingLink::Locate locate;
    if (path.isEmpty()) {
        // None found at start: the one that comes, by the rule of the start.
        locate = [] { return choosePort({}, {}, listSerialDevices()).path; };
    } else if (foundByLooking) {
        // The identity is read here, while path still names the device, and kept in the lambda, so
        // a later search does not depend on that path. A port that was named rather than found
        // leaves locate empty.
        locate = [identity = identityOf(path)] { return locatePort(identity); };
    }
    auto link = std::make_unique<ReconnectingLink>(path, std::move(locate));
    link->setWaitAtStart(m_reconnect);
    // Following the session alone, a controller is waited for only when sleep or the lock
    // may have reset it; any other loss ends the program as without options.
    if (!m_reconnect) {
        // m_session is read at each call, not now: follow creates it later, and until then the
        // answer is no. The lambda holds this, so the follower must be there whenever the link
        // asks.
        link->setWaitPolicy(
            [this] { return m_session && m_session->darkOrJustResumed(kResumeGrace); });
    }
    // A borrowed pointer: the caller must keep the link alive for as long as follow, usePort or
    // portPath may be called.
    m_link = link.get();
    return link;
}

QString LightFollower::portPath() const {
    return m_link != nullptr ? m_link->portPath() : m_path;
}

void LightFollower::usePort(const QString& path) {
    ReconnectingLink* link = m_link;
    if (link == nullptr || m_form == nullptr || m_form->ending()) return;
    // Away for the moment of the change, so that coming back sends what the mode sends.
    m_form->linkAway(QStringLiteral("connecting to %1").arg(path));
    // The identity is an argument, so it is taken before the link begins to change ports.
    if (link->usePort(path, [identity = identityOf(path)] { return locatePort(identity); })) {
        reportNote(QStringLiteral("LED controller on %1").arg(link->portPath()));
        m_form->linkBack();
        return;
    }
    const QString waiting = link->waitingText();
    reportWarning(
        QStringLiteral("%1 (%2)").arg(waiting, QString::fromStdString(link->errorString())));
    // The window is already away from the call above, so this replaces "connecting to" with what
    // is waited for.
    m_form->linkAway(waiting);
}

void LightFollower::follow(Form1& form) {
    m_form = &form;
    if (ReconnectingLink* link = m_link) {
        // A wait that began before the connections below has no signal left to deliver, so it is
        // read from the link's state.
        if (link->waiting()) {
            const QString waiting = link->waitingText();
            reportWarning(QStringLiteral("%1 (%2)").arg(
                waiting, QString::fromStdString(link->errorString())));
            form.linkAway(waiting);
        }
        // With form as the context, the connection ends when the window is destroyed, and the
        // captured reference is not used after that.
        QObject::connect(link, &ReconnectingLink::disconnected, &form,
                         [&form, link](const QString& reason) {
                             const QString waiting = link->waitingText();
                             reportWarning(QStringLiteral("%1 (%2)").arg(waiting, reason));
                             form.linkAway(waiting);
                         });
        QObject::connect(link, &ReconnectingLink::refused, &form,
                         [&form, link](const QString& reason) {
                             reportWarning(reason + QStringLiteral("; still waiting"));
                             form.linkAway(link->waitingText() + QStringLiteral("; ") + reason);
                         });
        QObject::connect(link, &ReconnectingLink::reconnected, &form, [&form](const QString& path) {
            reportNote(QStringLiteral("LED controller back on %1").arg(path));
            form.linkBack();
        });
    }
    if (!m_followSession) return;
    m_session =
        std::make_unique<SessionFollower>([&form](bool dark) { form.setSessionDark(dark); });
    QObject::connect(
        m_session.get(), &SessionFollower::inhibitorRefused, [](const QString& reason) {
            reportWarning(
                QStringLiteral("sleep cannot wait for the strips to go dark: %1").arg(reason));
        });
    // Started after the connection above, so a refusal signalled during start is reported too.
    for (const QString& warning : m_session->start()) reportWarning(warning);
}

}  // namespace monitor
