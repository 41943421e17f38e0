// Puts a test picture on the root window of an X display, for demos and soak runs on a
// virtual screen: white along the top, a red edge on the left and a blue one on the right.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/x11_picture.h"

namespace {

constexpr uint32_t rgb(uint32_t r, uint32_t g, uint32_t b) { return r | (g << 8) | (b << 16); }

uint32_t edgePicture(int x, int y) {
    if (y < 220) return rgb(255, 255, 255);
    if (x < 160) return rgb(230, 30, 30);
    if (x >= 1120) return rgb(40, 60, 200);
    return 0;
}

int usage(std::FILE* out) {
    std::fputs(
        "usage: show-picture DISPLAY [--solid RRGGBB]\n"
        "Shows the test picture (white top, red left edge, blue right edge, sized for\n"
        "1280 x 1024) or one solid colour on the root window of DISPLAY, e.g. :5.\n",
        out);
    return out == stdout ? 0 : 2;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc >= 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0))
        return usage(stdout);
    if (argc != 2 && argc != 4) return usage(stderr);
    const std::string display = argv[1];
    std::string error;
    if (argc == 4) {
        char* end = nullptr;
        const unsigned long value = std::strtoul(argv[3], &end, 16);
        if (std::strcmp(argv[2], "--solid") != 0 || std::strlen(argv[3]) != 6 || *end != '\0')
            return usage(stderr);
        const auto v = static_cast<uint32_t>(value);
        error = monitor::test::fillRoot(display, rgb(v >> 16, (v >> 8) & 0xFF, v & 0xFF));
    } else {
        error = monitor::test::showRootPicture(display, edgePicture);
    }
    if (!error.empty()) {
        std::fprintf(stderr, "show-picture: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
