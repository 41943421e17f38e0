// Default scan rectangles, the recomputation from the typed screen size, and reading the
// typed numbers.
#include <gtest/gtest.h>

#include <array>
#include <clocale>
#include <cmath>
#include <limits>
#include <string>

#include "engine/controller_record.h"
#include "engine/scan_areas.h"

namespace monitor {
namespace {

/// One zone's rectangle: X1, X2, Y1, Y2.
using Rect = std::array<int16_t, 4>;
using Areas = std::array<Rect, kZones>;

// Turns the record's four arrays, one per bound, into one rectangle per zone, so that a single
// comparison covers all twelve bounds. The result is a copy: one taken before a call keeps the old
// values whatever the call does to the record.
Areas areasOf(const ControllerRecord& rec) {
    Areas a{};
    for (int z = 0; z < kZones; ++z) {
        // The order must be that of Rect, both X bounds before both Y bounds, because the expected
        // tables below are written that way.
        a[static_cast<size_t>(z)] = {rec.areaX1[z], rec.areaX2[z], rec.areaY1[z], rec.areaY2[z]};
    }
    return a;
}

// The defaults are not what recomputeAreas gives for the same size: here the side zones are 135
// columns wide and the top one ends at row 212, where typing 1280 x 1024 gives 213, 171 and 1067
// for the inner bounds.
TEST(ScanAreasTest, DefaultsAreTheFiguresFor1280By1024) {
    ControllerRecord rec;
    setDefaultAreas(rec);
    EXPECT_EQ(areasOf(rec), (Areas{{{5, 140, 5, 1019}, {5, 1275, 5, 212}, {1140, 1275, 5, 1019}}}));
}

TEST(ScanAreasTest, RecomputesAllTwelveBoundsFromTheTypedSize) {
    struct Case {
        const char* x;
        const char* y;
        Areas expected;
    };
    const Case cases[] = {
        {"1280", "1024", {{{5, 213, 5, 1019}, {5, 1275, 5, 171}, {1067, 1275, 5, 1019}}}},
        // No number gives 0: three empty rectangles.
        {"", "abc", {{{5, 0, 5, -5}, {5, -5, 5, 0}, {0, -5, 5, -5}}}},
        // 0.5 is stored 0 and 2.5 is stored 2; 1.5 and 7.5 go up to 2 and 8.
        {"3", "3", {{{5, 0, 5, -2}, {5, -2, 5, 0}, {2, -2, 5, -2}}}},
        {"9", "9", {{{5, 2, 5, 4}, {5, 4, 5, 2}, {8, 4, 5, 4}}}},
        {"1280.6", "1024", {{{5, 213, 5, 1019}, {5, 1276, 5, 171}, {1067, 1276, 5, 1019}}}},
        {" 1.28e3 px", "\t1024", {{{5, 213, 5, 1019}, {5, 1275, 5, 171}, {1067, 1275, 5, 1019}}}},
        // The limits: X - 5 and Y - 5 are the first bounds to leave 16 bits.
        {"32772", "1024", {{{5, 5462, 5, 1019}, {5, 32767, 5, 171}, {27310, 32767, 5, 1019}}}},
        {"1024", "32772", {{{5, 171, 5, 32767}, {5, 1019, 5, 5462}, {853, 1019, 5, 32767}}}},
        {"-32763",
         "-32763",
         {{{5, -5460, 5, -32768}, {5, -32768, 5, -5460}, {-27302, -32768, 5, -32768}}}},
        // -32768.5 rounds to the even -32768, which fits.
        {"-32763.5", "0", {{{5, -5461, 5, -5}, {5, -32768, 5, 0}, {-27303, -32768, 5, -5}}}},
    };
    for (const Case& c : cases) {
        // The quotes make an empty entry or leading blanks visible in the failure output.
        SCOPED_TRACE(::testing::Message() << '"' << c.x << "\" x \"" << c.y << '"');
        ControllerRecord rec;
        // Starts from rectangles that no case expects, so a call that accepts the entry but leaves
        // a bound unwritten shows up.
        setDefaultAreas(rec);
        // An empty optional means the entry was accepted; a refusal carries its message instead.
        EXPECT_EQ(recomputeAreas(rec, c.x, c.y), std::nullopt);
        EXPECT_EQ(areasOf(rec), c.expected);
    }
}

// A refusal is all or nothing: one bad bound in either direction must leave all twelve as they
// were, including those of the direction that did fit.
TEST(ScanAreasTest, RefusesAnEntryWhoseBoundsDoNotFitAndKeepsTheRectangles) {
    struct Case {
        const char* x;
        const char* y;
        const char* message;
    };
    // The edges follow from the 5 taken off: 32773 - 5 = 32768 and -32764 - 5 = -32769 are each
    // one past the 16-bit range. A null message means that only the common part of the wording is
    // checked. The last case is too large one way and too small the other, which has a wording of
    // its own.
    const Case cases[] = {
        {"40000", "1024",
         "Screen size 40000 x 1024 is too large: use a width and height up to 32772"},
        {"32773", "1024", nullptr},
        {"1024", "32773", nullptr},
        {"32772.5", "1024", nullptr},  // 32767.5 rounds to the even 32768
        {"-32764", "1024",
         "Screen size -32764 x 1024 is too small: use a width and height of at least -32763"},
        {"1024", "-32764", nullptr},
        {"1e999", "1024",
         "Screen size 1e999 x 1024 is too large: use a width and height up to 32772"},
        {"1280", " -1e400 ", nullptr},
        {"1e300", "-1e300",
         "Screen size 1e+300 x -1e+300 is out of range: use a width and height from -32763 to "
         "32772"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << '"' << c.x << "\" x \"" << c.y << '"');
        ControllerRecord rec;
        // A size other than the default one, so that falling back to the default rectangles would
        // not pass for keeping the current ones.
        ASSERT_EQ(recomputeAreas(rec, "1920", "1080"), std::nullopt);
        const Areas before = areasOf(rec);
        const auto refusal = recomputeAreas(rec, c.x, c.y);
        // Must stop the test here, since the lines below dereference the optional.
        ASSERT_TRUE(refusal.has_value());
        if (c.message) {
            EXPECT_EQ(*refusal, c.message);
        }
        EXPECT_NE(refusal->find("use a width and height"), std::string::npos) << *refusal;
        EXPECT_EQ(areasOf(rec), before);
    }
}

// The placement is added to the rounded bounds of the unplaced size. For 1920 at column 1280, 320
// becomes 1600, 1600 becomes 2880 and 1915 becomes 3195.
TEST(ScanAreasTest, PlacesTheRectanglesOfTheTypedSizeOnTheChosenMonitor) {
    struct Case {
        const char* x;
        const char* y;
        AreaPlacement placement;
        Areas expected;
    };
    // In the first off-screen case every column moves by 1916, which brings the rightmost, 1915,
    // to -1, and the 1280 of the placement does not show in the result. In the last case the
    // rightmost column is 5; moving it to -1 takes 6, and -32768 - 6 no longer fits.
    const Case cases[] = {
        // A monitor to the right of a 1280-wide one.
        {"1920",
         "1080",
         {1280, 0},
         {{{1285, 1600, 5, 1075}, {1285, 3195, 5, 180}, {2880, 3195, 5, 1075}}}},
        // Left of and above the origin.
        {"1280",
         "1024",
         {-1280, -24},
         {{{-1275, -1067, -19, 995}, {-1275, -5, -19, 147}, {-213, -5, -19, 995}}}},
        // Rounded for the size first, then moved: 0.5 and 2.5 stay 0 and 2 before the move,
        // where rounding 1.5 and 3.5 would give 2 and 4.
        {"3", "3", {1, 0}, {{{6, 1, 5, -2}, {6, -1, 5, 0}, {3, -1, 5, -2}}}},
        // The last column 32767 still fits.
        {"1920",
         "1080",
         {30852, 0},
         {{{30857, 31172, 5, 1075}, {30857, 32767, 5, 180}, {32452, 32767, 5, 1075}}}},
        // Gone: moved left of column 0 with their shape, so every read fails.
        {"1920",
         "1080",
         {1280, 0, true},
         {{{-1911, -1596, 5, 1075}, {-1911, -1, 5, 180}, {-316, -1, 5, 1075}}}},
        // Too wide to move left within 16 bits: emptied, which reads nothing.
        {"-32763", "1024", {0, 0, true}, {{{-1, -2, -1, -2}, {-1, -2, -1, -2}, {-1, -2, -1, -2}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.x << " x " << c.y << " at " << c.placement.x << "," << c.placement.y
                     << (c.placement.offScreen ? " gone" : ""));
        ControllerRecord rec;
        EXPECT_EQ(recomputeAreas(rec, c.x, c.y, c.placement), std::nullopt);
        EXPECT_EQ(areasOf(rec), c.expected);
    }
}

// The size 1920 x 1080 is fine by itself; the sum is what fails: 1915 + 30853 and 1075 + 31693
// both give 32768, and 5 - 32774 gives -32769. One column less, 30852, is accepted in the test
// above.
TEST(ScanAreasTest, RefusesAPlacementThatLeaves16BitsAndKeepsTheRectangles) {
    struct Case {
        const char* x;
        AreaPlacement placement;
        const char* message;
    };
    const Case cases[] = {
        {"1920",
         {30853, 0},
         "Screen size 1920 x 1080 placed at 30853,0 reaches past 32767, beyond the screen "
         "coordinates"},
        {"1920",
         {0, 31693},
         "Screen size 1920 x 1080 placed at 0,31693 reaches past 32767, beyond the screen "
         "coordinates"},
        {"1920",
         {-32774, 0},
         "Screen size 1920 x 1080 placed at -32774,0 reaches before -32768, beyond the screen "
         "coordinates"},
        // An entry refused unplaced keeps its own message.
        {"40000",
         {1280, 0},
         "Screen size 40000 x 1080 is too large: use a width and height up to 32772"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ControllerRecord rec;
        // Begins with rectangles that are already placed, so a refusal that dropped the earlier
        // placement would be noticed too.
        ASSERT_EQ(recomputeAreas(rec, "1280", "1024", {1280, 0}), std::nullopt);
        const Areas before = areasOf(rec);
        // Comparing whole optionals makes an unexpected acceptance an ordinary failure, with
        // nothing to dereference.
        EXPECT_EQ(recomputeAreas(rec, c.x, "1080", c.placement),
                  std::optional<std::string>(c.message));
        EXPECT_EQ(areasOf(rec), before);
    }
}

TEST(ReadNumberTest, ReadsTheLeadingDecimalNumber) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::string text;
        double expected;
    };
    // An exponent without digits is left out, so "1e+" reads as 1, and "0x1A" stops after its 0.
    // In the long cases the digits and exponent must be weighed together: 999,996 zeros and the
    // three digits of 128 make 999,999 decimals, and an exponent of 1,000,000 leaves 128 * 10 =
    // 1280.
    const Case cases[] = {
        {"", 0},
        {"1280", 1280},
        {" 12.5e1x", 125},
        {" \t 7", 7},
        {"-3", -3},
        {"+.5", 0.5},
        {"-.25", -0.25},
        {"5.", 5},
        {"007.50", 7.5},
        {".", 0},
        {"-", 0},
        {"+-1", 0},
        {"e5", 0},
        {"1e", 1},
        {"1e+", 1},
        {"1e-x", 1},
        {"1e+2", 100},
        {"1E-2", 0.01},
        {"2e0003", 2000},
        {"1.5.5", 1.5},
        {"1 2", 1},
        {"1,5", 1},
        {"x1", 0},
        {"inf", 0},
        {"-infinity", 0},
        {"nan", 0},
        {"0x1A", 0},
        {"0x10", 0},
        {"1280\n", 1280},
        // Correctly rounded, and exact with more digits than a double holds.
        {"0.1000000000000000055511151231257827", 0.1},
        {"1" + std::string(400, '0') + "e-400", 1},
        {"0." + std::string(399, '0') + "1e400", 1},
        // Out of range: infinity above, zero below.
        {"1e400", inf},
        {"-1e400", -inf},
        {"1" + std::string(400, '0'), inf},
        {"1e99999999999999999999", inf},
        {"1e-400", 0},
        {"1e-99999999999999999999", 0},
        // However long the zeros and the exponent, they cancel out exactly.
        {"0." + std::string(999'996, '0') + "128e1000000", 1280},
        {"128" + std::string(1'000'000, '0') + "e-1000000", 128},
        {"-0." + std::string(70'000, '0') + "5e70001", -5},
    };
    for (const Case& c : cases) {
        // An exact comparison, without tolerance, which is what checks the rounding. It does not
        // tell -0 from 0.
        EXPECT_EQ(readNumber(c.text), c.expected) << '"' << c.text << '"';
    }
}

TEST(ReadNumberTest, DecimalPointIsAFullStopWhateverTheLocale) {
    // Copied into a string because later setlocale calls may overwrite the text that the pointer
    // refers to.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    const char* found = nullptr;
    // Systems spell the same locale differently. A successful call also switches to that locale,
    // so the loop ends with it in force; a failed one changes nothing, which leaves nothing to
    // restore when the test is skipped.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"}) {
        if ((found = std::setlocale(LC_ALL, name)) != nullptr) break;
    }
    if (found == nullptr) GTEST_SKIP() << "no locale with a decimal comma is installed";
    EXPECT_EQ(readNumber("1,5"), 1);
    EXPECT_EQ(readNumber("1.5"), 1.5);
    ControllerRecord rec;
    EXPECT_EQ(recomputeAreas(rec, "1280.6", "1024"), std::nullopt);
    // 1280.6 - 5 = 1275.6 rounds to 1276; a read that stopped at the full stop would give 1275.
    EXPECT_EQ(rec.areaX2[1], 1276);
    // Covers the other direction, the number written into the message, which must not come out
    // with a comma.
    const auto refusal = recomputeAreas(rec, "40000.5", "1024");
    ASSERT_TRUE(refusal.has_value());
    EXPECT_NE(refusal->find("40000.5 x 1024"), std::string::npos) << *refusal;
    // The locale belongs to the whole process, so tests that run later would see the change.
    std::setlocale(LC_ALL, saved.c_str());
}

}  // namespace
}  // namespace monitor
