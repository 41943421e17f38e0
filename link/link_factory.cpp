/*
 * Turns the options into one of two links: a plain serial line, or a reconnecting link given a way
 * to find its device again.
 */
#include "link/link_factory.h"

#include "link/port_choice.h"
#include "link/port_identity.h"
#include "link/reconnecting_link.h"
#include "link/serial_line.h"

namespace monitor {

MadeLink makeFrameLink(const LinkOptions& options) {
    if (!options.outlivesDevice) {
        std::unique_ptr<SerialLine> line = makeSerialLine(options.path);
        // Read before the move below, which leaves line null.
        const QString path = line->portPath();
        return {std::move(line), nullptr, path};
    }
    ReconnectingLink::Locate locate;
    if (options.path.isEmpty()) {
        // None found at start: the one that comes, by the rule of the start.
        locate = [] { return choosePort({}, {}, listSerialDevices()).path; };
    } else if (options.foundByLooking) {
        // The identity is taken now, not when the device is lost, so an adapter that left as
        // ttyUSB0 can be found again as ttyUSB1.
        locate = [identity = identityOf(options.path)] { return locatePort(identity); };
    }
    auto link = std::make_unique<ReconnectingLink>(options.path, std::move(locate));
    if (options.mayWait) link->setWaitPolicy(options.mayWait);
    link->setWaitAtStart(options.waitAtStart);
    ReconnectingLink* const reconnecting = link.get();
    const QString path = link->portPath();
    return {std::move(link), reconnecting, path};
}

}  // namespace monitor
