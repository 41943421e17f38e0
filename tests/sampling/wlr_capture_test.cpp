// The wlroots screen-copy source against a real headless sway whose outputs show a known
// background picture, and its pixel formats.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <array>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "sampling/wlr/shm_formats.h"
#include "sampling/wlr/wlr_connection.h"
#include "sampling/wlr/wlr_geometry.h"
#include "sampling/wlr/wlr_screen_capture.h"
#include "tests/support/colour.h"
#include "tests/support/requirements.h"
#include "tests/support/sway_desktop.h"
#include "tests/support/wayland_desktop.h"

namespace monitor::test {
namespace {

using namespace std::chrono_literals;

// Every pixel of it differs from its neighbours, so a shifted, flipped or swapped read shows.
uint32_t picture(int x, int y) {
    return rgb(uint32_t(x) & 0xFF, uint32_t(y) & 0xFF,
               ((uint32_t(x) >> 8) << 4) | ((uint32_t(y) >> 8) & 0xF));
}

/// Where an output at (left, top) shows the picture.
struct Shown {
    int left = 0, top = 0, right = 0, bottom = 0;
};

/// The first grid point of a scan whose read is not the picture there (or, outside every
/// output, not a failed read), as a message; empty when every read is right.
std::string firstWrongRead(ScreenCapture& capture, const ScanGrid& grid,
                           const std::vector<Shown>& shown) {
    capture.beginScan(grid);
    for (int32_t y = grid.y1; grid.yStep > 0 ? y <= grid.y2 : y >= grid.y2; y += grid.yStep) {
        for (int32_t x = grid.x1; grid.xStep > 0 ? x <= grid.x2 : x >= grid.x2; x += grid.xStep) {
            uint32_t want = kReadFailed;
            for (const Shown& s : shown) {
                if (x >= s.left && x < s.right && y >= s.top && y < s.bottom)
                    want = picture(x - s.left, y - s.top);
            }
            const uint32_t got = capture.readPixel(x, y);
            if (got != want) {
                char text[120];
                std::snprintf(text, sizeof text, "(%d, %d) reads %06X, not %06X", x, y, got, want);
                return text;
            }
        }
    }
    return {};
}

/// Ticks every 25 ms, as AUTO does, until every zone's scan reads right; the last wrong read.
std::string tickUntilRight(ScreenCapture& capture, const std::array<ScanGrid, 3>& grids,
                           const std::vector<Shown>& shown, std::chrono::milliseconds timeout) {
    std::string wrong = "no tick";
    spinUntil(
        [&] {
            capture.beginTick(grids);
            wrong.clear();
            for (const ScanGrid& g : grids) {
                if (wrong.empty()) wrong = firstWrongRead(capture, g, shown);
            }
            if (wrong.empty()) return true;
            spinUntil([] { return false; }, 25ms);
            return false;
        },
        timeout);
    return wrong;
}

class WlrCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        MONITOR_REQUIRE(SwayDesktop::missingPart());
        std::string why;
        ASSERT_TRUE(WaylandDesktop::dropPrivileges(why)) << why;
        if (QCoreApplication::instance() == nullptr) {
            static int argc = 1;
            static char name[] = "wlr-capture-test";
            static char* argv[] = {name, nullptr};
            static QCoreApplication app(argc, argv);
        }
    }

    /// Starts sway with these outputs, the first one there from the start.
    void start(std::vector<SwayDesktop::Output> outputs) {
        m_sway = std::make_unique<SwayDesktop>(
            SwayDesktop::Options{.outputs = std::move(outputs), .picture = picture});
        ASSERT_TRUE(m_sway->ok()) << m_sway->error();
    }

    std::unique_ptr<SwayDesktop> m_sway;
};

// The edge strips of a 640 x 360 output, one walked right to left.
constexpr std::array<ScanGrid, 3> kStrips{
    ScanGrid{0, 39, 3, 0, 359, 5},
    ScanGrid{0, 639, 7, 0, 39, 3},
    ScanGrid{639, 600, -3, 359, 0, -5},
};

