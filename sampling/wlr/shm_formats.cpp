#include "sampling/wlr/shm_formats.h"

#include <array>

namespace monitor::wlr {

namespace {

constexpr uint32_t fourcc(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | (uint32_t(uint8_t(b)) << 8) | (uint32_t(uint8_t(c)) << 16) |
           (uint32_t(uint8_t(d)) << 24);
}

struct Known {
    uint32_t code;
    const char* name;
    uint32_t red, green, blue;  // 0, 0, 0: known by name, not read
};

// wl_shm gives ARGB8888 and XRGB8888 the codes 0 and 1; every other format is its fourcc.
constexpr std::array kFormats{
    Known{0, "ARGB8888", 0x00FF0000, 0x0000FF00, 0x000000FF},
    Known{1, "XRGB8888", 0x00FF0000, 0x0000FF00, 0x000000FF},
    Known{fourcc('A', 'B', '2', '4'), "ABGR8888", 0x000000FF, 0x0000FF00, 0x00FF0000},
    Known{fourcc('X', 'B', '2', '4'), "XBGR8888", 0x000000FF, 0x0000FF00, 0x00FF0000},
    Known{fourcc('R', 'A', '2', '4'), "RGBA8888", 0xFF000000, 0x00FF0000, 0x0000FF00},
    Known{fourcc('R', 'X', '2', '4'), "RGBX8888", 0xFF000000, 0x00FF0000, 0x0000FF00},
    Known{fourcc('B', 'A', '2', '4'), "BGRA8888", 0x0000FF00, 0x00FF0000, 0xFF000000},
    Known{fourcc('B', 'X', '2', '4'), "BGRX8888", 0x0000FF00, 0x00FF0000, 0xFF000000},
    Known{fourcc('A', 'R', '3', '0'), "ARGB2101010", 0x3FF00000, 0x000FFC00, 0x000003FF},
    Known{fourcc('X', 'R', '3', '0'), "XRGB2101010", 0x3FF00000, 0x000FFC00, 0x000003FF},
    Known{fourcc('A', 'B', '3', '0'), "ABGR2101010", 0x000003FF, 0x000FFC00, 0x3FF00000},
    Known{fourcc('X', 'B', '3', '0'), "XBGR2101010", 0x000003FF, 0x000FFC00, 0x3FF00000},
    Known{fourcc('R', 'G', '1', '6'), "RGB565", 0, 0, 0},
    Known{fourcc('R', 'G', '2', '4'), "RGB888", 0, 0, 0},
    Known{fourcc('B', 'G', '2', '4'), "BGR888", 0, 0, 0},
};

const Known* find(uint32_t format) {
    for (const Known& k : kFormats)
        if (k.code == format) return &k;
    return nullptr;
}

}  // namespace

std::optional<PixelLayout> layoutOf(uint32_t format) {
    const Known* k = find(format);
    if (k == nullptr || k->red == 0) return std::nullopt;
    return PixelLayout{ChannelMask(k->red), ChannelMask(k->green), ChannelMask(k->blue)};
}

std::string formatName(uint32_t format) {
    if (const Known* k = find(format)) return k->name;
    std::string name;
    for (int shift = 0; shift < 32; shift += 8) {
        const char c = static_cast<char>((format >> shift) & 0xFF);
        if (c < ' ' || c > '~') return "format " + std::to_string(format);
        name += c;
    }
    return name;
}

}  // namespace monitor::wlr
