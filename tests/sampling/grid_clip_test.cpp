// Clipping a scan's grid to the screen: no server needed.

#include <algorithm>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "sampling/x11/grid_clip.h"

namespace monitor::x11 {
namespace {

/// The positions the sampler walks from..to by step that lie in 0..limit-1, ascending.
std::vector<int64_t> walked(int32_t from, int32_t to, int32_t step, int32_t limit) {
    std::vector<int64_t> kept;
    if (step == 0) return kept;
    for (int64_t v = from; step > 0 ? v <= to : v >= to; v += step) {
        if (v >= 0 && v < limit) kept.push_back(v);
    }
    if (step < 0) std::reverse(kept.begin(), kept.end());
    return kept;
}

std::vector<int64_t> positions(const Axis& a) {
    std::vector<int64_t> out;
    for (int64_t k = 0; k < a.count; ++k) out.push_back(a.first + k * a.step);
    return out;
}

TEST(GridClip, KeepsExactlyTheWalkedPositionsOnTheScreen) {
    const struct {
        int32_t from, to, step, limit;
        Axis axis;
    } cases[] = {
        {5, 235, 50, 240, {5, 50, 5}},                     // a zone at the usual row step
        {-40, 380, 25, 320, {10, 25, 13}},                 // off both ends
        {300, 50, -25, 320, {50, 25, 11}},                 // backwards
        {330, -20, -25, 320, {5, 25, 13}},                 // backwards, off both ends
        {7, 7, 25, 320, {7, 25, 1}},                       // one position
        {0, 319, 1, 320, {0, 1, 320}},                     // every pixel
        {319, 319, -1, 320, {319, 1, 1}},                  // the last pixel
        {320, 400, 1, 320, {}},                            // just past the end
        {-300, -10, 25, 320, {}},                          // wholly before the start
        {-1, -1, 1, 320, {}},                              // just before it
        {100, 5, 25, 320, {}},                             // empty: first beyond last
        {5, 100, -25, 320, {}},                            // empty backwards
        {5, 100, 0, 320, {}},                              // a zero step samples nothing
        {5, 100, 25, 0, {}},                               // no screen
        {-32768, 32767, 25, 32767, {7, 25, 1311}},         // the 16-bit ends
        {32767, -32768, -25, 32767, {17, 25, 1310}},       //   and backwards
        {-32768, 32767, 32767, 32767, {32766, 32767, 1}},  // the widest step forwards
        {32767, -32768, -32768, 32767, {}},                // backwards: only 32767 and -1
        {32767, 32767, 1, 32767, {}},                      // the largest coordinate
        {0, 32766, 32766, 32767, {0, 32766, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.from << ".." << c.to << " by " << c.step << " on " << c.limit);
        const Axis got = clipAxis(c.from, c.to, c.step, c.limit);
        EXPECT_EQ(positions(got), walked(c.from, c.to, c.step, c.limit));
        EXPECT_EQ(positions(got), positions(c.axis));
        if (c.axis.count > 0) {
            EXPECT_EQ(got, c.axis);
        }
    }
}

TEST(GridClip, IndexOfFindsOnlyTheClippedPositions) {
    const Axis a = clipAxis(-40, 380, 25, 320);  // 10, 35, ..., 310
    EXPECT_EQ(a.indexOf(10), 0);
    EXPECT_EQ(a.indexOf(35), 1);
    EXPECT_EQ(a.indexOf(310), 12);
    EXPECT_EQ(a.last(), 310);
    for (const int64_t v : {-15, 9, 11, 36, 335, 1 << 20}) {
        EXPECT_FALSE(a.indexOf(v).has_value()) << v;
    }
    EXPECT_FALSE(Axis{}.indexOf(0).has_value());
}

TEST(GridClip, AGridWithNoRowsOrNoColumnsOnTheScreenHasNoPoints) {
    const ClippedGrid zone = clipGrid({5, 300, 25, 5, 235, 50}, 320, 240);
    EXPECT_EQ(zone.columns, (Axis{5, 25, 12}));
    EXPECT_EQ(zone.rows, (Axis{5, 50, 5}));
    EXPECT_EQ(zone.points(), 60);
    // Columns on the screen but rows below it: nothing at all, columns included.
    const ClippedGrid below = clipGrid({5, 300, 25, 300, 400, 50}, 320, 240);
    EXPECT_TRUE(below.empty());
    EXPECT_EQ(below, ClippedGrid{});
    EXPECT_TRUE(clipGrid({-300, -10, 25, 5, 235, 50}, 320, 240).empty());
    EXPECT_TRUE(clipGrid({5, 300, 25, 5, 235, 50}, 0, 0).empty());
}

}  // namespace
}  // namespace monitor::x11
