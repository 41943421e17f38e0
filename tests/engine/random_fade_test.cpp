/*
 * Checks RND mode from the single channel move up to whole ticks, then the drawing of targets and
 * the random source itself. A tick moves the current colours one slider step towards their
 * targets, clamps and sends them, and draws new targets for all zones once every channel is closer
 * than a step. Scripted random values make the targets exact, and their order counts: red, green,
 * blue, zone by zone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/controller.h"
#include "engine/random_fade.h"
#include "tests/engine/rig.h"
#include "tests/support/frame_matchers.h"

namespace monitor {
namespace {

struct RndCase {
    int16_t step, c, t;
    std::vector<int16_t> after;  // value after each tick, before the clamp
    std::vector<bool> converged;
};

// An upward move is made only if it does not pass the target, a downward one whenever the value is
// above it. With step 5 towards 110, 107 stays, while 112 drops to 107 and stays there. Converged
// means strictly closer than one step: 115 is 5 away and not yet there.
TEST(RandomFade, ChannelMovesAndConvergence) {
    const RndCase cases[] = {
        {5, 100, 110, {105, 110}, {false, true}},
        {5, 107, 110, {107, 107}, {true, true}},
        {5, 112, 110, {107, 107}, {true, true}},
        {5, 120, 110, {115, 110}, {false, true}},
        {5, 117, 110, {112, 107, 107}, {true, true, true}},
        {5, 250, 255, {255}, {true}},
        {5, 254, 255, {254}, {true}},
        {5, 3, 1, {-2}, {true}},
        {1, 107, 110, {108, 109, 110}, {false, false, true}},
    };
    for (const RndCase& tc : cases) {
        int16_t c = tc.c;
        for (size_t i = 0; i < tc.after.size(); ++i) {
            rndMove(c, tc.t, tc.step);
            EXPECT_EQ(c, tc.after[i]) << "c " << tc.c << " t " << tc.t << " tick " << i + 1;
            EXPECT_EQ(std::abs(c - tc.t) < tc.step, tc.converged[i])
                << "c " << tc.c << " t " << tc.t << " tick " << i + 1;
        }
    }
}

using test::Rig;

TEST(RandomFade, FirstTickSendsBlackAndDrawsTargets) {
    Rig rig;
    // Current colours and targets are all zero, so the first tick counts as converged and draws at
    // its end. Only zone 0's values are listed; the other zones draw 0 and get 1.
    rig.random.values = {0.5f, 0.5f, 0.5f};
    rig.controller.cmdRND();
    rig.controller.tick();
    EXPECT_FRAMES(rig.link.frames,
                  (test::Frames{{0, 0, 0, 0, 13}, {1, 0, 0, 0, 13}, {2, 0, 0, 0, 13}}));
    // trunc(255 * 0.5) + 1 = 128; trunc(127 * 0.5) + 1 = 64; trunc((255 - 128) * 0.5) + 1 = 64.
    EXPECT_EQ(rig.rec.rndR, (Zoned{128, 1, 1}));
    EXPECT_EQ(rig.rec.rndG, (Zoned{64, 1, 1}));
    EXPECT_EQ(rig.rec.rndB, (Zoned{64, 1, 1}));
}

TEST(RandomFade, NoNewTargetsWhileAnyChannelIsFar) {
    Rig rig;
    rig.panel.speed = 5;
    rig.rec.rndR = {10, 10, 10};
    rig.rec.curR = {10, 10, 10};
    // 180 goes to 185, 190 and 195 in three ticks; 195 is exactly one step away, which is not
    // converged, so this single channel holds back all nine draws.
    rig.rec.rndB[2] = 200;  // the one slow channel
    rig.rec.curB[2] = 180;
    rig.controller.cmdRND();
    for (int i = 0; i < 3; ++i) rig.controller.tick();
    EXPECT_EQ(rig.random.draws, 0) << "drawn too early";
    EXPECT_EQ(rig.rec.curB[2], 195);
    rig.controller.tick();  // 200: converged, targets drawn at the end of this tick
    EXPECT_EQ(rig.random.draws, 9);
    EXPECT_EQ(rig.link.frames.back(), (ZoneFrame{2, 10, 0, 200, 13}))
        << "the frames of that tick carry the converged colours";
}

TEST(RandomFade, ResumesFromWhereItStoppedAfterOn) {
    Rig rig;
    rig.panel.speed = 2;
    rig.rec.rndR = {100, 100, 100};
    rig.controller.cmdRND();
    rig.controller.tick();
    rig.controller.tick();
    EXPECT_EQ(rig.rec.curR[0], 4);
    rig.controller.cmdON();
    rig.controller.tick();
    rig.controller.cmdRND();
    rig.controller.tick();
    EXPECT_EQ(rig.rec.curR[0], 6);
    EXPECT_EQ(rig.rec.rndR[0], 100);
}

TEST(RandomFade, FallBelowZeroIsSentAsZero) {
    Rig rig;
    rig.panel.speed = 5;
    rig.rec.curR = {3, 0, 0};
    rig.rec.rndR = {1, 0, 0};
    rig.controller.cmdRND();
    rig.controller.tick();
    // 3 - 5 = -2 is clamped in the record as well as in the frame.
    EXPECT_EQ(rig.rec.curR[0], 0);
    EXPECT_EQ(rig.link.frames[0], (ZoneFrame{0, 0, 0, 0, 13}));
}

TEST(RandomFade, StepIsReadAtEachUse) {
    Rig rig;
    rig.rec.rndR = {50, 50, 50};
    rig.controller.cmdRND();
    rig.panel.speed = 5;
    rig.controller.tick();
    EXPECT_EQ(rig.rec.curR, (Zoned{5, 5, 5}));
    rig.panel.speed = 1;
    rig.controller.tick();
    EXPECT_EQ(rig.rec.curR, (Zoned{6, 6, 6}));
    // Nine channels over two ticks need at least one read each; the lower bound leaves room for
    // more.
    EXPECT_GE(rig.panel.sliderReads, 18);
}

TEST(GenTargetColor, FixedRandomValues) {
    struct Case {
        const char* what;
        std::vector<float> r;
        int16_t prevBlue;
        int16_t red, green, blue;
    };
    const float justUnder1 = std::nextafter(1.0f, 0.0f);
    // Each channel is trunc(factor * r) + 1, the factor being 255 for red, 255 - red for green and
    // 255 - (previous blue + red) for blue; a negative result is stored as 0. In the last row 105
    // * 0.5 = 52.5 is cut to 52 and gives 53. The added 1e-6 keeps 255 * r from falling just under
    // 99.
    const Case cases[] = {
        {"all zero", {0, 0, 0}, 0, 1, 1, 1},
        {"red just under 1", {justUnder1, 0.5f, 0}, 0, 255, 1, 1},
        {"red 100 then green 0.5", {99.0f / 255.0f + 1e-6f, 0.5f, 0}, 0, 100, 78, 1},
        // f = 255 - (200 + 100) = -45: blue is 1 when r < 1/45 and 0 otherwise.
        {"negative factor, small r", {99.0f / 255.0f + 1e-6f, 0, 0.02f}, 200, 100, 1, 1},
        {"negative factor, large r", {99.0f / 255.0f + 1e-6f, 0, 0.5f}, 200, 100, 1, 0},
        {"blue uses previous blue and new red", {99.0f / 255.0f + 1e-6f, 0, 0.5f}, 50, 100, 1, 53},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ControllerRecord rec;
        rec.rndB = {c.prevBlue, c.prevBlue, c.prevBlue};
        test::ScriptedRandom random;
        for (int zone = 0; zone < kZones; ++zone)
            random.values.insert(random.values.end(), c.r.begin(), c.r.end());
        GenTargetColor(rec, random);
        for (int zone = 0; zone < kZones; ++zone) {
            EXPECT_EQ(rec.rndR[zone], c.red);
            EXPECT_EQ(rec.rndG[zone], c.green);
            EXPECT_EQ(rec.rndB[zone], c.blue);
        }
    }
}

// The product is truncated as formed in double: rounding 254 * r to float first would give
// 32 here instead of 31.
TEST(GenTargetColor, ProductIsNotRoundedToFloatFirst) {
    const float r = 32.0f / 254.0f;  // 254 * r = 31.99999988 exactly
    // These two checks confirm that r tells the precisions apart: rounded to float the product is
    // 32 and green would be 33, in double it stays below 32 and green is 32.
    ASSERT_EQ(static_cast<float>(254.0f * r), 32.0f);
    ASSERT_LT(static_cast<double>(254.0f) * static_cast<double>(r), 32.0);
    ControllerRecord rec;
    test::ScriptedRandom random;
    random.values = {0.0f, r, 0.0f};  // red 1, then green from factor 254
    GenTargetColor(rec, random);
    EXPECT_EQ(rec.rndR[0], 1);
    EXPECT_EQ(rec.rndG[0], 32) << "trunc(31.99999...) + 1";
}

TEST(ClockSeededRandom, ValuesLieInZeroToOneExclusive) {
    ClockSeededRandom random;
    random.seed(12345);
    float lo = 1.0f, hi = 0.0f;
    // With two million evenly spread draws a minimum above 1e-5 is next to impossible, and the
    // fixed seed keeps the run repeatable.
    for (int i = 0; i < 2'000'000; ++i) {
        const float v = random.next();
        ASSERT_GE(v, 0.0f);
        ASSERT_LT(v, 1.0f);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    EXPECT_LT(lo, 1e-5f);
    EXPECT_GT(hi, 1.0f - 1e-5f);
    // The largest value the construction can give is still below 1.
    EXPECT_LT(static_cast<float>(0xFFFFFFu) * 0x1p-24f, 1.0f);
}

TEST(ClockSeededRandom, ClockSeedsDiffer) {
    ClockSeededRandom a, b;
    a.seedFromClock();
    b.seedFromClock();
    std::vector<float> sa, sb;
    for (int i = 0; i < 4; ++i) {
        sa.push_back(a.next());
        sb.push_back(b.next());
    }
    // Whole sequences are compared, so one chance match between the two sources does not fail the
    // test.
    EXPECT_NE(sa, sb);
}

}  // namespace
}  // namespace monitor
