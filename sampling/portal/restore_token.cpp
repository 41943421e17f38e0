#include "sampling/portal/restore_token.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "base/unique_fd.h"

namespace monitor {

namespace {

std::string osError(int error) {
    return std::strerror(error);
}

/// Creates every missing folder of path, the new ones 0700.
bool makeFolders(const std::string& path, std::string& error) {
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            error = "cannot create " + part + ": " + osError(errno);
            return false;
        }
        if (slash == std::string::npos) return true;
    }
}

std::string homeFolder() {
    const char* home = std::getenv("HOME");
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

std::string RestoreToken::load() const {
    std::ifstream in(m_path);
    if (!in) return {};
    std::string token;
    std::getline(in, token);
    return token;
}

bool RestoreToken::store(const std::string& token) {
    const size_t slash = m_path.rfind('/');
    if (slash != std::string::npos && slash > 0 && !makeFolders(m_path.substr(0, slash), m_error))
        return false;
    // Written beside it, then renamed over it: a crash leaves the old token or the new one.
    const std::string temporary = m_path + ".new";
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd) {
        m_error = "cannot write " + temporary + ": " + osError(errno);
        return false;
    }
    const std::string line = token + "\n";
    size_t done = 0;
    int error = 0;
    while (done < line.size()) {
        const ssize_t n =
            retryOnEintr([&] { return ::write(fd.get(), line.data() + done, line.size() - done); });
        if (n < 0) {
            error = errno;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // An existing file keeps its mode through O_CREAT: make sure of 0600.
    if (error == 0 && ::fchmod(fd.get(), 0600) != 0) error = errno;
    if (fd.close() != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temporary.c_str(), m_path.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temporary.c_str());
        m_error = "cannot write " + m_path + ": " + osError(error);
        return false;
    }
    return true;
}

}  // namespace monitor
