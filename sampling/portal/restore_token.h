#pragma once

#include <cstddef>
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

    /// Tokens are one short line; a file longer than this is not one.
    static constexpr size_t kMaxTokenFile = 4096;

    /// The stored token, empty when there is none or it cannot be read. A file that cannot
    /// hold a token (a link, not a regular file, larger than kMaxTokenFile, not one line of
    /// visible text) is left aside unread past the bound, and loadProblem() says why.
    std::string load();
    /// Why the last load() left the file aside; empty when it read a token or found none.
    const std::string& loadProblem() const { return m_loadProblem; }
    /// Replaces the stored token (atomically, mode 0600), never writing through a link.
    /// False, with errorString(), when the file cannot be written, or when its folder
    /// belongs to another user or can be written by others: nothing is stored there.
    bool store(const std::string& token);
    const std::string& path() const { return m_path; }
    const std::string& errorString() const { return m_error; }

    /// $XDG_STATE_HOME/monitor/screencast-token, or ~/.local/state/monitor/screencast-token.
    static std::string defaultPath();

private:
    std::string m_path;
    std::string m_error;
    std::string m_loadProblem;
};

}  // namespace monitor
