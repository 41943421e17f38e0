#include "sampling/portal/restore_token.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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

std::string RestoreToken::load() {
    m_loadProblem.clear();
    // Not through a link, and without waiting on a pipe that nobody writes to.
    UniqueFd fd(::open(m_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        if (errno == ELOOP) m_loadProblem = m_path + " is a symbolic link";
        // Missing or unreadable: there is simply no token.
        return {};
    }
    struct stat file {};
    if (::fstat(fd.get(), &file) != 0) return {};
    if (!S_ISREG(file.st_mode)) {
        m_loadProblem = m_path + " is not a regular file";
        return {};
    }
    // One byte past the bound tells a file that is too long, whatever its size says.
    std::string text(kMaxTokenFile + 1, '\0');
    size_t got = 0;
    while (got < text.size()) {
        const ssize_t n =
            retryOnEintr([&] { return ::read(fd.get(), text.data() + got, text.size() - got); });
        if (n < 0) return {};
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    text.resize(got);
    if (got > kMaxTokenFile) {
        m_loadProblem = m_path + " is larger than " + std::to_string(kMaxTokenFile) + " bytes";
        return {};
    }
    if (!text.empty() && text.back() == '\n') text.pop_back();
    // The portal's tokens are UUIDs: visible characters, no blank.
    const bool oneLine =
        std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 0x7F; });
    if (!oneLine) {
        m_loadProblem = m_path + " is not one line of text";
        return {};
    }
    return text;
}

std::string RestoreToken::unsafeFolder(int folder, const std::string& name) {
    struct stat status {};
    if (::fstat(folder, &status) != 0) return "cannot examine " + name + ": " + osError(errno);
    if (status.st_uid != ::geteuid())
        return name + " belongs to another user (uid " + std::to_string(status.st_uid) + ")";
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(status.st_mode & 07777));
        return name + " can be written by other users (mode " + mode + ")";
    }
    return {};
}

bool RestoreToken::store(const std::string& token) {
    const size_t slash = m_path.rfind('/');
    const std::string folderName =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : m_path.substr(0, slash));
    const std::string fileName = slash == std::string::npos ? m_path : m_path.substr(slash + 1);
    if (slash != std::string::npos && slash > 0 && !makeFolders(folderName, m_error)) return false;
    // Everything below goes through the folder as opened and checked, so that it cannot be
    // swapped for another one between the check and the write.
    const UniqueFd folder(::open(folderName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) {
        m_error = "cannot open " + folderName + ": " + osError(errno);
        return false;
    }
    // Where others may write, they could put a link in place of the file or swap it after
    // the write: the token is not kept there at all.
    m_error = unsafeFolder(folder.get(), folderName);
    if (!m_error.empty()) return false;
    // Written beside it, then renamed over it: a crash leaves the old token or the new one.
    // The temporary file is made afresh, never opened through whatever a crash left there.
    const std::string temporaryName = fileName + ".new";
    const std::string temporary = folderName + "/" + temporaryName;
    if (::unlinkat(folder.get(), temporaryName.c_str(), 0) != 0 && errno != ENOENT) {
        m_error = "cannot remove " + temporary + ": " + osError(errno);
        return false;
    }
    UniqueFd fd(::openat(folder.get(), temporaryName.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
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
    // 0600 whatever the umask, and on the disk before the rename makes it the token.
    if (error == 0 && ::fchmod(fd.get(), 0600) != 0) error = errno;
    if (error == 0 && ::fsync(fd.get()) != 0) error = errno;
    if (fd.close() != 0 && error == 0) error = errno;
    if (error == 0 &&
        ::renameat(folder.get(), temporaryName.c_str(), folder.get(), fileName.c_str()) != 0)
        error = errno;
    if (error != 0) {
        ::unlinkat(folder.get(), temporaryName.c_str(), 0);
        m_error = "cannot write " + m_path + ": " + osError(error);
        return false;
    }
    return true;
}

}  // namespace monitor
