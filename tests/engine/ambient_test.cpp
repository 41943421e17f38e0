/*
 * Pins the arithmetic that turns a zone's averaged screen colour into a strip colour, first stage
 * by stage and then as a whole. The peak of the three averages gives a scale, each channel is
 * scaled and offset into a product, and the level dims the products into the target. Smoothing
 * then moves the current colour half way there per tick. The last test runs a full AUTO tick
 * through the rig and checks record and frames together.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/ambient.h"
#include "engine/controller.h"
#include "tests/engine/rig.h"
#include "tests/support/frame_matchers.h"

namespace monitor {
namespace {

TEST(Ambient, Maxvalue) {
    EXPECT_EQ(maxvalue(5, 5, 5), 5);
    EXPECT_EQ(maxvalue(7, 3, 7), 7);
    EXPECT_EQ(maxvalue(3, 7, 7), 7);
    EXPECT_EQ(maxvalue(-1, -4, -9), -1);
    EXPECT_EQ(maxvalue(1, 2, 3), 3);
    EXPECT_EQ(maxvalue(3, 2, 1), 3);
    EXPECT_EQ(maxvalue(2, 3, 1), 3);
}

// Every row of the worked examples, k and t included: they pin the exact rounding of each
// double and float operation.
TEST(Ambient, WorkedExamples) {
    struct Row {
        const char* area;
        int16_t r, g, b, level;
        double k;  // 0: no k is formed
        int32_t tR, tG, tB;
        int16_t ambR, ambG, ambB;
    };
    // The red row by hand: k is 230 / 100 as a float, 230 / k + 10 is about 110, and 110 * 2.55 =
    // 280.5 is cut to 280. Products are cut towards zero, so green's -43.2 gives -43, but the
    // level step rounds to nearest: -17 * 86 / 255 = -5.7 gives -6.
    const Row rows[] = {
        {"saturated red edge", 285, 0, 0, 95, 0, 0, 0, 0, 0, 0, 0},
        {"red", 230, 30, 30, 86, 2.299999952316284, 280, -43, -17, 94, -15, -6},
        {"light grey", 240, 240, 240, 240, 2.4000000953674316, 280, 178, 203, 264, 168, 191},
        {"white", 255, 255, 255, 255, 2.549999952316284, 280, 178, 204, 280, 178, 204},
        {"green under 30 % of the peak", 200, 50, 120, 123, 2, 280, -12, 102, 135, -6, 49},
        {"dark but coloured", 130, 40, 70, 20, 1.2999999523162842, 280, 1, 86, 22, 0, 7},
        {"peak 100, red 90", 90, 100, 50, 255, 1, 254, 178, 76, 254, 178, 76},
        {"peak 100, green 90", 100, 90, 90, 255, 1, 280, 153, 178, 280, 153, 178},
        {"peak 100 in blue", 60, 80, 100, 255, 1, 178, 127, 204, 178, 127, 204},
        {"level 0", 200, 100, 50, 0, 2, 280, 51, 12, 0, 0, 0},
        {"extremes", 285, 1, 1, 255, 2.8499999046325684, 280, -75, -50, 280, -75, -50},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.area);
        if (row.k != 0) {
            const float k = ambientScale(maxvalue(row.r, row.g, row.b));
            EXPECT_EQ(static_cast<double>(k), row.k);
            EXPECT_EQ(ambientProduct(row.r, k, 10.0f), row.tR);
            EXPECT_EQ(ambientProduct(row.g, k, -30.0f), row.tG);
            EXPECT_EQ(ambientProduct(row.b, k, -20.0f), row.tB);
        }
        const AmbientTarget t = ambientTarget(row.r, row.g, row.b, row.level);
        EXPECT_EQ(t.r, row.ambR);
        EXPECT_EQ(t.g, row.ambG);
        EXPECT_EQ(t.b, row.ambB);
    }
}

// Cases where another precision (a 64-bit intermediate, k in double, a fused multiply-add)
// moves t by one.
TEST(Ambient, PrecisionCases) {
    EXPECT_EQ(ambientProduct(90, 1.0f, 10.0f), 254) << "100 * 2.55 = 254.99999999999997";
    EXPECT_EQ(ambientProduct(90, 1.0f, -30.0f), 153) << "60 * 2.55 rounds to exactly 153";
    EXPECT_EQ(ambientProduct(100, 1.0f, -20.0f), 204) << "80 * 2.55 is a tie, to even";
    EXPECT_EQ(ambientProduct(200, ambientScale(200), -20.0f), 204);
    EXPECT_EQ(ambientProduct(240, ambientScale(240), -20.0f), 203) << "k = 2.4000000953674316";
    EXPECT_EQ(ambientProduct(255, ambientScale(255), -20.0f), 204) << "k = 2.549999952316284";

    // The strongest channel: red 280, green 178, blue 203 for 130 of the 285 peaks, else 204.
    int blue203 = 0;
    // A peak divided by its own k is about 100. Red and green then land near 280.5 and 178.5,
    // where a tiny error is cut away, but blue lands on 80 * 2.55 = 204 itself, so a slight error
    // downwards gives 203.
    for (int16_t m = 1; m <= 285; ++m) {
        const float k = ambientScale(m);
        EXPECT_EQ(ambientProduct(m, k, 10.0f), 280) << m;
        EXPECT_EQ(ambientProduct(m, k, -30.0f), 178) << m;
        const int32_t blue = ambientProduct(m, k, -20.0f);
        EXPECT_TRUE(blue == 203 || blue == 204) << m;
        if (blue == 203) ++blue203;
    }
    EXPECT_EQ(blue203, 130);
}

// One zero average blacks out all three channels. Without that rule (0, 100, 100) at level 255
// would give 25, 178, 204, because the offset of 10 lifts even a red of 0.
TEST(Ambient, AnyZeroAverageGivesBlack) {
    const AmbientTarget cases[] = {ambientTarget(285, 0, 0, 95), ambientTarget(0, 0, 0, 200),
                                   ambientTarget(0, 100, 100, 255),
                                   ambientTarget(100, 100, 0, 255)};
    for (const AmbientTarget& t : cases) {
        EXPECT_EQ(t.r, 0);
        EXPECT_EQ(t.g, 0);
        EXPECT_EQ(t.b, 0);
    }
}

// Returns the clamped value after each tick. The clamp feeds back into the next step: from 255
// towards 280 the midpoint lies above 255 and is cut back to it every time.
std::vector<int16_t> smoothFrom(int16_t cur, int16_t tgt, int ticks) {
    std::vector<int16_t> seq;
    for (int i = 0; i < ticks; ++i) {
        smoothChannel(cur, tgt);
        // The clamp that follows every zone update.
        if (cur < 0) cur = 0;
        if (cur > 255) cur = 255;
        seq.push_back(cur);
    }
    return seq;
}

// A step goes to the midpoint with halves rounded to even, so a value can rest one short of an odd
// target: 254 towards 255 gives 254.5 and stays 254, and 202 towards 201 gives 201.5 and stays
// 202.
TEST(Ambient, SmoothingSequences) {
    using Seq = std::vector<int16_t>;
    EXPECT_EQ(smoothFrom(0, 255, 9), (Seq{128, 192, 224, 240, 248, 252, 254, 254, 254}));
    EXPECT_EQ(smoothFrom(0, 254, 10), (Seq{127, 190, 222, 238, 246, 250, 252, 253, 254, 254}));
    EXPECT_EQ(smoothFrom(255, 201, 7), (Seq{228, 214, 208, 204, 202, 202, 202}));
    EXPECT_EQ(smoothFrom(0, 280, 5), (Seq{140, 210, 245, 255, 255}));
    EXPECT_EQ(smoothFrom(255, -15, 6), (Seq{120, 52, 18, 2, 0, 0}));
    EXPECT_EQ(smoothFrom(254, 255, 2), (Seq{254, 254}));
    EXPECT_EQ(smoothFrom(253, 254, 2), (Seq{254, 254}));
    EXPECT_EQ(smoothFrom(0, 3, 3), (Seq{2, 2, 2}));
    EXPECT_EQ(smoothFrom(255, 280, 2), (Seq{255, 255}));
    EXPECT_EQ(smoothFrom(0, -75, 2), (Seq{0, 0}));
    EXPECT_EQ(smoothFrom(201, 201, 2), (Seq{201, 201})) << "a value on an odd target stays";
}

// The targets span the extremes row above, -75 to 280. A step depends only on value and target, so
// two equal values in a row mean it has settled for good; 0 towards 254 needs all nine ticks.
TEST(Ambient, SettlesWithinNineTicksFromAnyStart) {
    for (int16_t start = 0; start <= 255; ++start) {
        for (int16_t tgt = -75; tgt <= 280; ++tgt) {
            const std::vector<int16_t> seq = smoothFrom(start, tgt, 10);
            ASSERT_EQ(seq[8], seq[9]) << start << " towards " << tgt;
        }
    }
}

TEST(Ambient, AutoStepSamplesMapsSmoothsAndSendsEachZoneInTurn) {
    test::Rig rig;
    // Plain references: clang 14 does not let a lambda capture a structured binding.
    ControllerRecord& rec = rig.rec;
    test::RecordingLink& link = rig.link;
    test::ScriptedScanner& scanner = rig.scanner;
    Controller& controller = rig.controller;
    rec.areaX1 = {5, 5, 1140};
    // These results are rows of WorkedExamples, so the targets expected below are already pinned
    // there.
    scanner.perZone = {{230, 30, 30, 86}, {255, 255, 255, 255}, {285, 0, 0, 95}};
    rec.curR[2] = 200;
    // Each zone's frame goes out before the next zone is sampled.
    std::vector<size_t> framesAtScan;
    scanner.duringScan = [&](int) {
        framesAtScan.push_back(link.frames.size());
        return true;
    };
    controller.cmdAuto();
    EXPECT_EQ(controller.tick(), Outcome::Done);
    EXPECT_EQ(framesAtScan, (std::vector<size_t>{0, 1, 2}));
    EXPECT_EQ(scanner.zones, (std::vector<int>{0, 1, 2}));
    // Targets are stored unclamped, negatives and values above 255 included; only the current
    // colour is clamped. Zone 1's red of 280 therefore gives 140 on the first step, not 128.
    EXPECT_EQ(rec.ambR, (Zoned{94, 280, 0}));
    EXPECT_EQ(rec.ambG, (Zoned{-15, 178, 0}));
    EXPECT_EQ(rec.ambB, (Zoned{-6, 204, 0}));
    // Half way from black (and from red 200 for zone 2), then clamped.
    EXPECT_FRAMES(link.frames,
                  (test::Frames{{0, 47, 0, 0, 13}, {1, 140, 89, 102, 13}, {2, 100, 0, 0, 13}}));
    EXPECT_EQ(rec.scanR, 285) << "the scan fields hold zone 2's results";
    EXPECT_EQ(rec.tickCount, 1);
}

}  // namespace
}  // namespace monitor
