#pragma once

#include <array>
#include <cstdint>

namespace monitor {

/// Zone index: 0 left, 1 top, 2 right. Zones are always processed in this order.
inline constexpr int kZones = 3;

using Zoned = std::array<int16_t, kZones>;

/// All working state of the light engine. Every field is 0 when the window is created.
struct ControllerRecord {
    int16_t scanR = 0;  // average colour left by the last sampling of an area
    int16_t scanG = 0;
    int16_t scanB = 0;
    int16_t scanLevel = 0;  // brightness left by the last sampling of an area
    Zoned ambR{};           // AUTO target colour per zone
    Zoned ambG{};
    Zoned ambB{};
    Zoned rndR{};  // RND target colour per zone
    Zoned rndG{};
    Zoned rndB{};
    Zoned areaX1{};  // scan rectangle per zone: left, right, top, bottom, inclusive
    Zoned areaX2{};
    Zoned areaY1{};
    Zoned areaY2{};
    Zoned curR{};  // current output colour per zone, 0..255 between ticks
    Zoned curG{};
    Zoned curB{};
    int16_t mode = 0;       // see Mode
    int16_t tickCount = 0;  // ticks completed since the rate display last showed them
};

/// Values of ControllerRecord::mode.
enum Mode : int16_t {
    kModeOff = 0,
    kModeOn = 1,
    kModeRnd = 2,
    kModeAuto = 3,
};

}  // namespace monitor