TEST_F(WlrCaptureTest, ReadsTheZonesOfTheOutputExactlyAndKnowsAStillScreen) {
    start({{"HEADLESS-1", 0, 0, 640, 360}});
    WlrGeometry geometry(m_sway->display());
    const std::optional<ScreenLayout> layout = geometry.layout();
    ASSERT_TRUE(layout) << geometry.errorString();
    EXPECT_EQ(layout->width, 640);
    EXPECT_EQ(layout->height, 360);
    EXPECT_EQ(layout->monitors, (std::vector<MonitorArea>{{"HEADLESS-1", 0, 0, 640, 360, false}}));
    EXPECT_EQ(autoScreenArea(*layout, "")->width, 640);
    EXPECT_EQ(wlr::screenCopyMissing(m_sway->display()), std::nullopt);

    WlrScreenCapture capture({m_sway->display()});
    std::vector<CaptureReport> reports;
    capture.setReportHandler([&](const CaptureReport& r) { reports.push_back(r); });
    capture.acquire();
    ASSERT_TRUE(capture.connected()) << capture.problem();
    // Nothing has been copied before the first tick asks: its reads fail, and it never waits.
    capture.beginTick(kStrips);
    capture.beginScan(kStrips[0]);
    EXPECT_EQ(capture.readPixel(0, 0), kReadFailed);
    EXPECT_FALSE(capture.tickUnchanged());

    const std::vector<Shown> shown{{0, 0, 640, 360}};
    EXPECT_EQ(tickUntilRight(capture, kStrips, shown, 10s), "") << m_sway->log();

    // On a still screen the copies come back the same: the ticks say so, and read the same.
    const bool still = spinUntil(
        [&] {
            spinUntil([] { return false; }, 25ms);
            capture.beginTick(kStrips);
            return capture.tickUnchanged();
        },
        5s);
    EXPECT_TRUE(still);
    for (const ScanGrid& g : kStrips) EXPECT_EQ(firstWrongRead(capture, g, shown), "");
    EXPECT_GT(capture.counters().copiesUnchanged, 0u);
    // A zone moved is copied anew: that tick cannot be the same.
    std::array<ScanGrid, 3> moved = kStrips;
    moved[1].y2 = 59;
    capture.beginTick(moved);
    EXPECT_FALSE(capture.tickUnchanged());
    EXPECT_EQ(tickUntilRight(capture, moved, shown, 5s), "");

    EXPECT_EQ(capture.counters().copiesFailed, 0u);
    for (const CaptureReport& r : reports) EXPECT_EQ(r.said, "") << r.said;
}

