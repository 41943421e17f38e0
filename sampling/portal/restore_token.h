#pragma once

#include <string>

namespace monitor {

/// The screen-share permission the desktop portal hands back, kept between runs so that
/// later starts need no dialog: the one thing the program stores. It lives in
/// $XDG_STATE_HOME/monitor/ (else ~/.local/state/monitor/), readable by its owner only, in a
/// folder no one else can write to.
class RestoreToken {
public:
    /// path empty: the usual place under the state folder.
    explicit RestoreToken(std::string path = {});

    /// The stored token, empty when there is none or it cannot be read.
    std::string load() const;
    /// Replaces the stored token (atomically, mode 0600), never writing through a link.
    /// False, with errorString(), when the file cannot be written, or when its folder
    /// belongs to another user or can be written by others: nothing is stored there.
    bool store(const std::string& token);
    const std::string& path() const { return m_path; }
    const std::string& errorString() const { return m_error; }

    /// $XDG_STATE_HOME/monitor/screencast-token, or ~/.local/state/monitor/screencast-token.
    static std::string defaultPath();

private:
    /// Why the open folder (named name) is no place for the token; empty when it is ours alone.
    static std::string unsafeFolder(int folder, const std::string& name);

    std::string m_path;
    std::string m_error;
};

}  // namespace monitor
