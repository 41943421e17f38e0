#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace monitor::test {

/// A private headless sway (software rendering, no input devices) for one test process, with
/// its own runtime folder: the wlroots desktop the screen-copy tests read. Its outputs show
/// a picture as their background, pixel for pixel at the outputs' size. The test process
/// reaches it by the socket's full path alone, never through $WAYLAND_DISPLAY.
///
/// sway refuses to run as root: a test run as root first becomes monitor-test
/// (WaylandDesktop::dropPrivileges).
class SwayDesktop {
public:
    /// The colour the background picture has at (x, y), 0x00BBGGRR.
    using Picture = std::function<uint32_t(int x, int y)>;
    struct Output {
        std::string name;  // HEADLESS-1, HEADLESS-2, ... in the order they are made
        int x = 0, y = 0;
        int width = 0, height = 0;
    };
    struct Options {
        /// The first is there from the start; the others are placed so when made.
        std::vector<Output> outputs{{"HEADLESS-1", 0, 0, 640, 360}};
        Picture picture;
    };

    explicit SwayDesktop(const Options& options);
    ~SwayDesktop();
    SwayDesktop(const SwayDesktop&) = delete;
    SwayDesktop& operator=(const SwayDesktop&) = delete;

    bool ok() const { return m_error.empty(); }
    /// What failed to start, with the tail of sway's log.
    const std::string& error() const { return m_error; }
    /// The compositor's socket, a full path.
    const std::string& display() const { return m_display; }
    /// The environment for a Wayland client of this desktop (a Qt one opens its window there).
    std::vector<std::string> environment() const;

    /// Runs one sway command through its IPC ("create_output", "output HEADLESS-2 disable");
    /// false, with error(), when it fails.
    bool command(const std::string& text);
    /// Ends sway, as a crash or a logout would.
    void stop();
    /// sway's process (its background drawer is a child of it), or 0 once stopped.
    pid_t pid() const { return m_sway ? m_sway->pid() : 0; }
    /// sway's log, for failure messages.
    std::string log() const;

    /// The first program that is not installed, or empty when all are.
    static std::string missingPart();

private:
    std::string m_runtime;
    std::string m_display;
    std::string m_ipc;
    std::string m_error;
    std::unique_ptr<ChildProcess> m_sway;
};

}  // namespace monitor::test
