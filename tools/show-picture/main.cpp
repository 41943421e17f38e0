// Puts a test picture on the root window of an X display, for demos and soak runs on a
// virtual screen: white along the top, a red edge on the left and a blue one on the right.
// With --cycle it keeps repainting the edges in changing colours until it is killed; with
// --hold it stays connected until it is killed, so the picture outlives it on any server.
#include <poll.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "tests/support/edge_picture.h"
#include "tests/support/x11_picture.h"

namespace {

using monitor::test::kEdgeLeft;
using monitor::test::kEdgeRight;
using monitor::test::kEdgeTop;
using monitor::test::rgb;

// Every channel above 0, so no zone's average is 0 and AUTO never falls back to black.
constexpr uint32_t kCycleColours[] = {kEdgeLeft,         kEdgeRight, rgb(30, 200, 60),
                                      rgb(200, 200, 40), kEdgeTop,   rgb(120, 40, 160)};
constexpr size_t kCycleLength = std::size(kCycleColours);
constexpr long kMaxCycleMs = 60'000;

int usage(std::FILE* out) {
    std::fputs(
        "usage: show-picture DISPLAY [--solid RRGGBB | --cycle MS | --hold]\n"
        "Shows the test picture (white top, red left edge, blue right edge, sized for\n"
        "1280 x 1024) or one solid colour on the root window of DISPLAY, e.g. :5.\n"
        "--cycle MS repaints the three edges every MS milliseconds, each in a colour that\n"
        "changes every time, until the program is killed.\n"
        "--hold shows the picture, prints \"shown\" and stays connected until it is killed\n"
        "or the server ends: a server started without -noreset drops the picture when its\n"
        "last client goes.\n",
        out);
    return out == stdout ? 0 : 2;
}

int fail(const std::string& error) {
    std::fprintf(stderr, "show-picture: %s\n", error.c_str());
    return 1;
}

int cycle(const std::string& display, long intervalMs) {
    for (size_t step = 0;; ++step) {
        const uint32_t top = kCycleColours[step % kCycleLength];
        const uint32_t left = kCycleColours[(step + 2) % kCycleLength];
        const uint32_t right = kCycleColours[(step + 4) % kCycleLength];
        const std::string error = monitor::test::showRootPicture(display, [=](int x, int y) {
            return monitor::test::edgeLayout(x, y, top, left, right);
        });
        if (!error.empty()) return fail(error);
        std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
    }
}

int hold(const std::string& display) {
    // Opened before the picture's own connection closes, so the server never finds itself
    // without clients in between.
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(connection) != 0) {
        xcb_disconnect(connection);
        return fail("cannot open display " + display);
    }
    const std::string error = monitor::test::showRootPicture(display, monitor::test::edgePicture);
    if (!error.empty()) {
        xcb_disconnect(connection);
        return fail(error);
    }
    std::puts("shown");
    std::fflush(stdout);
    pollfd line{xcb_get_file_descriptor(connection), POLLIN, 0};
    while (xcb_connection_has_error(connection) == 0) {
        if (::poll(&line, 1, -1) < 0 && errno != EINTR) break;
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) std::free(event);
    }
    xcb_disconnect(connection);
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc >= 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0))
        return usage(stdout);
    if (argc == 3 && std::strcmp(argv[2], "--hold") == 0) return hold(argv[1]);
    if (argc != 2 && argc != 4) return usage(stderr);
    const std::string display = argv[1];
    std::string error;
    if (argc == 4 && std::strcmp(argv[2], "--cycle") == 0) {
        char* end = nullptr;
        const long ms = std::strtol(argv[3], &end, 10);
        if (end == argv[3] || *end != '\0' || ms < 1 || ms > kMaxCycleMs) return usage(stderr);
        return cycle(display, ms);
    }
    if (argc == 4) {
        char* end = nullptr;
        const unsigned long value = std::strtoul(argv[3], &end, 16);
        if (std::strcmp(argv[2], "--solid") != 0 || std::strlen(argv[3]) != 6 || *end != '\0')
            return usage(stderr);
        const auto v = static_cast<uint32_t>(value);
        error = monitor::test::fillRoot(display, rgb(v >> 16, (v >> 8) & 0xFF, v & 0xFF));
    } else {
        error = monitor::test::showRootPicture(display, monitor::test::edgePicture);
    }
    if (!error.empty()) return fail(error);
    return 0;
}
