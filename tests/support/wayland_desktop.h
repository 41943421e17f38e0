#pragma once

#include <sys/types.h>

#include <QObject>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sampling/portal/pipewire_stream.h"
#include "tests/support/child_process.h"

namespace monitor::test {

/// A private headless GNOME desktop for one test process: its own runtime folder and
/// session bus, PipeWire with WirePlumber, mutter on a virtual monitor (software rendering,
/// no GPU) and, unless left out, the desktop portal with its GNOME back end. The test process
/// itself joins that session (its environment is set), so QtDBus and PipeWire reach it.
///
/// The stack is a user's session, not root's: a test run as root (as in CI) first becomes
/// the unprivileged user monitor-test (dropPrivileges).
class WaylandDesktop {
public:
    struct Options {
        int width = 1280;
        int height = 720;
        bool portal = true;   // false: no desktop portal on the bus, nor any to activate
        bool desktop = true;  // false: the session bus alone, nothing to activate on it
    };

    explicit WaylandDesktop(const Options& options);
    WaylandDesktop() : WaylandDesktop(Options{}) {}
    ~WaylandDesktop();
    WaylandDesktop(const WaylandDesktop&) = delete;
    WaylandDesktop& operator=(const WaylandDesktop&) = delete;

    bool ok() const { return m_error.empty(); }
    /// What failed to start, with the tail of its log.
    const std::string& error() const { return m_error; }
    const std::string& runtimeDir() const { return m_runtime; }
    /// Where the program keeps its restore token in this session.
    std::string tokenPath() const;
    /// The environment for a program of this session (a Qt one opens its window on Wayland).
    std::vector<std::string> environment() const;
    /// Ends PipeWire and WirePlumber, as a crash or an update would: every screen stream
    /// ends with them.
    void stopMedia();
    /// Starts them again after stopMedia().
    bool startMedia();
    /// The process of one running part ("mutter", ...), or 0.
    pid_t pidOf(const std::string& part) const;
    /// The log of one part ("mutter", "portal", ...), for failure messages.
    std::string log(const std::string& part) const;

    /// The first program of the stack that is not installed, or empty when all are.
    static std::string missingPart();
    /// As root, becomes monitor-test (created when missing); false with error when that fails.
    static bool dropPrivileges(std::string& error);

private:
    void spawn(const std::string& part, std::vector<std::string> argv);
    void stop(const std::string& part);
    bool startPortal();
    bool waitForName(const std::string& name, std::chrono::milliseconds timeout);
    void fail(const std::string& part, const std::string& what);

    Options m_options;
    std::string m_runtime;
    std::string m_error;
    struct Child {
        std::string part;
        std::unique_ptr<ChildProcess> process;  // null once stopped
    };
    std::vector<Child> m_children;
};

/// The last bytes of a log file, for a failure's message.
std::string logTail(const std::string& path, size_t bytes = 1500);

/// Runs the event loop until done() or the timeout; returns done().
bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

/// mutter's own remote-desktop session on the virtual monitor: the pointer and keyboard of
/// a person in front of it, and a stream of what the monitor shows, for the tests to see and
/// press the desktop's dialogs.
class DesktopHands {
public:
    DesktopHands();
    ~DesktopHands();
    DesktopHands(const DesktopHands&) = delete;
    DesktopHands& operator=(const DesktopHands&) = delete;

    bool ok() const { return m_error.empty(); }
    const std::string& error() const { return m_error; }
    /// Moves the pointer to (x, y) and clicks the left button.
    void click(double x, double y);
    /// Presses and releases one key, by X keysym.
    void key(uint32_t keysym);
    /// The screen as mutter streams it; invalid until the first frame.
    const PipeWireStream::Frame& screen() const { return m_view.frame(); }
    /// Waits for a frame on which test(frame) holds.
    bool waitForScreen(const std::function<bool(const PipeWireStream::Frame&)>& test,
                       std::chrono::milliseconds timeout);
    /// The current screen as a PNG file, for looking at a failure.
    bool saveScreen(const std::string& path) const;

    class Signals;

private:
    std::string m_error;
    std::string m_remoteSession;
    std::string m_castStream;
    std::unique_ptr<Signals> m_signals;
    PipeWireStream m_view;
};

}  // namespace monitor::test
