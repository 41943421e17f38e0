// The area sampler on in-memory pictures: the colour arithmetic, the walk over the grid, the
// marks, and what a yield may change while a scan runs.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/controller_record.h"
#include "engine/ports.h"
#include "sampling/area_sampler.h"
#include "tests/support/colour.h"
#include "tests/support/memory_screen.h"
#include "tests/support/port_fakes.h"

namespace monitor {

// Found by argument-dependent lookup, so it lives in the namespace of MemoryScreen.
void PrintTo(const MemoryScreen::Point& p, std::ostream* os) {
    *os << "(" << p.x << ", " << p.y << ")";
}

namespace {

using Point = MemoryScreen::Point;

using test::rgb;

using test::FakePanel;
using test::ScriptedLoop;

struct Results {
    int16_t r, g, b, level;
    bool operator==(const Results&) const = default;
};

void PrintTo(const Results& v, std::ostream* os) {
    *os << "(R " << v.r << ", G " << v.g << ", B " << v.b << ", level " << v.level << ")";
}

/// Sets zone 0's rectangle from the arguments and scans zone 0.
Outcome scanZone0(AreaSampler& sampler, ControllerRecord& rec, int16_t x1, int16_t x2, int16_t y1,
                  int16_t y2, int16_t xStep, int16_t yStep) {
    rec.areaX1[0] = x1;
    rec.areaX2[0] = x2;
    rec.areaY1[0] = y1;
    rec.areaY2[0] = y2;
    return sampler.ScanArea(rec, 0, xStep, yStep);
}

class SamplerTest : public ::testing::Test {
protected:
    explicit SamplerTest(int32_t width = 300, int32_t height = 300) : screen(width, height) {}

    Outcome scan(int16_t x1, int16_t x2, int16_t y1, int16_t y2, int16_t xStep, int16_t yStep) {
        return scanZone0(sampler, rec, x1, x2, y1, y2, xStep, yStep);
    }
    /// Leaves values in the results that no scan of these pictures produces.
    void presetResults() {
        rec.scanR = 77;
        rec.scanG = 78;
        rec.scanB = 79;
        rec.scanLevel = 80;
    }
    Results results() const { return {rec.scanR, rec.scanG, rec.scanB, rec.scanLevel}; }
    /// Puts the colours along row 0 from column 0 and scans exactly those pixels.
    Results scanRow(const std::vector<PixelColour>& colours) {
        for (size_t i = 0; i < colours.size(); ++i) {
            screen.set(static_cast<int32_t>(i), 0, colours[i]);
        }
        presetResults();
        EXPECT_EQ(scan(0, static_cast<int16_t>(colours.size() - 1), 0, 0, 1, 1), Outcome::Done);
        EXPECT_EQ(screen.reads().size(), colours.size());
        return results();
    }

