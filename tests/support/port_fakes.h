#pragma once

// Plain fakes of the engine's ports, for the engine and sampler tests, the system tests and
// the benchmarks. Each starts as the window does: sliders at 0, speed 1, mark box clear, a
// link that takes every frame, a loop with nothing pending.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/controller_record.h"
#include "engine/outcome.h"
#include "engine/ports.h"
#include "link/zone_frame.h"
#include "tests/support/frame_stream.h"

namespace monitor {

/// Test output names the outcome (found by argument-dependent lookup).
inline void PrintTo(Outcome outcome, std::ostream* os) {
    switch (outcome) {
        case Outcome::Done:
            *os << "Done";
            return;
        case Outcome::LinkFailed:
            *os << "LinkFailed";
            return;
        case Outcome::Ending:
            *os << "Ending";
            return;
        case Outcome::ScreenLost:
            *os << "ScreenLost";
            return;
    }
    *os << "Outcome(" << static_cast<int>(outcome) << ")";
}

}  // namespace monitor

namespace monitor::test {

/// Panel values set by the test; counts the reads that tests look at.
struct FakePanel final : Panel {
    Zoned r{}, g{}, b{};
    int16_t speed = 1;
    int16_t mark = 0;
    mutable int sliderReads = 0;
    mutable int markReads = 0;
    int16_t slR(int zone) const override { return r[static_cast<size_t>(zone)]; }
    int16_t slG(int zone) const override { return g[static_cast<size_t>(zone)]; }
    int16_t slB(int zone) const override { return b[static_cast<size_t>(zone)]; }
    int16_t slider1() const override {
        ++sliderReads;
        return speed;
    }
    int16_t chkMark() const override {
        ++markReads;
        return mark;
    }
};

/// Keeps every frame it is given, in order; with failAfter set, refuses every write once
/// that many frames were taken. keepFrames off only counts them (for long benchmark runs).
struct RecordingLink final : FrameLink {
    std::vector<ZoneFrame> frames;
    size_t writes = 0;  // frames taken, kept or not
    int refused = 0;    // writes refused after failAfter
    bool keepFrames = true;
    bool opened = false;
    bool closed = false;
    int failAfter = -1;
    std::string error = "cannot write to the test link: refused";

    bool open() override { return opened = true; }
    bool writeZoneFrame(int16_t zone, int16_t red, int16_t green, int16_t blue) override {
        if (failAfter >= 0 && writes >= static_cast<size_t>(failAfter)) {
            ++refused;
            return false;
        }
        ++writes;
        if (keepFrames) frames.push_back(makeZoneFrame(zone, red, green, blue));
        return true;
    }
    void close() override { closed = true; }
    std::string errorString() const override { return error; }

    /// The frames as the line would carry them, one after another.
    std::vector<uint8_t> bytes() const { return bytesOf(frames); }
};

/// Runs onYield, given the number of the yield from 1, as pending window events would; its
/// result says whether the program goes on. Without onYield nothing is pending.
struct ScriptedLoop final : EventLoop {
    std::function<bool(int)> onYield;
    int yields = 0;
    bool yieldNow() override {
        ++yields;
        return onYield ? onYield(yields) : true;
    }
};

/// Random values from a list, then 0.
struct ScriptedRandom final : RandomSource {
    std::vector<float> values;
    size_t used = 0;
    int draws = 0;
    bool seeded = false;
    void seedFromClock() override { seeded = true; }
    float next() override {
        ++draws;
        return used < values.size() ? values[used++] : 0.0f;
    }
};

/// A sampler that leaves given results per zone and can run code in its "yield".
struct ScriptedScanner final : AreaScanner {
    struct Result {
        int16_t r, g, b, level;
    };
    std::vector<Result> perZone{{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
    /// Runs inside the scan, as a yield would, given the number of the call from 0; false
    /// says the program is ending.
    std::function<bool(int call)> duringScan;
    int lostAt = -1;         // the call during which the screen source breaks; -1 never
    std::vector<int> zones;  // the zone of every call, in order
    int calls = 0;
    int ticksBegun = 0;
    void beginTick(const ControllerRecord&, int16_t, int16_t) override { ++ticksBegun; }
    Outcome ScanArea(ControllerRecord& rec, int zone, int16_t, int16_t) override {
        const int call = calls++;
        zones.push_back(zone);
        if (duringScan && !duringScan(call)) return Outcome::Ending;
        if (call == lostAt) return Outcome::ScreenLost;
        const Result& res = perZone[static_cast<size_t>(zone)];
        rec.scanR = res.r;
        rec.scanG = res.g;
        rec.scanB = res.b;
        rec.scanLevel = res.level;
        return Outcome::Done;
    }
};

}  // namespace monitor::test
