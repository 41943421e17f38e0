// A scan's grid clipped to the screen and the cache of its points: no server needed.

#include <algorithm>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "sampling/grid_cache.h"

namespace monitor {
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

std::vector<int64_t> positions(const GridAxis& a) {
    std::vector<int64_t> out;
    for (int64_t k = 0; k < a.count; ++k) out.push_back(a.first + k * a.step);
    return out;
}

TEST(GridAxis, KeepsExactlyTheWalkedPositionsOnTheScreen) {
    const struct {
        int32_t from, to, step, limit;
        GridAxis axis;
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
        const GridAxis got = clipGridAxis(c.from, c.to, c.step, 0, c.limit);
        EXPECT_EQ(positions(got), walked(c.from, c.to, c.step, c.limit));
        EXPECT_EQ(positions(got), positions(c.axis));
        if (c.axis.count > 0) {
            EXPECT_EQ(got, c.axis);
        }
    }
}

TEST(GridAxis, IndexOfFindsOnlyTheClippedPositions) {
    const GridAxis a = clipGridAxis(-40, 380, 25, 0, 320);  // 10, 35, ..., 310
    EXPECT_EQ(a.indexOf(10), 0);
    EXPECT_EQ(a.indexOf(35), 1);
    EXPECT_EQ(a.indexOf(310), 12);
    EXPECT_EQ(a.last(), 310);
    for (const int64_t v : {-15, 9, 11, 36, 335, 1 << 20}) {
        EXPECT_FALSE(a.indexOf(v).has_value()) << v;
    }
    EXPECT_FALSE(GridAxis{}.indexOf(0).has_value());
}

TEST(GridCache, AGridWithNoRowsOrNoColumnsOnTheScreenHasNoPoints) {
    const ScreenRect screen{0, 0, 320, 240};
    GridCache zone;
    ASSERT_TRUE(zone.reshape({5, 300, 25, 5, 235, 50}, screen));
    EXPECT_EQ(zone.columns(), (GridAxis{5, 25, 12}));
    EXPECT_EQ(zone.rows(), (GridAxis{5, 50, 5}));
    EXPECT_EQ(zone.points(), 60);
    EXPECT_EQ(zone.box(), (ScreenRect{5, 5, 281, 206}));
    // Columns on the screen but rows below it: nothing at all, columns included.
    EXPECT_FALSE(zone.reshape({5, 300, 25, 300, 400, 50}, screen));
    EXPECT_TRUE(zone.empty());
    EXPECT_EQ(zone.columns(), GridAxis{});
    EXPECT_EQ(zone.box(), ScreenRect{});
    EXPECT_EQ(zone.find(5, 5), nullptr);
    EXPECT_FALSE(zone.reshape({-300, -10, 25, 5, 235, 50}, screen));
    EXPECT_FALSE(zone.reshape({5, 300, 25, 5, 235, 50}, ScreenRect{}));
}

// The sampler walks each row in step order, so a point right after the last one found is
// found without a division; any other point, and any point after a reshape, the long way.
// Every walk must land on the value the point holds.
TEST(GridCache, FindsEveryPointWhicheverOrderItIsAskedIn) {
    GridCache cache;
    ASSERT_TRUE(cache.reshape({-20, 300, 30, 10, 100, 45}, {0, 0, 320, 240}));  // 10, 40, ... 280
    ASSERT_EQ(cache.columns(), (GridAxis{10, 30, 10}));
    ASSERT_EQ(cache.rows(), (GridAxis{10, 45, 3}));
    for (int64_t r = 0; r < cache.rows().count; ++r) {
        for (int64_t k = 0; k < cache.columns().count; ++k) {
            cache.row(r)[k] = static_cast<PixelColour>(r * 100 + k);
        }
    }
    const auto valueAt = [&](int32_t x, int32_t y) -> int64_t {
        const PixelColour* p = cache.find(x, y);
        return p == nullptr ? -1 : static_cast<int64_t>(*p);
    };
    // Row by row in step order, past the last column into the next row.
    for (int32_t y : {10, 55, 100}) {
        for (int32_t x = 10; x <= 280; x += 30) {
            EXPECT_EQ(valueAt(x, y), (y - 10) / 45 * 100 + (x - 10) / 30) << x << "," << y;
        }
        EXPECT_EQ(valueAt(310, y), -1) << "past the last column of row " << y;
    }
    // Jumps back, a point of the next row at the next column's x, points between the grid's.
    EXPECT_EQ(valueAt(40, 10), 1);
    EXPECT_EQ(valueAt(70, 55), 102);
    EXPECT_EQ(valueAt(100, 56), -1);
    EXPECT_EQ(valueAt(100, 55), 103);
    EXPECT_EQ(valueAt(131, 55), -1);
    EXPECT_EQ(valueAt(130, 55), 104);
    // A reshape to a grid whose next point would be the old one's: found afresh.
    EXPECT_EQ(valueAt(10, 100), 200);
    ASSERT_TRUE(cache.reshape({10, 300, 15, 100, 100, 1}, {0, 0, 320, 240}));
    cache.row(0)[1] = 7;
    EXPECT_EQ(valueAt(40, 100), static_cast<int64_t>(kReadFailed));
    EXPECT_EQ(valueAt(25, 100), 7);
}

TEST(GridCache, ASpanHoldsTheRowFromItsFirstPointOnWhileTheEpochStays) {
    GridCache cache;
    ASSERT_TRUE(cache.reshape({-15, 200, 20, 30, 30, 1}, {-100, 0, 100, 100}));  // -15 ... 85
    for (int64_t k = 0; k < cache.columns().count; ++k) {
        cache.row(0)[k] = static_cast<PixelColour>(10 + k);
    }
    uint64_t epoch = 7;
    const RowSpan span = cache.span(25, 400, 20, 30, &epoch);
    ASSERT_EQ(span.count, 4);  // 25, 45, 65, 85: the rest is off the screen
    EXPECT_EQ(span.values[0], 12u);
    EXPECT_TRUE(span.holds(3));
    EXPECT_FALSE(span.holds(4));
    ++epoch;
    EXPECT_FALSE(span.holds(0));
    EXPECT_EQ(cache.span(25, 65, 20, 30, &epoch).count, 3);   // not past x2
    EXPECT_EQ(cache.span(25, 400, 10, 30, &epoch).count, 0);  // another step
    EXPECT_EQ(cache.span(26, 400, 20, 30, &epoch).count, 0);  // not one of the points
    EXPECT_EQ(cache.span(25, 400, 20, 31, &epoch).count, 0);  // nor one of the rows
    EXPECT_EQ(cache.span(45, 25, 20, 30, &epoch).count, 0);   // backwards
}

}  // namespace
}  // namespace monitor