TEST_F(WlrCaptureTest, FollowsAnOutputThatComesAndMoves) {
    start({{"HEADLESS-1", 0, 0, 640, 360}, {"HEADLESS-2", 640, 0, 320, 240}});
    WlrGeometry geometry(m_sway->display());
    std::optional<ScreenLayout> told;
    std::string lost;
    geometry.watch([&](const ScreenLayout& now) { told = now; },
                   [&](const std::string& reason) { lost = reason; });
    WlrScreenCapture capture({m_sway->display()});
    capture.acquire();

    ASSERT_TRUE(m_sway->command("create_output")) << m_sway->error();
    const std::vector<MonitorArea> both{{"HEADLESS-1", 0, 0, 640, 360, false},
                                        {"HEADLESS-2", 640, 0, 320, 240, false}};
    EXPECT_TRUE(spinUntil([&] { return told && told->monitors == both; }, 10s))
        << (told ? monitorNames(*told) : "no change told");
    EXPECT_EQ(told->width, 960);

    // The top strip crosses both outputs, the right one lies on the new output alone.
    const std::array<ScanGrid, 3> grids{
        ScanGrid{0, 39, 3, 0, 359, 5},
        ScanGrid{0, 959, 7, 0, 39, 3},
        ScanGrid{920, 959, 3, 0, 239, 5},
    };
    const std::vector<Shown> shown{{0, 0, 640, 360}, {640, 0, 960, 240}};
    EXPECT_EQ(tickUntilRight(capture, grids, shown, 10s), "") << m_sway->log();

    // sway 1.7 cannot unplug a headless output (a disabled one stays, and is still copied):
    // moving it changes the layout just as surely.
    ASSERT_TRUE(m_sway->command("output HEADLESS-2 position 0 360")) << m_sway->error();
    const std::vector<MonitorArea> moved{{"HEADLESS-1", 0, 0, 640, 360, false},
                                         {"HEADLESS-2", 0, 360, 320, 240, false}};
    EXPECT_TRUE(spinUntil([&] { return told && told->monitors == moved; }, 10s))
        << monitorNames(*told);
    EXPECT_EQ(told->width, 640);
    EXPECT_EQ(told->height, 600);
    // Where the output was, reads fail; where it went, it is read, and nothing is wrong.
    const std::array<ScanGrid, 3> below{
        ScanGrid{0, 39, 3, 0, 599, 5},
        ScanGrid{0, 959, 7, 0, 39, 3},
        ScanGrid{920, 959, 3, 0, 239, 5},
    };
    EXPECT_EQ(tickUntilRight(capture, below, {{0, 0, 640, 360}, {0, 360, 320, 600}}, 5s), "");
    EXPECT_EQ(capture.problem(), "");
    EXPECT_EQ(lost, "");
}

TEST_F(WlrCaptureTest, ReportsTheCompositorEndingAndOneThatIsNotThere) {
    start({{"HEADLESS-1", 0, 0, 640, 360}});
    WlrGeometry geometry(m_sway->display());
    std::string lost;
    geometry.watch([](const ScreenLayout&) {}, [&](const std::string& reason) { lost = reason; });
    WlrScreenCapture capture({m_sway->display()});
    std::vector<std::string> said;
    capture.setReportHandler([&](const CaptureReport& r) {
        if (!r.said.empty()) said.push_back(r.said);
    });
    capture.acquire();
    ASSERT_EQ(tickUntilRight(capture, kStrips, {{0, 0, 640, 360}}, 10s), "") << m_sway->log();

    m_sway->stop();
    const bool reported = spinUntil(
        [&] {
            capture.beginTick(kStrips);
            spinUntil([] { return false; }, 25ms);
            return !capture.problem().empty() && !lost.empty();
        },
        10s);
    ASSERT_TRUE(reported);
    const std::string want = "the connection to the Wayland compositor at " + m_sway->display() +
                             " was lost; AUTO shows black until the screen can be read";
    EXPECT_EQ(capture.problem(), want);
    EXPECT_EQ(said, std::vector<std::string>{want});
    EXPECT_EQ(lost,
              "the connection to the Wayland compositor at " + m_sway->display() + " was lost");
    capture.beginTick(kStrips);
    capture.beginScan(kStrips[0]);
    EXPECT_EQ(capture.readPixel(0, 0), kReadFailed);
    EXPECT_FALSE(capture.tickUnchanged());

    // The renewal connects anew, and says why it cannot.
    capture.renew();
    EXPECT_EQ(capture.problem().rfind(
                  "cannot connect to the Wayland compositor at " + m_sway->display() + ": ", 0),
              0u)
        << capture.problem();
    EXPECT_FALSE(capture.connected());
    EXPECT_NE(wlr::screenCopyMissing(m_sway->display()), std::nullopt);
}

