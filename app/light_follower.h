#pragma once

#include <QString>
#include <memory>

#include "engine/ports.h"

namespace monitor {

class Form1;
class ReconnectingLink;
class SessionFollower;

/// What the light follows besides the window, as the options ask: a controller that goes
/// away and comes back (--reconnect) and the session's lock and sleep (--follow-session).
/// Without either it builds the plain serial link and does nothing else.
class LightFollower {
public:
    LightFollower(bool reconnect, bool followSession);
    ~LightFollower();
    LightFollower(const LightFollower&) = delete;
    LightFollower& operator=(const LightFollower&) = delete;

    /// The link to the controller at path; foundByLooking when auto-detection chose it, so
    /// that it is followed by what it is rather than by its name. With --reconnect, path may
    /// be empty (none found): the one USB serial device that comes is taken.
    std::unique_ptr<FrameLink> makeLink(const QString& path, bool foundByLooking);
    /// Tells the loaded window what the link and the session do, and starts following the
    /// session; what cannot be followed is said on stderr. A controller not there since the
    /// start (with --reconnect) is said once and waited for.
    void follow(Form1& form);

    /// Whether another port can be picked while running (--reconnect).
    bool canChangePort() const { return m_reconnect && m_link != nullptr; }
    /// The light moves to the device at path, or waits for it there.
    void usePort(const QString& path);
    /// The port in use or waited for; empty while none has been found.
    QString portPath() const;

private:
    bool m_reconnect;
    bool m_followSession;
    ReconnectingLink* m_link = nullptr;  // owned by the caller of makeLink
    QString m_path;                      // the port of a plain link
    Form1* m_form = nullptr;
    std::unique_ptr<SessionFollower> m_session;
};

}  // namespace monitor
