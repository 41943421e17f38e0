#pragma once

#include <QString>
#include <functional>
#include <memory>

#include "engine/ports.h"

namespace monitor {

class ReconnectingLink;

/// The link to the controller as the options ask for it.
struct LinkOptions {
    QString path;                   // as the serial link takes it
    bool foundByLooking = false;    // auto-detection chose it: followed by what it is, not its name
    bool outlivesDevice = false;    // a lost device is waited for (as mayWait says)
    std::function<bool()> mayWait;  // asked when the line fails; empty: always wait
    // A device not there at the start (or none found, path empty) is waited for as a lost one.
    bool waitAtStart = false;
};

/// The link made, and the same object again when it outlives its device, for whoever shows
/// what it says while it waits.
struct MadeLink {
    std::unique_ptr<FrameLink> link;
    ReconnectingLink* reconnecting = nullptr;
    // The port as the line resolves it ("ttyUSB0" is /dev/ttyUSB0), at the start: given here so
    // that the status and the tray name it alike whichever link it is.
    QString portPath;
};

/// The one place that names the concrete links, a serial line or one that outlives its
/// device, so that another platform's line is a change here alone.
MadeLink makeFrameLink(const LinkOptions& options);

}  // namespace monitor
