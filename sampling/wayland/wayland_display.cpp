#include "sampling/wayland/wayland_display.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/unique_fd.h"

namespace monitor {

std::string probeWaylandDisplay() {
    // A socket already connected by whoever started us: nothing to look for.
    const char* handed = std::getenv("WAYLAND_SOCKET");
    if (handed != nullptr && *handed != '\0') return {};
    const char* set = std::getenv("WAYLAND_DISPLAY");
    const std::string name = set != nullptr ? set : "wayland-0";
    std::string path = name;
    if (name.empty() || name[0] != '/') {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (runtime == nullptr || *runtime == '\0')
            return "no Wayland display: XDG_RUNTIME_DIR is not set";
        if (runtime[0] != '/')
            return std::string("no Wayland display: XDG_RUNTIME_DIR is not an absolute path (") +
                   runtime + ")";
        path = std::string(runtime) + "/" + name;
    }
    const std::string what =
        "cannot connect to Wayland display " + name + (path == name ? "" : " (" + path + ")");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) return what + ": the path is too long";
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return what + ": " + std::strerror(errno);
    // The compositor sees a client come and go before it has said anything, which it must
    // take at any time.
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
        return what + ": " + std::strerror(errno);
    return {};
}

}  // namespace monitor
