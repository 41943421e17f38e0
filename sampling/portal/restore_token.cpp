/*
 * Keeps one line of text in a file between runs: the path is fixed at construction, load() reads
 * and checks the text, and store() replaces it, each leaving its problem in its own member.
 */
#include "sampling/portal/restore_token.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>

#include "base/own_file.h"

namespace monitor {

namespace {

std::string homeFolder() {
    const char* home = std::getenv("HOME");
    // An empty HOME counts as unset. If the password entry gives no folder either, the result is
    // empty and defaultPath() starts at "/.local/state".
    if (home != nullptr && *home != '\0') return home;
    const passwd* entry = ::getpwuid(::getuid());
    return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
}

}  // namespace

RestoreToken::RestoreToken(std::string path)
    : m_path(path.empty() ? defaultPath() : std::move(path)) {}

std::string RestoreToken::defaultPath() {
    const char* state = std::getenv("XDG_STATE_HOME");
    // The base directory rules ignore a relative path.
    const std::string base =
        state != nullptr && state[0] == '/' ? std::string(state) : homeFolder() + "/.local/state";
    return base + "/monitor/screencast-token";
}

std::string RestoreToken::load() {
    OwnFileRead file = readOwnFile(m_path, kMaxTokenFile);
    m_loadProblem = std::move(file.problem);
    std::string& text = file.content;
    // Strips only the one newline store() adds; "abc\n\n" keeps its second and is refused below.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    // The portal's tokens are UUIDs: visible characters, no blank.
    const bool oneLine =
        std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 0x7F; });
    // Empty text passes the check, so the problem readOwnFile gave, if any, survives.
    if (!oneLine) {
        m_loadProblem = m_path + " is not one line of text";
        return {};
    }
    return text;
}

bool RestoreToken::store(const std::string& token) {
    // An empty result means success and clears an earlier error.
    m_error = replaceOwnFile(m_path, token + "\n");
    return m_error.empty();
}

}  // namespace monitor
