#pragma once

#include <string>

namespace monitor {

/// The screen-share permission the desktop portal hands back, kept between runs so that
/// later starts need no dialog: the one thing the program stores. It lives in
/// $XDG_STATE_HOME/monitor/ (else ~/.local/state/monitor/), readable by its owner only.
class RestoreToken {
public:
    /// path empty: the usual place under the state folder.
    explicit RestoreToken(std::string path = {});

    /// The stored token, empty when there is none or it cannot be read.
    std::string load() const;
    /// Replaces the stored token (atomically, mode 0600). False, with errorString(), when the
    /// file cannot be written.
    bool store(const std::string& token);
    const std::string& path() const { return m_path; }
    const std::string& errorString() const { return m_error; }

    /// $XDG_STATE_HOME/monitor/screencast-token, or ~/.local/state/monitor/screencast-token.
    static std::string defaultPath();

private:
    std::string m_path;
    std::string m_error;
};

}  // namespace monitor
