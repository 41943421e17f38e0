#pragma once

#include <QObject>

namespace monitor {

class LightControl;
class ReconnectingLink;

/// Shows the light what a link that outlives its device does: away while it waits, back when
/// the device is open again, each said on stderr as well.
class LinkFollower final : public QObject {
    Q_OBJECT
public:
    LinkFollower(ReconnectingLink& link, LightControl& light);
};

}  // namespace monitor
