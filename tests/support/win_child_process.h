#pragma once

#include <windows.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace monitor::test {

/// A Windows program under test, run as a child process with its output captured (stdout
/// and stderr kept apart, in files, so the child never waits on a full pipe).
class WinChildProcess {
public:
    /// Starts the program at path (a Unix path under Wine, as the build names it) with
    /// arguments; env "NAME=value" entries are added to this process's environment.
    WinChildProcess(const std::string& path, const std::vector<std::string>& arguments,
                    const std::vector<std::string>& env = {});
    ~WinChildProcess();
    WinChildProcess(const WinChildProcess&) = delete;
    WinChildProcess& operator=(const WinChildProcess&) = delete;

    bool started() const { return m_process != nullptr; }
    const std::string& error() const { return m_error; }
    DWORD pid() const { return m_pid; }

    /// Waits for the exit; the exit code, or nullopt while it still runs at the end.
    std::optional<DWORD> waitFor(std::chrono::milliseconds timeout);
    /// The top-level windows of the child, of class className when it is given.
    std::vector<HWND> windows(const wchar_t* className = nullptr) const;
    /// The first such window, waited for up to timeout.
    HWND waitForWindow(const wchar_t* className, std::chrono::milliseconds timeout) const;
    /// Asks each top-level window to close, as taskkill without /f does; the exit code.
    std::optional<DWORD> close(std::chrono::milliseconds timeout);
    /// Ends the child at once.
    void kill();

    /// What the child has written so far.
    std::string out() const;
    std::string err() const;

private:
    HANDLE m_process = nullptr;
    DWORD m_pid = 0;
    std::string m_outPath;
    std::string m_errPath;
    std::optional<DWORD> m_exit;
    std::string m_error;
};

/// The Windows name of a Unix path under Wine: "/tmp/x" is "Z:\tmp\x".
std::string windowsPathOf(const std::string& unixPath);

}  // namespace monitor::test