// The four-byte formats read, by the channels of one pixel's bytes in memory order, and the
// names of those refused.
TEST(WlrFormatTest, ReadsTheRgbFormatsAndNamesTheOthers) {
    constexpr auto fourcc = [](const char* s) {
        return uint32_t(uint8_t(s[0])) | (uint32_t(uint8_t(s[1])) << 8) |
               (uint32_t(uint8_t(s[2])) << 16) | (uint32_t(uint8_t(s[3])) << 24);
    };
    const uint8_t bytes[4] = {0x11, 0x22, 0x33, 0x44};  // the word 0x44332211
    struct Case {
        uint32_t format;
        const char* name;
        uint32_t colour;  // 0x00BBGGRR
    };
    const Case cases[] = {
        {0, "ARGB8888", rgb(0x33, 0x22, 0x11)},
        {1, "XRGB8888", rgb(0x33, 0x22, 0x11)},
        {fourcc("XB24"), "XBGR8888", rgb(0x11, 0x22, 0x33)},
        {fourcc("AB24"), "ABGR8888", rgb(0x11, 0x22, 0x33)},
        {fourcc("RX24"), "RGBX8888", rgb(0x44, 0x33, 0x22)},
        {fourcc("BX24"), "BGRX8888", rgb(0x22, 0x33, 0x44)},
        // 0x44332211: red 0x043 of 10 bits, green 0x0C8, blue 0x211.
        {fourcc("XR30"), "XRGB2101010", rgb(17, 50, 132)},
        {fourcc("XB30"), "XBGR2101010", rgb(132, 50, 17)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(wlr::formatName(c.format), c.name);
        const std::optional<wlr::PixelLayout> layout = wlr::layoutOf(c.format);
        ASSERT_TRUE(layout);
        EXPECT_EQ(layout->convert(bytes), c.colour);
    }
    EXPECT_FALSE(wlr::layoutOf(fourcc("RG16")));
    EXPECT_EQ(wlr::formatName(fourcc("RG16")), "RGB565");
    EXPECT_FALSE(wlr::layoutOf(fourcc("NV12")));
    EXPECT_EQ(wlr::formatName(fourcc("NV12")), "NV12");
    EXPECT_EQ(wlr::formatName(7), "format 7");
}

// A copy's pixel for a desktop point: the rectangle's corner, bottom-first rows, the padding
// at each row's end, and a scaled output's buffer of more pixels than logical points.
TEST(WlrCopyViewTest, FindsThePixelOfAPointInAFlippedPaddedOrScaledCopy) {
    // A buffer of 4 x 3 pixels in XRGB8888, rows of 20 bytes; pixel (bx, by) holds
    // red bx, green by.
    std::vector<uint8_t> buffer(20 * 3, 0xEE);
    for (int by = 0; by < 3; ++by) {
        for (int bx = 0; bx < 4; ++bx) {
            uint8_t* p = &buffer[static_cast<size_t>(by * 20 + bx * 4)];
            p[0] = 0;                         // blue
            p[1] = static_cast<uint8_t>(by);  // green
            p[2] = static_cast<uint8_t>(bx);  // red
            p[3] = 0xFF;
        }
    }
    const wlr::PixelLayout xrgb = *wlr::layoutOf(1);
    struct Case {
        const char* name;
        bool yInverted;
        int32_t logicalWidth, logicalHeight;
        int32_t x, y;     // on the desktop; the rectangle's corner is (100, 50)
        uint32_t colour;  // rgb(bx, by, 0) of the pixel read
    };
    const Case cases[] = {
        {"corner", false, 4, 3, 100, 50, rgb(0, 0, 0)},
        {"last of the first row", false, 4, 3, 103, 50, rgb(3, 0, 0)},
        {"inside", false, 4, 3, 102, 51, rgb(2, 1, 0)},
        {"flipped corner", true, 4, 3, 100, 50, rgb(0, 2, 0)},
        {"flipped bottom", true, 4, 3, 101, 52, rgb(1, 0, 0)},
        {"scale 2", false, 2, 2, 101, 51, rgb(2, 1, 0)},  // 3 rows for 2 points: 1 * 3 / 2
        {"scale 2, flipped", true, 2, 2, 101, 50, rgb(2, 2, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const wlr::CopyView view{
            buffer.data(), 4, 3, 20, xrgb, c.yInverted, 100, 50, c.logicalWidth, c.logicalHeight};
        EXPECT_EQ(view.at(c.x, c.y), c.colour);
    }
}

}  // namespace
}  // namespace monitor::test
