#include <gtest/gtest.h>

#include "engine/controller.h"
#include "tests/engine/fakes.h"
#include "tests/engine/frame_matchers.h"

namespace monitor {
namespace {

using test::Rig;

TEST(ControllerRecord, StartsAllZero) {
    const ControllerRecord rec;
    const auto* p = reinterpret_cast<const unsigned char*>(&rec);
    for (size_t i = 0; i < sizeof rec; ++i) EXPECT_EQ(p[i], 0) << "byte " << i;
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
    ASSERT_TRUE(rig.controller.cmdOFF());
    ASSERT_TRUE(rig.controller.cmdOFF());  // again in OFF: black frames again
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
    rig.panel.b = {0, 255, 13};
    rig.rec.curG = {7, 8, 9};
    rig.controller.cmdON();
    rig.controller.tick();
    EXPECT_FRAMES(rig.link.frames,
                  (test::Frames{{0, 0, 0, 0, 13}, {1, 0, 128, 255, 13}, {2, 255, 0, 13, 13}}));
    EXPECT_EQ(rig.rec.curG, (Zoned{7, 8, 9}));
    EXPECT_EQ(rig.rec.curR, (Zoned{0, 0, 0}));
    EXPECT_EQ(rig.rec.tickCount, 1);

    // The next tick reads the sliders afresh.
    rig.panel.r[0] = 42;
    rig.controller.tick();
    ASSERT_EQ(rig.link.frames.size(), 6u);
    EXPECT_EQ(rig.link.frames[3], (ZoneFrame{0, 42, 0, 0, 13}));
}

TEST(Controller, ClampStoresAndSendsTheClampedValue) {
    struct Case {
        int16_t in;
        int16_t out;
    };
    const Case cases[] = {{-3, 0}, {260, 255}, {0, 0}, {255, 255}, {-32768, 0}, {32767, 255}, {128, 128}};
    for (const Case& c : cases) {
        Rig rig;
        rig.rec.curR[1] = c.in;
        rig.rec.curG[1] = c.in;
        rig.rec.curB[1] = c.in;
        ASSERT_TRUE(rig.controller.clampAndSend(1));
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

TEST(Controller, OffDuringAutoLeavesEveryStripBlack) {
    for (int pressAt = 0; pressAt < kZones; ++pressAt) {
        Rig rig;
        rig.scanner.perZone = {{200, 100, 50, 255}, {200, 100, 50, 255}, {200, 100, 50, 255}};
        rig.controller.cmdAuto();
        rig.scanner.duringScan = [&](int call) {
            if (call == pressAt) {
                EXPECT_TRUE(rig.controller.cmdOFF());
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

TEST(Controller, ProgramEndingDuringAYieldStopsTheTick) {
    Rig rig;
    rig.controller.cmdAuto();
    rig.scanner.duringScan = [&](int call) { return call < 1; };  // ends during zone 1
    rig.controller.tick();
    EXPECT_EQ(rig.link.frames.size(), 1u) << "the interrupted tick writes nothing more";
    EXPECT_EQ(rig.rec.tickCount, 0);
}

TEST(Controller, LinkFailureStopsTheHandler) {
    {
        Rig rig;
        rig.link.failAfter = 1;
        rig.controller.cmdON();
        rig.controller.tick();
        EXPECT_EQ(rig.link.frames.size(), 1u);
        EXPECT_EQ(rig.rec.tickCount, 0) << "the rest of the tick does not run";
    }
    {
        Rig rig;
        rig.link.failAfter = 0;
        rig.controller.cmdON();
        EXPECT_FALSE(rig.controller.cmdOFF());
        EXPECT_EQ(rig.rec.mode, kModeOn) << "a failed OFF does not reach its mode change";
    }
}

}  // namespace
}  // namespace monitor
