#pragma once

#include <QDBusConnection>
#include <QString>

namespace monitor {

struct CommandLine;

/// How this start stands with the one instance on the session bus.
struct InstanceClaim {
    enum class State {
        Owned,  // this start owns the name: it is the instance, to be driven from outside
        Taken,  // another instance runs: this start hands its request over and ends
        NoBus,  // no session bus: the program runs on its own, as without the service
    };
    State state = State::NoBus;
    QString reason;  // for NoBus, why
};

/// Tries to own the well-known name, once; needs no application object.
InstanceClaim claimInstance();
/// The connection the name was claimed on.
QDBusConnection instanceBus();

/// A second start: hands its request to the running instance (--mode: SetMode;
/// --max-brightness: SetMaxBrightness; otherwise Show) and gives the exit status.
int handOffToRunning(const CommandLine& options);
/// --status: the running instance's mode, port, link and capture on stdout; 1 with a plain
/// message when none runs.
int printRunningStatus();
/// --quit: the running instance's normal shut-down, waited for; 1 when none runs.
int quitRunning();

}  // namespace monitor
