#pragma once

#include <QObject>
#include <QString>

namespace monitor {

class LightControl;
class ReconnectingLink;

/// Shows the light what a link that outlives its device does: away while it waits, back when
/// the device is open again, each said on stderr as well. A device not there since the start
/// is said once and waited for in the same way.
class LinkFollower final : public QObject {
    Q_OBJECT
public:
    LinkFollower(ReconnectingLink& link, LightControl& light);

    /// The light moves to the device at path (picked in the tray), or waits for it there.
    void usePort(const QString& path);
    /// The port in use or waited for; empty while none has been found.
    QString portPath() const;

private:
    ReconnectingLink& m_link;
    LightControl& m_light;
};

}  // namespace monitor
