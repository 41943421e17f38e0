#pragma once

#include <functional>
#include <ostream>
#include <vector>

#include "engine/controller.h"
#include "engine/ports.h"
#include "link/zone_frame.h"

namespace monitor {

/// Test output names the outcome (found by argument-dependent lookup).
inline void PrintTo(Outcome outcome, std::ostream* os) {
    switch (outcome) {
        case Outcome::Done: *os << "Done"; return;
        case Outcome::LinkFailed: *os << "LinkFailed"; return;
        case Outcome::Ending: *os << "Ending"; return;
    }
    *os << "Outcome(" << static_cast<int>(outcome) << ")";
}

}  // namespace monitor

namespace monitor::test {

struct FakePanel final : Panel {
    Zoned r{}, g{}, b{};
    int16_t speed = 1;
    int16_t mark = 0;
    mutable int sliderReads = 0;
    int16_t slR(int zone) const override { return r[zone]; }
    int16_t slG(int zone) const override { return g[zone]; }
    int16_t slB(int zone) const override { return b[zone]; }
    int16_t slider1() const override {
        ++sliderReads;
        return speed;
    }
    int16_t chkMark() const override { return mark; }
};

struct FakeLink final : FrameLink {
    std::vector<ZoneFrame> frames;
    bool opened = false;
    bool closed = false;
    int failAfter = -1;  // frames accepted before every write fails
    int refused = 0;     // writes refused after failAfter
    bool open() override { return opened = true; }
    bool writeZoneFrame(int16_t zone, int16_t red, int16_t green, int16_t blue) override {
        if (failAfter >= 0 && static_cast<int>(frames.size()) >= failAfter) {
            ++refused;
            return false;
        }
        frames.push_back(makeZoneFrame(zone, red, green, blue));
        return true;
    }
    void close() override { closed = true; }
    std::string errorString() const override { return "cannot write to fake: refused"; }
};

/// Random values from a list, then 0.
struct ScriptedRandom final : RandomSource {
    std::vector<float> values;
    size_t next_ = 0;
    int draws = 0;
    bool seeded = false;
    void seedFromClock() override { seeded = true; }
    float next() override {
        ++draws;
        return next_ < values.size() ? values[next_++] : 0.0f;
    }
};

/// A sampler that leaves given results per zone and can run code in its "yield".
struct ScriptedScanner final : AreaScanner {
    struct Result {
        int16_t r, g, b, level;
    };
    std::vector<Result> perZone{{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
    std::function<bool(int call)> duringScan;  // runs inside the scan, as a yield would
    std::vector<int> zones;                    // the zone of every call, in order
    int calls = 0;
    Outcome ScanArea(ControllerRecord& rec, int zone, int16_t, int16_t) override {
        const int call = calls++;
        zones.push_back(zone);
        if (duringScan && !duringScan(call)) return Outcome::Ending;
        const Result& res = perZone[static_cast<size_t>(zone)];
        rec.scanR = res.r;
        rec.scanG = res.g;
        rec.scanB = res.b;
        rec.scanLevel = res.level;
        return Outcome::Done;
    }
};

/// A controller over fakes of everything it reaches.
struct Rig {
    ControllerRecord rec;
    FakePanel panel;
    FakeLink link;
    ScriptedScanner scanner;
    ScriptedRandom random;
    Controller controller{rec, panel, link, scanner, random};
};

}  // namespace monitor::test
