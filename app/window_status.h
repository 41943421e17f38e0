#pragma once

#include <QString>
#include <optional>

namespace monitor {

/// The one status the window shows, in its title and the tray's tooltip: the link's while it
/// is away, else the capture's, else the session's. While the link is away nothing is sent in
/// any mode, so what AUTO would do with the screen matters only once it is back; what of the
/// session is not followed matters least, as the light goes on as its mode says.
class WindowStatus {
public:
    /// Each returns whether the status shown changed. The link's is there from linkAway to
    /// linkBack; the capture's is there while it is not empty.
    bool linkAway(const QString& status) {
        return set([&] { m_link = status; });
    }
    bool linkBack() {
        return set([&] { m_link.reset(); });
    }
    bool setCapture(const QString& status) {
        return set([&] { m_capture = status; });
    }
    bool setSession(const QString& status) {
        return set([&] { m_session = status; });
    }

    /// The capture's own status, shown or not; empty when the screen can be read.
    const QString& capture() const { return m_capture; }
    /// The status shown; empty when all is well.
    const QString& shown() const {
        if (m_link) return *m_link;
        return m_capture.isEmpty() ? m_session : m_capture;
    }
    /// The window's title with the status: "Monitor (status)", or the caption alone.
    QString title(const QString& caption) const {
        return shown().isEmpty() ? caption : QStringLiteral("%1 (%2)").arg(caption, shown());
    }

private:
    template <typename Change>
    bool set(Change change) {
        const QString before = shown();
        change();
        return shown() != before;
    }

    std::optional<QString> m_link;
    QString m_capture;
    QString m_session;
};

}  // namespace monitor