    MemoryScreen screen;
    FakePanel panel;
    ScriptedLoop loop;
    ControllerRecord rec;
    AreaSampler sampler{screen, panel, loop};
};

TEST(MaxColorTest, DominantChannelAndTieBreaks) {
    struct Case {
        int16_t r, g, b, expected;
    };
    const Case cases[] = {
        {200, 100, 100, 1}, {100, 200, 100, 2}, {100, 100, 200, 3},
        {200, 200, 100, 2},  // green wins a tie with red
        {100, 200, 200, 2},  // and with blue
        {200, 200, 200, 2},  // and a three-way tie
        {200, 100, 200, 3},  // blue wins a tie with red when green is below
        {200, 201, 200, 2}, {201, 200, 200, 1}, {200, 199, 201, 3},
        {0, 0, 0, 2},       {-1, 0, 0, 2},      {255, 0, 0, 1},
        {255, 255, 0, 2},   {255, 0, 255, 3},   {0, 255, 255, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(maxcolor(c.r, c.g, c.b), c.expected) << c.r << ", " << c.g << ", " << c.b;
    }
}

// Six equal pixels: the colour means are the pixel's channels after the boost, the level its
// brightness.
TEST_F(SamplerTest, LitBrightGreyAndBoostOfOnePixel) {
    struct Case {
        PixelColour colour;
        Results expected;
    };
    const Case cases[] = {
        {rgb(10, 10, 10), {0, 0, 0, 0}},  // not lit
        {rgb(0, 0, 11), {0, 0, 0, 3}},    // lit, brightness 3
        {rgb(0, 11, 0), {0, 0, 0, 3}},
        {rgb(100, 100, 100), {0, 0, 0, 100}},  // lit, not bright
        {rgb(101, 0, 0), {131, 0, 0, 33}},     // bright and raised
        {rgb(0, 0, 101), {0, 0, 131, 33}},
        {rgb(121, 106, 106), {121, 106, 106, 111}},  // grey: distance exactly 10
        {rgb(122, 106, 106), {152, 106, 106, 111}},  // distance 11: raised
        {rgb(110, 100, 100), {110, 100, 100, 103}},
        {rgb(120, 100, 100), {150, 100, 100, 106}},
        {rgb(255, 0, 0), {285, 0, 0, 85}},  // raised past 255, not clamped
        {rgb(255, 255, 0), {255, 285, 0, 170}},
        {rgb(255, 0, 255), {255, 0, 285, 170}},
        {rgb(0, 255, 255), {0, 285, 255, 170}},
        {rgb(255, 255, 255), {255, 255, 255, 255}},
        {kReadFailed, {0, 0, 0, 0}},                   // R = -1, G = B = 0: passed over
        {0xFF000000u | rgb(200, 0, 0), {0, 0, 0, 0}},  // top byte set: negative channels
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << "colour 0x" << c.colour);
        MemoryScreen picture(6, 1, c.colour);
        AreaSampler local(picture, panel, loop);
        presetResults();
        rec.areaX1[0] = 0;
        rec.areaX2[0] = 5;
        rec.areaY1[0] = 0;
        rec.areaY2[0] = 0;
        ASSERT_EQ(local.ScanArea(rec, 0, 1, 1), Outcome::Done);
        EXPECT_EQ(picture.reads().size(), 6u);
        EXPECT_EQ(results(), c.expected);
    }
}

TEST_F(SamplerTest, ColourNeedsSixBrightPixelsWhileLevelCountsEveryLitOne) {
    const PixelColour red = rgb(200, 0, 0);   // raised to 230, brightness 66
    const PixelColour dim = rgb(50, 50, 50);  // lit only, brightness 50
    const PixelColour dark = rgb(5, 5, 5);    // neither
    // Five bright: no colour; the level is (5 * 66 + 50) / 6 = 63.3.
    EXPECT_EQ(scanRow({red, red, red, red, red, dim, dark}), (Results{0, 0, 0, 63}));
    screen = MemoryScreen(300, 300);
    EXPECT_EQ(scanRow({red, red, red, red, red, red, dim, dark}), (Results{230, 0, 0, 64}));
}

TEST_F(SamplerTest, MeansRoundHalfToEven) {
    // Blue-dominant bright pixels carry the small reds; blue is raised to 230.
    const auto withRed = [](uint32_t r) { return rgb(r, 0, 200); };
    // Red sum 15 over 6 is 2.5, stored 2.
    EXPECT_EQ(scanRow({withRed(0), withRed(0), withRed(0), withRed(0), withRed(5), withRed(10)}).r,
              2);
    // Red sum 21 over 6 is 3.5, stored 4.
    screen = MemoryScreen(300, 300);
    EXPECT_EQ(scanRow({withRed(0), withRed(0), withRed(0), withRed(0), withRed(10), withRed(11)}).r,
              4);
    // Levels 3 and 4 give 3.5, stored 4; levels 4 and 5 give 4.5, also stored 4.
    screen = MemoryScreen(300, 300);
    EXPECT_EQ(scanRow({rgb(11, 0, 0), rgb(12, 0, 0)}), (Results{0, 0, 0, 4}));
    screen = MemoryScreen(300, 300);
    EXPECT_EQ(scanRow({rgb(12, 0, 0), rgb(15, 0, 0)}), (Results{0, 0, 0, 4}));
}

TEST_F(SamplerTest, WalksTheGridInBothDirections) {
    struct Case {
        const char* name;
        int16_t x1, x2, y1, y2, xStep, yStep;
        std::vector<int32_t> columns, rows;
    };
    const Case cases[] = {
        {"default left strip columns", 5, 140, 5, 5, 25, 50, {5, 30, 55, 80, 105, 130}, {5}},
        {"last bound on the grid", 0, 100, 0, 100, 50, 50, {0, 50, 100}, {0, 50, 100}},
        {"single point", 7, 7, 9, 9, 25, 50, {7}, {9}},
        {"negative column step", 100, 50, 0, 0, -25, 50, {100, 75, 50}, {0}},
        {"negative row step", 0, 0, 200, 99, 25, -50, {0}, {200, 150, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryScreen picture(300, 300);
        AreaSampler local(picture, panel, loop);
        ASSERT_EQ(scanZone0(local, rec, c.x1, c.x2, c.y1, c.y2, c.xStep, c.yStep), Outcome::Done);
        std::vector<Point> expected;
        for (int32_t y : c.rows) {
            for (int32_t x : c.columns) expected.push_back({x, y});
        }
        EXPECT_EQ(picture.reads(), expected);
        ASSERT_EQ(picture.grids().size(), 1u);
        const ScanGrid& g = picture.grids()[0];
        EXPECT_EQ((std::vector<int32_t>{g.x1, g.x2, g.xStep, g.y1, g.y2, g.yStep}),
                  (std::vector<int32_t>{c.x1, c.x2, c.xStep, c.y1, c.y2, c.yStep}));
    }
}

TEST_F(SamplerTest, EmptyRectanglesZeroStepsAndFailedReadsGiveZeroResults) {
    struct Case {
        const char* name;
        int16_t x1, x2, y1, y2, xStep, yStep;
        bool failing;
        size_t reads;
    };
    const Case cases[] = {
        {"columns reversed", 20, 10, 0, 100, 25, 50, false, 0},
        {"rows reversed", 0, 100, 20, 10, 25, 50, false, 0},
        {"reversed for a negative step", 10, 20, 0, 0, -5, 50, false, 0},
        {"zero column step", 0, 100, 0, 100, 0, 50, false, 0},
        {"zero row step", 0, 100, 0, 100, 25, 0, false, 0},
        {"zero steps on a single point", 5, 5, 5, 5, 0, 0, false, 0},
        {"every read fails", 0, 250, 0, 250, 25, 50, true, 66},
        {"wholly off the picture", -500, -400, 0, 250, 25, 50, false, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryScreen picture(300, 300, rgb(255, 255, 255));
        picture.setFailing(c.failing);
        AreaSampler local(picture, panel, loop);
        presetResults();
        EXPECT_EQ(scanZone0(local, rec, c.x1, c.x2, c.y1, c.y2, c.xStep, c.yStep), Outcome::Done);
        EXPECT_EQ(picture.reads().size(), c.reads);
        EXPECT_EQ(results(), (Results{0, 0, 0, 0}));
    }
}

TEST_F(SamplerTest, MarksSurroundEveryBrightPixelWhileTheBoxIsTicked) {
    screen.set(100, 200, rgb(255, 255, 255));  // bright and grey
    screen.set(150, 200, rgb(0, 0, 120));      // bright and coloured
    screen.set(125, 200, rgb(90, 90, 90));     // lit only: never marked
    panel.mark = 1;
    ASSERT_EQ(scan(100, 150, 200, 200, 25, 50), Outcome::Done);
    EXPECT_EQ(screen.paints(), (std::vector<Point>{{101, 201},
                                                   {99, 201},
                                                   {101, 199},
                                                   {99, 199},
                                                   {151, 201},
                                                   {149, 201},
                                                   {151, 199},
                                                   {149, 199}}));
    EXPECT_EQ(screen.at(100, 200), rgb(255, 255, 255));  // the sampled pixel stays
    EXPECT_EQ(screen.at(99, 199), 0u);
    EXPECT_EQ(panel.markReads, 2);  // once per bright pixel

    for (int16_t state : {int16_t{0}, int16_t{2}}) {
        SCOPED_TRACE(state);
        MemoryScreen picture(300, 300, rgb(255, 255, 255));
        AreaSampler local(picture, panel, loop);
        panel.mark = state;
        ASSERT_EQ(local.ScanArea(rec, 0, 25, 50), Outcome::Done);
        EXPECT_TRUE(picture.paints().empty());
    }
}

TEST_F(SamplerTest, MarkBoxIsReadAtEachBrightPixel) {
    screen.fill(rgb(255, 0, 0));
    // Ticked during the yield of the second pixel: that pixel and the third are marked;
    // cleared during the yield of the third, which is then not marked after all.
    loop.onYield = [&](int n) {
        if (n == 2) panel.mark = 1;
        if (n == 4) panel.mark = 0;
        return true;
    };
    ASSERT_EQ(scan(10, 50, 10, 10, 10, 50), Outcome::Done);
    EXPECT_EQ(screen.paints(),
              (std::vector<Point>{
                  {21, 11}, {19, 11}, {21, 9}, {19, 9}, {31, 11}, {29, 11}, {31, 9}, {29, 9}}));
}

// A capture that holds a row in memory serves its reads from there: the results and marks
// are those of reading every point, also when the picture changes during a yield in the
// middle of a row, which ends the span, so the rest of the row is read as it is then.
TEST_F(SamplerTest, RowsHeldInMemoryGiveWhatReadingEveryPointGives) {
    struct Case {
        const char* name;
        int16_t x1, x2, y1, y2, xStep, yStep;
        int16_t mark;
        int changeAtYield;  // the yield during which the next point turns white; 0 none
    };
    const Case cases[] = {
        {"default left strip", 5, 140, 5, 255, 25, 50, 0, 0},
        {"every pixel, marks ticked", 0, 40, 0, 40, 1, 3, 1, 0},
        {"rows partly off the picture", 250, 400, 5, 295, 25, 50, 1, 0},
        {"negative column step", 200, 0, 5, 255, -25, 50, 0, 0},
        {"picture changed in the middle of a row", 5, 140, 5, 255, 25, 50, 0, 3},
        {"the same, marks ticked", 0, 40, 0, 40, 1, 3, 1, 50},
    };
    // Dark blocks, lit and bright pixels, grey and coloured ones.
    const auto picture = [](int32_t x, int32_t y) {
        if ((x / 16 + y / 12) % 4 == 0) return rgb(6, 6, 6);
        return rgb(static_cast<uint32_t>(x * 3) & 0xFFu, static_cast<uint32_t>(y * 2) & 0xFFu,
                   static_cast<uint32_t>(x + y) & 0xFFu);
    };
    struct Scan {
        Results results;
        std::vector<Point> paints;
        int spans;
    };
    const auto run = [&](const Case& c, bool spans) {
        MemoryScreen shown(300, 300);
        for (int32_t y = 0; y < 300; ++y) {
            for (int32_t x = 0; x < 300; ++x) shown.set(x, y, picture(x, y));
        }
        shown.setRowSpans(spans);
        FakePanel marks;
        marks.mark = c.mark;
        ScriptedLoop changing;
        // The points in walk order, to find the one after the changing yield's.
        std::vector<Point> walk;
        for (int32_t y = c.y1; y <= c.y2; y += c.yStep) {
            for (int32_t x = c.x1; c.xStep > 0 ? x <= c.x2 : x >= c.x2; x += c.xStep)
                walk.push_back({x, y});
        }
        changing.onYield = [&](int n) {
            if (n == c.changeAtYield) {
                shown.set(walk[static_cast<size_t>(n)].x, walk[static_cast<size_t>(n)].y,
                          rgb(255, 255, 255));
            }
            return true;
        };
        AreaSampler local(shown, marks, changing);
        ControllerRecord r;
        EXPECT_EQ(scanZone0(local, r, c.x1, c.x2, c.y1, c.y2, c.xStep, c.yStep), Outcome::Done);
        return Scan{{r.scanR, r.scanG, r.scanB, r.scanLevel}, shown.paints(), shown.spans()};
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Scan read = run(c, false);
        const Scan held = run(c, true);
        EXPECT_EQ(held.results, read.results);
        EXPECT_EQ(held.paints, read.paints);
        EXPECT_EQ(held.spans > 0, c.xStep > 0);
    }

    // One dark row with a point turned white during the yield before it is read: a read from
    // the span handed out at the row's start would still see it dark, and no level at all.
    MemoryScreen dark(8, 1);
    dark.setRowSpans(true);
    ScriptedLoop changing;
    changing.onYield = [&](int n) {
        if (n == 2) dark.set(n, 0, rgb(255, 255, 255));
        return true;
    };
    AreaSampler local(dark, panel, changing);
    presetResults();
    ASSERT_EQ(scanZone0(local, rec, 0, 7, 0, 0, 1, 1), Outcome::Done);
    EXPECT_EQ(results(), (Results{0, 0, 0, 255}));
    EXPECT_EQ(dark.reads().size(), 6u);  // the two points before the change came from the span
}

TEST_F(SamplerTest, RectangleRewrittenDuringAYieldChangesColumnsFromTheNextRow) {
    loop.onYield = [&](int n) {
        if (n == 1) {
            rec.areaX1[0] = 200;
            rec.areaX2[0] = 225;
            rec.areaY1[0] = 0;
            rec.areaY2[0] = 0;
        }
        return true;
    };
    ASSERT_EQ(scan(0, 50, 100, 200, 25, 50), Outcome::Done);
    EXPECT_EQ(screen.reads(),
              (std::vector<Point>{
                  {0, 100}, {25, 100}, {50, 100}, {200, 150}, {225, 150}, {200, 200}, {225, 200}}));
}

// The zone picks the record's rectangle: each zone a different single column, so the reads
// tell which bounds were used. A zone outside 0..2 reads nothing and leaves zero results.
TEST_F(SamplerTest, ReadsTheRectangleOfTheZoneItIsGiven) {
    rec.areaX1 = {10, 20, 30};
    rec.areaX2 = {10, 20, 30};
    rec.areaY1 = {0, 100, 200};
    rec.areaY2 = {50, 150, 250};
    struct Case {
        int zone;
        std::vector<Point> reads;
        Results results;
    };
    const Case cases[] = {
        {0, {{10, 0}, {10, 50}}, {0, 0, 0, 85}},
        {1, {{20, 100}, {20, 150}}, {0, 0, 0, 85}},
        {2, {{30, 200}, {30, 250}}, {0, 0, 0, 85}},
        {-1, {}, {0, 0, 0, 0}},
        {kZones, {}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        MemoryScreen picture(300, 300, rgb(255, 0, 0));
        AreaSampler local(picture, panel, loop);
        presetResults();
        ASSERT_EQ(local.ScanArea(rec, c.zone, 25, 50), Outcome::Done);
        EXPECT_EQ(picture.reads(), c.reads);
        EXPECT_EQ(results(), c.results);
    }
}

TEST_F(SamplerTest, YieldSayingTheProgramEndsAbandonsTheWalk) {
    screen.fill(rgb(255, 0, 0));
    panel.mark = 1;
    presetResults();
    loop.onYield = [](int n) { return n < 8; };
    EXPECT_EQ(scan(0, 250, 0, 250, 25, 50), Outcome::Ending);
    EXPECT_EQ(screen.reads().size(), 8u);    // nothing read after the refusing yield
    EXPECT_EQ(screen.paints().size(), 28u);  // its pixel is not marked either
    EXPECT_EQ(results(), (Results{77, 78, 79, 80}));
}

TEST_F(SamplerTest, ResultsDescribeOnlyTheLatestRectangle) {
    screen.fill(rgb(255, 0, 0));
    ASSERT_EQ(scan(0, 250, 0, 250, 25, 50), Outcome::Done);
    EXPECT_EQ(results(), (Results{285, 0, 0, 85}));
    ASSERT_EQ(scan(280, 400, 0, 250, 25, 50), Outcome::Done);  // off the picture but for x = 280
    EXPECT_EQ(results(), (Results{285, 0, 0, 85}));
    ASSERT_EQ(scan(300, 400, 0, 250, 25, 50), Outcome::Done);
    EXPECT_EQ(results(), (Results{0, 0, 0, 0}));
}

// On a still screen the capture says the tick reads what the last one read, and the last
// walk's results stand for a new walk. Here the picture changes behind that word, so a kept
// result still shows the old colour and a walk the new one.
TEST_F(SamplerTest, AnUnchangedTickKeepsTheLastResultsUnlessTheWalkWouldDiffer) {
    const Results red{285, 0, 0, 85};
    const Results blue{0, 0, 285, 85};
    struct Case {
        const char* name;
        std::function<void()> before;  // what happens between the two ticks
        Results expected;
    };
    const Case cases[] = {
        {"nothing", [] {}, red},
        {"the capture says the tick changed", [this] { screen.setTickUnchanged(false); }, blue},
        {"Set moved the rectangle", [this] { rec.areaX2[0] = 225; }, blue},
        {"the rectangle rewritten in the yield",
         [this] {
             loop.onYield = [this](int) {
                 rec.areaX2[0] = 225;
                 return true;
             };
         },
         blue},
        // A tick that changed but did not reach this zone (ended by a mode command) leaves
        // the kept results behind it.
        {"a changed tick without this scan",
         [this] {
             screen.setTickUnchanged(false);
             sampler.beginTick(rec, 25, 50);
             screen.setTickUnchanged(true);
         },
         blue},
        // The marks around the bright pixels are painted again.
        {"the mark box ticked", [this] { panel.mark = 1; }, blue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryScreen shown(300, 300, rgb(255, 0, 0));
        shown.setRowSpans(true);
        screen = std::move(shown);
        panel = FakePanel{};
        loop.onYield = nullptr;
        loop.yields = 0;
        rec = ControllerRecord{};
        rec.areaX1[0] = 0;
        rec.areaX2[0] = 250;
        rec.areaY1[0] = 0;
        rec.areaY2[0] = 250;
        const auto tick = [&] {
            sampler.beginTick(rec, 25, 50);
            return sampler.ScanArea(rec, 0, 25, 50);
        };
        ASSERT_EQ(tick(), Outcome::Done);
        ASSERT_EQ(results(), red);
        screen.setTickUnchanged(true);
        screen.fill(rgb(0, 0, 255));
        c.before();
        const int spans = screen.spans();
        const int yields = loop.yields;
        ASSERT_EQ(tick(), Outcome::Done);
        EXPECT_EQ(results(), c.expected);
        if (c.expected == red) {
            EXPECT_EQ(screen.spans(), spans) << "walked";
            EXPECT_EQ(loop.yields, yields + 1);
        }
        EXPECT_EQ(screen.paints().empty(), panel.mark == 0);
        // A second scan of the zone in the same tick walks.
        ASSERT_EQ(sampler.ScanArea(rec, 0, 25, 50), Outcome::Done);
        EXPECT_EQ(results().b, 285);
    }

    // A walk that read points outside the capture's memory is walked again every tick.
    panel.mark = 0;
    screen.setTickUnchanged(false);
    screen.fill(rgb(255, 0, 0));
    rec.areaX1[0] = 250;
    rec.areaX2[0] = 400;
    sampler.beginTick(rec, 25, 50);
    ASSERT_EQ(sampler.ScanArea(rec, 0, 25, 50), Outcome::Done);
    screen.setTickUnchanged(true);
    screen.fill(rgb(0, 0, 255));
    sampler.beginTick(rec, 25, 50);
    ASSERT_EQ(sampler.ScanArea(rec, 0, 25, 50), Outcome::Done);
    EXPECT_EQ(results().b, 285);

    // The one yield of a kept scan may say the program is ending: nothing is written.
    rec.areaX1[0] = 0;
    rec.areaX2[0] = 250;
    sampler.beginTick(rec, 25, 50);
    ASSERT_EQ(sampler.ScanArea(rec, 0, 25, 50), Outcome::Done);
    sampler.beginTick(rec, 25, 50);
    presetResults();
    loop.onYield = [](int) { return false; };
    EXPECT_EQ(sampler.ScanArea(rec, 0, 25, 50), Outcome::Ending);
    EXPECT_EQ(results(), (Results{77, 78, 79, 80}));
}

// Walks whose next position, or whose marks, lie past the 16-bit range (run under UBSan).
class SamplerEdgeTest : public SamplerTest {
protected:
    SamplerEdgeTest() : SamplerTest(32768, 2) {}
};

TEST_F(SamplerEdgeTest, PositionsNearTheEndsOfTheRangeDoNotOverflow) {
    struct Case {
        const char* name;
        int16_t x1, x2, y1, y2, xStep, yStep;
        std::vector<Point> reads;
    };
    const Case cases[] = {
        {"last column near 32767", 32760, 32767, 0, 0, 25, 50, {{32760, 0}}},
        {"last row near 32767", 0, 0, 32700, 32767, 25, 50, {{0, 32700}, {0, 32750}}},
        {"largest steps", 0, 32767, 0, 0, 32767, 32767, {{0, 0}, {32767, 0}}},
        {"whole range", -32768, 32767, 0, 0, 32767, 32767, {{-32768, 0}, {-1, 0}, {32766, 0}}},
        {"downward past -32768", -32760, -32768, -32768, -32768, -25, -50, {{-32760, -32768}}},
        {"smallest steps", 32767, -32768, 0, 0, -32768, -32768, {{32767, 0}, {-1, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryScreen picture(4, 4);
        AreaSampler local(picture, panel, loop);
        ASSERT_EQ(scanZone0(local, rec, c.x1, c.x2, c.y1, c.y2, c.xStep, c.yStep), Outcome::Done);
        EXPECT_EQ(picture.reads(), c.reads);
    }
}

TEST_F(SamplerEdgeTest, MarksOutsideTheRangeAreSkipped) {
    screen.set(32767, 1, rgb(255, 255, 255));
    panel.mark = 1;
    ASSERT_EQ(scan(32767, 32767, 1, 1, 25, 50), Outcome::Done);
    EXPECT_EQ(screen.paints(), (std::vector<Point>{{32766, 2}, {32766, 0}}));
    EXPECT_EQ(screen.at(32766, 0), 0u);
}

}  // namespace
}  // namespace monitor
