#include <QObject>
#include <cstdio>

#include "app/command_line.h"
#include "app/instance.h"

namespace monitor {

// The one instance per session is driven over the D-Bus session bus, which Windows has not:
// each start runs on its own there, and what would reach the running one says so.

namespace {

constexpr const char* kNoWayIn =
    "driving the running Monitor from outside goes over D-Bus, which Windows has not";

int sayNoWayIn(const char* option) {
    std::fprintf(stderr, "monitor: %s: %s\n", option, kNoWayIn);
    std::fflush(stderr);
    return 2;
}

}  // namespace

InstanceClaim claimInstance() {
    return {InstanceClaim::State::NoBus, QString::fromLatin1(kNoWayIn)};
}

int handOffToRunning(const CommandLine&) {
    return sayNoWayIn("a second start");  // never reached: no claim is ever taken
}

int printRunningStatus() {
    return sayNoWayIn("--status");
}

int quitRunning() {
    return sayNoWayIn("--quit");
}

std::unique_ptr<InstanceEndpoint> publishInstance(InstanceActions,
                                                  std::function<void(const QString&)>,
                                                  QString* error) {
    if (error != nullptr) *error = QString::fromLatin1(kNoWayIn);
    return nullptr;
}

std::unique_ptr<QObject> offerFailedStart(const QString&, std::function<void()>) {
    return nullptr;  // every start is on its own: there is nothing to take over
}

}  // namespace monitor
