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
    /// that it is followed by what it is rather than by its name.
    std::unique_ptr<FrameLink> makeLink(const QString& path, bool foundByLooking);
    /// Tells the loaded window what the link and the session do, and starts following the
    /// session; what cannot be followed is said on stderr.
    void follow(Form1& form);

private:
    bool m_reconnect;
    bool m_followSession;
    ReconnectingLink* m_link = nullptr;  // owned by the caller of makeLink
    std::unique_ptr<SessionFollower> m_session;
};

}  // namespace monitor
