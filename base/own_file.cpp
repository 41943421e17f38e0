#include "base/own_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/bounded_read.h"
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

/// Why the open folder (named name) is no place for our files; empty when it is ours alone.
std::string unsafeFolder(int folder, const std::string& name) {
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

/// The folder and the name of path within it.
struct Place {
    std::string folder;
    std::string name;
    bool nested = false;  // the folder is named in path

    explicit Place(const std::string& path) {
        const size_t slash = path.rfind('/');
        nested = slash != std::string::npos && slash > 0;
        folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
        name = slash == std::string::npos ? path : path.substr(slash + 1);
    }
};

/// The folder of place opened, checked as ours alone and held against other writers for as
/// long as it stays open: the temporary name is one per file, so two writers must not meet
/// there. The lock is never waited for.
UniqueFd openOwnFolder(const Place& place, std::string& error) {
    UniqueFd folder(::open(place.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) {
        error = "cannot open " + place.folder + ": " + osError(errno);
        return {};
    }
    // Where others may write, they could put a link in place of the file or swap it after
    // the write: nothing is kept there at all.
    error = unsafeFolder(folder.get(), place.folder);
    if (!error.empty()) return {};
    // A file system without such locks has no second writer to keep out either.
    if (retryOnEintr([&] { return ::flock(folder.get(), LOCK_EX | LOCK_NB); }) != 0 &&
        errno == EWOULDBLOCK) {
        error = "another program is writing in " + place.folder;
        return {};
    }
    return folder;
}

}  // namespace

OwnFileRead readOwnFile(const std::string& path, size_t maxBytes) {
    OwnFileRead result;
    // Not through a link, and without waiting on a pipe that nobody writes to.
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        if (errno == ELOOP) result.problem = path + " is a symbolic link";
        return result;
    }
    struct stat file {};
    if (::fstat(fd.get(), &file) != 0) return result;
    if (!S_ISREG(file.st_mode)) {
        result.problem = path + " is not a regular file";
        return result;
    }
    return readBounded(path, maxBytes, [&fd](char* buffer, size_t size) {
        return static_cast<long long>(retryOnEintr([&] { return ::read(fd.get(), buffer, size); }));
    });
}

std::FILE* openOwnFileForWriting(const std::string& path, std::string& error) {
    // Said plainly for a pipe, which would refuse the open below with "No such device".
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
        error = "not a regular file";
        return nullptr;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = osError(errno);
        return nullptr;
    }
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        error = "not a regular file";
        ::close(fd);
        return nullptr;
    }
    std::FILE* file = ::ftruncate(fd, 0) == 0 ? ::fdopen(fd, "w") : nullptr;
    if (file == nullptr) {
        error = osError(errno);
        ::close(fd);
    }
    return file;
}

std::string replaceOwnFile(const std::string& path, std::string_view content) {
    const Place place(path);
    std::string error;
    if (place.nested && !makeFolders(place.folder, error)) return error;
    // Everything below goes through the folder as opened and checked, so that it cannot be
    // swapped for another one between the check and the write.
    const UniqueFd folder = openOwnFolder(place, error);
    if (!folder) return error;
    // The temporary file is made afresh, never opened through whatever a crash left there.
    const std::string temporaryName = place.name + ".new";
    if (::unlinkat(folder.get(), temporaryName.c_str(), 0) != 0 && errno != ENOENT)
        return "cannot remove " + place.folder + "/" + temporaryName + ": " + osError(errno);
    UniqueFd fd(::openat(folder.get(), temporaryName.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return "cannot write " + place.folder + "/" + temporaryName + ": " + osError(errno);
    size_t done = 0;
    int failure = 0;
    while (done < content.size()) {
        const ssize_t n = retryOnEintr(
            [&] { return ::write(fd.get(), content.data() + done, content.size() - done); });
        if (n < 0) {
            failure = errno;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // 0600 whatever the umask, and on the disk before the rename makes it the file.
    if (failure == 0 && ::fchmod(fd.get(), 0600) != 0) failure = errno;
    if (failure == 0 && ::fsync(fd.get()) != 0) failure = errno;
    if (fd.close() != 0 && failure == 0) failure = errno;
    if (failure == 0 &&
        ::renameat(folder.get(), temporaryName.c_str(), folder.get(), place.name.c_str()) != 0)
        failure = errno;
    if (failure != 0) {
        ::unlinkat(folder.get(), temporaryName.c_str(), 0);
        return "cannot write " + path + ": " + osError(failure);
    }
    return {};
}

void removeUnfinishedReplace(const std::string& path) {
    const Place place(path);
    std::string error;
    const UniqueFd folder = openOwnFolder(place, error);
    if (folder) ::unlinkat(folder.get(), (place.name + ".new").c_str(), 0);
}

}  // namespace monitor
