/*
 * Checks the controller through the rig, whose fakes let each test read back the frames and the
 * record. The ON, RND and AUTO buttons only store a mode and the next tick acts on it, while OFF
 * sends its black frames at once. Later tests use the scanner's callback to press buttons, end the
 * program or start another tick in the middle of an AUTO step, and make the link refuse frames at
 * a chosen point.
 */
#include <gtest/gtest.h>

#include "engine/controller.h"
#include "engine/zone_output.h"
#include "tests/engine/rig.h"
#include "tests/support/frame_matchers.h"

namespace monitor {
namespace {

using test::Rig;

TEST(ControllerRecord, StartsAllZero) {
    const ControllerRecord rec;
    const auto* p = reinterpret_cast<const unsigned char*>(&rec);
    for (size_t i = 0; i < sizeof rec; ++i) EXPECT_EQ(p[i], 0) << "byte " << i;
    // The sum is the four scan fields, the thirteen per-zone arrays of three, and mode plus
    // tickCount. That leaves no room for padding, so the loop above looks only at real fields.
    static_assert(sizeof(ControllerRecord) == 2 * (4 + 13 * 3 + 2), "only 16-bit fields");
}

TEST(Controller, StartSeedsThenOpensAndStopCloses) {
    Rig rig;
    EXPECT_TRUE(rig.controller.start());
    EXPECT_TRUE(rig.random.seeded);
    EXPECT_TRUE(rig.link.opened);
    rig.controller.stop();
    EXPECT_TRUE(rig.link.closed);
    EXPECT_TRUE(rig.link.frames.empty()) << "nothing is sent on the way out";
}

// No button is pressed: an all-zero record already means OFF.
TEST(Controller, OffModeOnlyCounts) {
    Rig rig;
    for (int i = 0; i < 5; ++i) rig.controller.tick();
    EXPECT_TRUE(rig.link.frames.empty());
    EXPECT_EQ(rig.rec.tickCount, 5);
}

TEST(Controller, ModeButtonsOnlySetTheMode) {
    Rig rig;
    rig.controller.cmdON();
    EXPECT_EQ(rig.rec.mode, kModeOn);
    rig.controller.cmdRND();
    EXPECT_EQ(rig.rec.mode, kModeRnd);
    rig.controller.cmdAuto();
    EXPECT_EQ(rig.rec.mode, kModeAuto);
    EXPECT_TRUE(rig.link.frames.empty());
}

TEST(Controller, OffSendsThreeBlackFramesEveryTimeAndKeepsColours) {
    Rig rig;
    rig.rec.curR = {10, 20, 30};
    rig.rec.rndG = {1, 2, 3};
    rig.controller.cmdON();
    ASSERT_EQ(rig.controller.cmdOFF(), Outcome::Done);
    ASSERT_EQ(rig.controller.cmdOFF(), Outcome::Done);  // again in OFF: black frames again
    EXPECT_FRAMES(rig.link.frames, (test::Frames{{0, 0, 0, 0, 13},
                                                 {1, 0, 0, 0, 13},
                                                 {2, 0, 0, 0, 13},
                                                 {0, 0, 0, 0, 13},
                                                 {1, 0, 0, 0, 13},
                                                 {2, 0, 0, 0, 13}}));
    EXPECT_EQ(rig.rec.mode, kModeOff);
    EXPECT_EQ(rig.rec.curR, (Zoned{10, 20, 30}));
    EXPECT_EQ(rig.rec.rndG, (Zoned{1, 2, 3}));
    rig.controller.tick();
    EXPECT_EQ(rig.link.frames.size(), 6u) << "OFF then stays silent";
}

TEST(Controller, OnSendsSliderValuesInZoneOrderAndLeavesCurrentColours) {
    Rig rig;
    rig.panel.r = {0, 0, 255};
    rig.panel.g = {0, 128, 0};
    // Zone 2's blue of 13 equals the frame's last byte and still goes out unchanged.
    rig.panel.b = {0, 255, 13};
    rig.rec.curG = {7, 8, 9};
    rig.controller.cmdON();
    rig.controller.tick();
    EXPECT_FRAMES(rig.link.frames,
                  (test::Frames{{0, 0, 0, 0, 13}, {1, 0, 128, 255, 13}, {2, 255, 0, 13, 13}}));
    // ON sends the sliders straight to the link, so the colours that a fade or AUTO continues from
    // survive it.
    EXPECT_EQ(rig.rec.curG, (Zoned{7, 8, 9}));
    EXPECT_EQ(rig.rec.curR, (Zoned{0, 0, 0}));
    EXPECT_EQ(rig.rec.tickCount, 1);

    // The next tick reads the sliders afresh.
    rig.panel.r[0] = 42;
    rig.controller.tick();
    // Fatal on failure, because frames[3] would otherwise read past the end.
    ASSERT_EQ(rig.link.frames.size(), 6u);
    EXPECT_EQ(rig.link.frames[3], (ZoneFrame{0, 42, 0, 0, 13}));
}

// The clamp has to come before the value is narrowed to a byte: 260 cut to eight bits would be
// sent as 4, and -3 as 253. The result is also written back, so the next step starts from what was
// sent.
TEST(Controller, ClampStoresAndSendsTheClampedValue) {
    struct Case {
        int16_t in;
        int16_t out;
    };
    const Case cases[] = {{-3, 0},     {260, 255},   {0, 0},    {255, 255},
                          {-32768, 0}, {32767, 255}, {128, 128}};
    for (const Case& c : cases) {
        Rig rig;
        rig.rec.curR[1] = c.in;
        rig.rec.curG[1] = c.in;
        rig.rec.curB[1] = c.in;
        ASSERT_EQ(clampAndSend(rig.rec, rig.link, 1), Outcome::Done);
        EXPECT_EQ(rig.rec.curR[1], c.out) << c.in;
        EXPECT_EQ(rig.rec.curG[1], c.out) << c.in;
        EXPECT_EQ(rig.rec.curB[1], c.out) << c.in;
        const auto b = static_cast<uint8_t>(c.out);
        EXPECT_FRAMES(rig.link.frames, (test::Frames{{1, b, b, b, 13}}));
    }
}

// The tests of mode are three separate tests in the order ON, RND, AUTO, each on the mode
// at that moment: a mode set during the AUTO step's yield decides only the next tick.
TEST(Controller, ModeChangedDuringAutoDecidesTheNextTick) {
    Rig rig;
    rig.panel.r = {1, 2, 3};
    rig.controller.cmdAuto();
    rig.scanner.duringScan = [&](int call) {
        // When zone 0's scan returns the mode is ON, so the step must look at the mode again
        // before sending. This tick's ON test has already gone by, which is why the sliders show
        // up only one tick later.
        if (call == 0) rig.controller.cmdON();
        return true;
    };
    rig.controller.tick();
    EXPECT_TRUE(rig.link.frames.empty()) << "no AUTO frame once the mode is no longer AUTO";
    EXPECT_EQ(rig.scanner.calls, 1) << "the remaining zones are not sampled";
    EXPECT_EQ(rig.rec.tickCount, 1) << "the tick still counts";
    rig.controller.tick();
    EXPECT_FRAMES(rig.link.frames,
                  (test::Frames{{0, 1, 0, 0, 13}, {1, 2, 0, 0, 13}, {2, 3, 0, 0, 13}}));
}

// OFF pressed inside a scan sends its black frames before the interrupted AUTO step continues. If
// that step then sent its zone, the strip would stay lit, since OFF ticks send nothing. Zones
// before the press are already out: pressed in zone 2, two coloured frames precede the three black
// ones, five in all.
TEST(Controller, OffDuringAutoLeavesEveryStripBlack) {
    for (int pressAt = 0; pressAt < kZones; ++pressAt) {
        Rig rig;
        rig.scanner.perZone = {{200, 100, 50, 255}, {200, 100, 50, 255}, {200, 100, 50, 255}};
        rig.controller.cmdAuto();
        rig.scanner.duringScan = [&](int call) {
            if (call == pressAt) {
                EXPECT_EQ(rig.controller.cmdOFF(), Outcome::Done);
            }
            return true;
        };
        rig.controller.tick();
        ASSERT_GE(rig.link.frames.size(), 3u);
        // After the three black frames nothing else arrives.
        const test::Frames tail(rig.link.frames.end() - 3, rig.link.frames.end());
        EXPECT_FRAMES(tail, (test::Frames{{0, 0, 0, 0, 13}, {1, 0, 0, 0, 13}, {2, 0, 0, 0, 13}}))
            << "OFF pressed during zone " << pressAt;
        EXPECT_EQ(rig.link.frames.size(), static_cast<size_t>(3 + pressAt));
        EXPECT_EQ(rig.rec.mode, kModeOff);
    }
}

// A nested tick is dropped, not queued: four calls of tick() leave a tickCount of 1. Running it
// would start a second scan while the first still uses the shared scan fields.
TEST(Controller, TickFallingDueInsideAYieldIsDropped) {
    Rig rig;
    rig.controller.cmdAuto();
    int nestedTicks = 0;
    rig.scanner.duringScan = [&](int) {
        EXPECT_TRUE(rig.controller.inTick());
        rig.controller.tick();  // a timer event handled inside the yield
        ++nestedTicks;
        return true;
    };
    rig.controller.tick();
    EXPECT_EQ(nestedTicks, 3);
    EXPECT_EQ(rig.scanner.calls, 3) << "no second AUTO step started inside the first";
    EXPECT_EQ(rig.link.frames.size(), 3u);
    EXPECT_EQ(rig.rec.tickCount, 1);
    EXPECT_FALSE(rig.controller.inTick());
}

// A refused frame and an ending program both stop the tick where they happen, uncounted and
// with nothing written after them; the outcome says which of the two it was.
TEST(Controller, TickSaysWhetherTheLinkFailedOrTheProgramIsEnding) {
    struct Case {
        const char* name;
        int16_t mode;
        int failAfter;   // frames the link takes before it refuses; -1 never
        int endAtScan;   // the scan during whose yield the program ends; -1 never
        int lostAtScan;  // the scan during which the screen source breaks; -1 never
        Outcome outcome;
        size_t frames;
        int refused;
        int scans;
    };
    // AUTO scans a zone and then sends it, so the counts follow from where it stops. With zone 1
    // refused, zone 0 is scanned and sent, then zone 1 scanned and refused: one frame, one
    // refusal, two scans. Ending in zone 2 comes before that zone's send: two frames, three scans.
    const Case cases[] = {
        {"ON, all taken", kModeOn, -1, -1, -1, Outcome::Done, 3, 0, 0},
        {"ON, first frame refused", kModeOn, 0, -1, -1, Outcome::LinkFailed, 0, 1, 0},
        {"ON, zone 1 refused", kModeOn, 1, -1, -1, Outcome::LinkFailed, 1, 1, 0},
        {"RND, zone 2 refused", kModeRnd, 2, -1, -1, Outcome::LinkFailed, 2, 1, 0},
        {"AUTO, all taken", kModeAuto, -1, -1, -1, Outcome::Done, 3, 0, 3},
        {"AUTO, zone 1 refused", kModeAuto, 1, -1, -1, Outcome::LinkFailed, 1, 1, 2},
        {"AUTO, ending in zone 0", kModeAuto, -1, 0, -1, Outcome::Ending, 0, 0, 1},
        {"AUTO, ending in zone 2", kModeAuto, -1, 2, -1, Outcome::Ending, 2, 0, 3},
        {"AUTO, screen lost in zone 0", kModeAuto, -1, -1, 0, Outcome::ScreenLost, 0, 0, 1},
        {"AUTO, screen lost in zone 1", kModeAuto, -1, -1, 1, Outcome::ScreenLost, 1, 0, 2},
        {"OFF sends nothing to refuse", kModeOff, 0, -1, -1, Outcome::Done, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        // Set directly, since cmdOFF would send frames of its own and disturb the counts.
        rig.rec.mode = c.mode;
        rig.link.failAfter = c.failAfter;
        rig.scanner.duringScan = [&](int call) { return call != c.endAtScan; };
        rig.scanner.lostAt = c.lostAtScan;
        EXPECT_EQ(rig.controller.tick(), c.outcome);
        // The screen is announced once per AUTO tick, before its scans.
        EXPECT_EQ(rig.scanner.ticksBegun, c.mode == kModeAuto ? 1 : 0);
        EXPECT_EQ(rig.link.frames.size(), c.frames);
        EXPECT_EQ(rig.link.refused, c.refused) << "no write after the refused one";
        EXPECT_EQ(rig.scanner.calls, c.scans) << "no scan after the stop";
        EXPECT_EQ(rig.rec.tickCount, c.outcome == Outcome::Done ? 1 : 0)
            << "a stopped tick does not count";
        // The early exits must clear the flag too, or later ticks would be dropped as nested.
        EXPECT_FALSE(rig.controller.inTick());
    }
}

// The mode changes only after all three frames are taken. A refusal at the first or the third
// leaves it ON, and no further frame is tried.
TEST(Controller, RefusedOffFrameStopsBeforeTheModeChange) {
    struct Case {
        int failAfter;
        Outcome outcome;
        size_t frames;
        int16_t mode;
    };
    const Case cases[] = {
        {-1, Outcome::Done, 3, kModeOff},
        {0, Outcome::LinkFailed, 0, kModeOn},
        {2, Outcome::LinkFailed, 2, kModeOn},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failAfter);
        Rig rig;
        // Starting in ON shows whether the mode moved; cmdON sends nothing, so failAfter counts
        // only the OFF frames.
        rig.controller.cmdON();
        rig.link.failAfter = c.failAfter;
        EXPECT_EQ(rig.controller.cmdOFF(), c.outcome);
        EXPECT_EQ(rig.link.frames.size(), c.frames);
        EXPECT_EQ(rig.link.refused, c.outcome == Outcome::LinkFailed ? 1 : 0);
        EXPECT_EQ(rig.rec.mode, c.mode);
    }
}

}  // namespace
}  // namespace monitor
