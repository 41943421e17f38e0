#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>

class QObject;

namespace monitor {

struct CommandLine;

// One Monitor per light, driven from outside: the key of a running Monitor is its port (the
// path as the serial line resolves it). How a start claims its port's Monitor or hands its
// request over, and what the running one offers. Each platform's way (the D-Bus session bus,
// a named pipe of the user on Windows) is in files of its own that CMake picks.

/// How this start stands with the running Monitors.
struct InstanceClaim {
    enum class State {
        Owned,      // this start is its port's Monitor, to be driven from outside
        Taken,      // its port's Monitor, or for a start naming no port every one, runs: this
                    // start hands its request over and ends
        NoBus,      // it cannot be reached from outside: the program runs on its own
        Unclaimed,  // a start naming no port found none running: it claims its port once chosen
    };
    State state = State::NoBus;
    QString reason;       // for NoBus, why: "no D-Bus session bus (...)"
    QStringList running;  // for Taken: the Monitors the request goes to, as the platform names them
    QStringList ports;    // and the port of each, as messages name them
};

/// Tries to become the Monitor of port, once; needs no application object.
InstanceClaim claimInstance(const QString& port);
/// For a start that names no port: Taken with every running Monitor, or Unclaimed when none
/// runs; needs no application object.
InstanceClaim findRunning();

/// A second start: hands its request to the Monitors of claim (--mode: SetMode;
/// --max-brightness: SetMaxBrightness; otherwise Show), says in one line which of its
/// options are left aside, and gives the exit status.
int handOffToRunning(const CommandLine& options, const InstanceClaim& claim);
/// --status: the mode, port, link and capture of port's Monitor, or of every running one when
/// port is empty, a block each on stdout; 1 with a plain message when none runs.
int printRunningStatus(const QString& port);
/// --quit: the normal shut-down of port's Monitor, or of every running one when port is
/// empty, waited for; 1 when none runs.
int quitRunning(const QString& port);

/// What the running instance shows of itself.
struct InstanceStatus {
    int16_t mode = 0;
    QString port;              // the serial port in use or waited for; empty while none is known
    bool linkWaiting = false;  // the controller is away and waited for
    QString captureSource;     // the capture table's row in use: x11, portal, wlr; gdi, dxgi
    QString captureProblem;    // why the screen cannot be read; empty when it can
    int maxBrightness = 100;   // percent
};

/// What may be asked of the running instance from outside; every request goes through the
/// same actions as the tray menu, so the window, the tray and the outside always agree.
struct InstanceActions {
    std::function<void(int16_t mode)> selectMode;
    std::function<void()> showWindow;
    std::function<void()> quit;
    std::function<void()> identifyStrips;
    std::function<void(int percent)> setMaxBrightness;
    std::function<InstanceStatus()> status;
};

/// The running instance as reached from outside.
class InstanceEndpoint {
public:
    virtual ~InstanceEndpoint() = default;
    /// The status may have changed: what did is announced.
    virtual void statusChanged() = 0;
};

/// Offers the Monitor that claimInstance made this start, with actions; lost is called
/// once, with what happened, if the way in goes away later. Null, with error set, when it
/// cannot be offered.
std::unique_ptr<InstanceEndpoint> publishInstance(InstanceActions actions,
                                                  std::function<void(const QString& what)> lost,
                                                  QString* error);

/// A start that claimed its port and cannot go on, while it shows why: a new start takes it
/// over instead of handing its request to this one, --quit is answered, and the
/// rest is refused with reason. A take-over or a Quit calls end, once. Null when it cannot be
/// offered; it lasts as long as what is returned.
std::unique_ptr<QObject> offerFailedStart(const QString& reason, std::function<void()> end);

}  // namespace monitor
