// The Windows screen capture: its grid arithmetic, then GDI and the DXGI fallback against a
// known picture on the screen. Under Wine the desktop is the X screen and the picture a
// window on it, so these run one at a time.

#include <windows.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/win_error.h"
#include "engine/ambient.h"
#include "engine/controller_record.h"
#include "engine/scan_areas.h"
#include "sampling/area_sampler.h"
#include "sampling/win/bgra_picture.h"
#include "sampling/win/dxgi_screen_capture.h"
#include "sampling/win/gdi_screen_capture.h"
#include "sampling/win/win_geometry.h"
#include "tests/support/edge_picture.h"
#include "tests/support/port_fakes.h"
#include "tests/support/win_picture.h"

namespace monitor::win {
namespace {

std::string hex(PixelColour c) {
    std::ostringstream out;
    out << "0x" << std::hex << c;
    return out.str();
}

/// Every pixel different, so a read from the wrong place or in the wrong byte order shows.
PixelColour pattern(int x, int y) {
    return static_cast<PixelColour>((x & 0xFF) | ((y & 0xFF) << 8) |
                                    ((0x40 + (x >> 8) + 16 * (y >> 8)) & 0xFF) << 16);
}

// --- Grid arithmetic ----------------------------------------------------------------------

TEST(GridAxis, ClipsAWalkInEitherDirectionToAnyInterval) {
    struct Case {
        int32_t from, to, step, lo, hi;
        GridAxis want;
    };
    const Case cases[] = {
        {5, 140, 25, 0, 1280, {5, 25, 6}},
        {140, 5, -25, 0, 1280, {15, 25, 6}},  // backward: 140, 115, ..., 15
        {-100, 100, 50, -60, 1280, {-50, 50, 4}},
        {-1275, -5, 25, -1280, 0, {-1275, 25, 51}},  // a monitor left of the primary one
        {5, 140, 25, 141, 300, {}},
        {5, 140, 25, 0, 5, {}},
        {5, 5, 25, 5, 6, {5, 25, 1}},
        {5, 140, 0, 0, 1280, {}},   // a zero step walks nowhere
        {140, 5, 25, 0, 1280, {}},  // past the end at once
    };
    for (const Case& c : cases) {
        EXPECT_EQ(clipGridAxis(c.from, c.to, c.step, c.lo, c.hi), c.want)
            << c.from << ".." << c.to << " step " << c.step << " in " << c.lo << ".." << c.hi;
    }
}

TEST(GridCache, FillsThePointsOfEachMonitorAndLeavesTheGapBetweenThemFailed) {
    // Two monitors of different heights: a short one left of the primary one.
    const std::vector<ScreenRect> monitors{{-100, 0, 0, 50}, {0, 0, 100, 100}};
    const ScreenRect virtualScreen{-100, 0, 100, 100};
    std::vector<uint32_t> picture(200 * 100);
    for (int y = 0; y < 100; ++y)
        for (int x = -100; x < 100; ++x) {
            const PixelColour c = pattern(x + 100, y);
            picture[static_cast<size_t>(y * 200 + x + 100)] =
                ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
        }
    GridCache cache;
    ASSERT_TRUE(cache.reshape({-95, 200, 20, 10, 90, 20}, virtualScreen));
    EXPECT_EQ(cache.box(), (ScreenRect{-95, 10, 86, 91}));
    fillFromBgra(cache, reinterpret_cast<const uint8_t*>(picture.data()), 200 * 4, virtualScreen,
                 monitors);
    for (int y = 10; y <= 90; y += 20) {
        for (int x = -95; x < 100; x += 20) {
            const PixelColour want = x < 0 && y >= 50 ? kReadFailed : pattern(x + 100, y);
            const PixelColour* got = cache.find(x, y);
            ASSERT_NE(got, nullptr) << x << "," << y;
            EXPECT_EQ(hex(*got), hex(want)) << x << "," << y;
        }
    }
    EXPECT_EQ(cache.find(-94, 10), nullptr);  // not a grid point
    EXPECT_EQ(cache.find(105, 10), nullptr);  // off the virtual screen

    uint64_t epoch = 7;
    const RowSpan span = cache.span(-15, 200, 20, 30, &epoch);
    ASSERT_EQ(span.count, 6);  // -15, 5, ..., 85: the rest is off the screen
    for (int32_t i = 0; i < span.count; ++i)
        EXPECT_EQ(hex(span.values[i]), hex(pattern(-15 + 20 * i + 100, 30)));
    EXPECT_TRUE(span.holds(5));
    ++epoch;
    EXPECT_FALSE(span.holds(0));
    EXPECT_EQ(cache.span(-15, 200, -20, 30, &epoch).count, 0);  // not the cache's step
    EXPECT_EQ(cache.span(-14, 200, 20, 30, &epoch).count, 0);   // not a column
}

/// What a source says, in order, each sentence taken once.
class Heard {
public:
    explicit Heard(ScreenCapture& capture) {
        capture.setReportHandler([this](const CaptureReport& report) {
            if (!report.said.empty()) m_said.push_back(report.said);
        });
    }
    std::string take() {
        if (m_said.empty()) return {};
        std::string first = m_said.front();
        m_said.erase(m_said.begin());
        return first;
    }

private:
    std::vector<std::string> m_said;
};

// --- On the screen --------------------------------------------------------------------------

/// The pattern over the whole desktop; the test fails at once when it cannot be shown.
class OnPicture : public ::testing::Test {
protected:
    void SetUp() override {
        picture = std::make_unique<test::ScreenPicture>(pixel);
        ASSERT_TRUE(picture->shown()) << "the test picture did not show on the screen";
        left = picture->left();
        top = picture->top();
        right = left + picture->width();
        bottom = top + picture->height();
    }
    PixelColour expected(int x, int y) const {
        if (x < left || y < top || x >= right || y >= bottom) return kReadFailed;
        return pixel(x, y);
    }

    std::function<uint32_t(int, int)> pixel = pattern;
    std::unique_ptr<test::ScreenPicture> picture;
    int left = 0, top = 0, right = 0, bottom = 0;
};

/// Reads every point of grid through capture, after a scan of it, as the sampler does: the
/// row's span first, readPixel for the rest.
void expectGridReads(ScreenCapture& capture, const ScanGrid& grid,
                     const std::function<PixelColour(int, int)>& want) {
    capture.beginScan(grid);
    const auto walk = [](int32_t from, int32_t to, int32_t step) {
        std::vector<int32_t> at;
        for (int64_t v = from; step > 0 ? v <= to : v >= to; v += step)
            at.push_back(static_cast<int32_t>(v));
        return at;
    };
    for (const int32_t y : walk(grid.y1, grid.y2, grid.yStep)) {
        const std::vector<int32_t> columns = walk(grid.x1, grid.x2, grid.xStep);
        const RowSpan span = capture.rowSpan(grid.x1, grid.x2, grid.xStep, y);
        for (size_t i = 0; i < columns.size(); ++i) {
            const int32_t x = columns[i];
            const auto index = static_cast<int32_t>(i);
            const PixelColour got = span.holds(index) ? span.values[i] : capture.readPixel(x, y);
            ASSERT_EQ(hex(got), hex(want(x, y))) << "at " << x << "," << y;
        }
    }
}

TEST_F(OnPicture, GdiFetchesEachScanInOneGoAndReadsEveryOtherPointWithGetPixel) {
    GdiScreenCapture capture;
    capture.acquire();
    ASSERT_TRUE(capture.holdsContext()) << capture.problem();
    const auto want = [this](int x, int y) { return expected(x, y); };
    struct Case {
        ScanGrid grid;
        bool onScreen;  // every point on the screen: no GetPixel at all
    };
    const Case cases[] = {
        {{5, 140, 25, 5, 1019, 50}, true},    // zone 0 of the default areas
        {{1275, 5, -25, 212, 5, -50}, true},  // zone 1 walked backwards
        {{left - 60, left + 60, 25, top - 40, top + 110, 50}, false},        // off the top left
        {{right - 30, right + 200, 7, bottom - 20, bottom + 50, 3}, false},  // bottom right
    };
    uint64_t fetches = 0;
    for (const Case& c : cases) {
        const ScanGrid& grid = c.grid;
        SCOPED_TRACE(testing::Message() << grid.x1 << ".." << grid.x2 << " step " << grid.xStep
                                        << ", " << grid.y1 << ".." << grid.y2);
        const uint64_t reads = capture.counters().pixelReads;
        expectGridReads(capture, grid, want);
        EXPECT_EQ(capture.counters().fetches, ++fetches);
        // Points off the screen are left to GetPixel, which fails for them as it should.
        if (c.onScreen) {
            EXPECT_EQ(capture.counters().pixelReads, reads);
        }
    }
    // Points off the scan's grid, on the screen and off it, through GetPixel.
    const int points[][2] = {{7, 9},          {left, top},     {right - 1, bottom - 1},
                             {left - 1, top}, {left, top - 1}, {right, 5},
                             {5, bottom}};
    for (const auto& p : points)
        EXPECT_EQ(hex(capture.readPixel(p[0], p[1])), hex(expected(p[0], p[1])))
            << p[0] << "," << p[1];
}

struct ScanResult {
    int16_t r, g, b, level;
    bool operator==(const ScanResult&) const = default;
};
std::ostream& operator<<(std::ostream& out, const ScanResult& s) {
    return out << "(" << s.r << ", " << s.g << ", " << s.b << ") level " << s.level;
}

TEST_F(OnPicture, TheSamplerFindsTheEdgePictureColoursThroughGdi) {
    picture.reset();
    pixel = test::edgePicture;
    SetUp();
    ASSERT_GE(right, 1280);
    ASSERT_GE(bottom, 1024);
    GdiScreenCapture capture;
    capture.acquire();
    ASSERT_TRUE(capture.holdsContext()) << capture.problem();
    test::FakePanel panel;
    test::ScriptedLoop loop;
    AreaSampler sampler(capture, panel, loop);
    ControllerRecord rec;
    setDefaultAreas(rec);
    const std::array<ScanResult, kZones> want{ScanResult{259, 84, 84, 134},
                                              ScanResult{255, 255, 255, 255},
                                              ScanResult{91, 106, 236, 137}};
    for (int zone = 0; zone < kZones; ++zone) {
        ASSERT_EQ(sampler.ScanArea(rec, zone, kAutoXStep, kAutoYStep), Outcome::Done);
        EXPECT_EQ((ScanResult{rec.scanR, rec.scanG, rec.scanB, rec.scanLevel}),
                  want[static_cast<size_t>(zone)])
            << "zone " << zone;
    }
    EXPECT_EQ(capture.counters().fetches, 3u);
    // The top zone spans the screen's width: two bands of rows, at most half a megabyte each.
    EXPECT_EQ(capture.counters().blits, 4u);
    EXPECT_EQ(capture.counters().pixelReads, 0u);
}

TEST_F(OnPicture, MarksShowOnTheScreenAndInTheScanUnderWay) {
    GdiScreenCapture capture;
    capture.acquire();
    ASSERT_TRUE(capture.holdsContext()) << capture.problem();
    const ScanGrid grid{100, 200, 25, 100, 200, 50};
    capture.beginScan(grid);
    capture.paintBlack(125, 150);  // a grid point: its cached value turns black as well
    capture.paintBlack(126, 151);  // off the grid
    EXPECT_EQ(hex(capture.readPixel(125, 150)), hex(0));
    EXPECT_EQ(hex(capture.readPixel(126, 151)), hex(0));
    EXPECT_EQ(hex(capture.readPixel(127, 151)), hex(pattern(127, 151)));
    // Another reader of the desktop sees them too.
    GdiScreenCapture other;
    other.acquire();
    EXPECT_EQ(hex(other.readPixel(125, 150)), hex(0));
    capture.paintBlack(left - 1, top);  // off the screen: simply missing
    EXPECT_EQ(capture.counters().marks, 3u);
}

TEST_F(OnPicture, ARenewalTakesANewContextAndAReleaseEndsEveryRead) {
    GdiScreenCapture capture;
    Heard heard(capture);
    capture.acquire();
    ASSERT_TRUE(capture.holdsContext()) << capture.problem();
    const ScanGrid grid{5, 140, 25, 5, 1019, 50};
    capture.beginScan(grid);
    const RowSpan span = capture.rowSpan(5, 140, 25, 55);
    ASSERT_EQ(span.count, 6);
    ASSERT_TRUE(span.holds(0));
    capture.renew();
    EXPECT_EQ(capture.counters().contexts, 2u);
    EXPECT_FALSE(span.holds(0));  // the previous scan's memory is no longer the answer
    EXPECT_EQ(hex(capture.readPixel(30, 55)), hex(pattern(30, 55)));  // through the new one
    expectGridReads(capture, grid, [this](int x, int y) { return expected(x, y); });
    EXPECT_EQ(heard.take(), "");
    EXPECT_EQ(capture.problem(), "");

    capture.release();
    EXPECT_FALSE(capture.holdsContext());
    EXPECT_EQ(capture.readPixel(30, 55), kReadFailed);
    capture.beginScan(grid);
    EXPECT_EQ(capture.readPixel(30, 55), kReadFailed);
    EXPECT_EQ(capture.rowSpan(5, 140, 25, 55).count, 0);
    capture.paintBlack(30, 55);
    EXPECT_EQ(capture.counters().marks, 0u);
}

// --- DXGI Desktop Duplication and its fallback ----------------------------------------------

TEST_F(OnPicture, DxgiFallsBackToGdiWhereDuplicationIsNotImplemented) {
    DxgiScreenCapture capture({});
    Heard heard(capture);
    capture.acquire();
    ASSERT_EQ(capture.problem(), "");
    // Wine has no Desktop Duplication: DuplicateOutput returns E_NOTIMPL.
    ASSERT_FALSE(capture.duplicating());
    EXPECT_EQ(heard.take(),
              "DXGI Desktop Duplication cannot be used (DuplicateOutput: Not implemented "
              "(0x80004001)); the screen is read through GDI");
    EXPECT_EQ(heard.take(), "");
    expectGridReads(capture, {5, 140, 25, 5, 1019, 50},
                    [this](int x, int y) { return expected(x, y); });
    EXPECT_EQ(capture.gdiCounters().fetches, 1u);

    // Asked for only as the faster way, the turn to GDI is not news.
    DxgiScreenCapture quiet({.sayFallback = false});
    Heard quietHeard(quiet);
    quiet.acquire();
    EXPECT_FALSE(quiet.duplicating());
    EXPECT_EQ(quietHeard.take(), "");
}

/// A duplication that does as the test says, its frames one colour over the whole desktop.
struct ScriptedDuplication final : DesktopDuplication {
    struct Script {
        std::vector<Failure> opens;    // each open's outcome in turn (S_OK: it works), then works
        std::vector<Failure> updates;  // likewise for each update
        ScreenRect bounds;
        PixelColour colour = 0x00123456;
        int opened = 0;
        int updated = 0;
    };
    explicit ScriptedDuplication(Script& s) : script(s) {}

    static bool next(const std::vector<Failure>& outcomes, int& taken, Failure& failure) {
        const auto i = static_cast<size_t>(taken++);
        if (i < outcomes.size() && FAILED(outcomes[i].code)) {
            failure = outcomes[i];
            return false;
        }
        return true;
    }
    bool open() override { return next(script.opens, script.opened, m_failure); }
    bool update() override { return next(script.updates, script.updated, m_failure); }
    ScreenRect bounds() const override { return script.bounds; }
    void fill(GridCache& cache) const override {
        const uint32_t bgra = ((script.colour & 0xFF) << 16) | (script.colour & 0xFF00) |
                              ((script.colour >> 16) & 0xFF);
        const ScreenRect box = cache.box();
        std::vector<uint32_t> frame(static_cast<size_t>(box.width()) * box.height(), bgra);
        fillFromBgra(cache, reinterpret_cast<const uint8_t*>(frame.data()),
                     static_cast<size_t>(box.width()) * 4, box, {script.bounds});
    }
    PixelColour pixel(int32_t x, int32_t y) const override {
        return script.bounds.contains(x, y) ? script.colour : kReadFailed;
    }
    const Failure& failure() const override { return m_failure; }

    Script& script;
    Failure m_failure;
};

TEST_F(OnPicture, DxgiReadsItsFramesAndTurnsToGdiWhileTheDesktopIsLost) {
    ScriptedDuplication::Script script;
    script.bounds = {left, top, right, bottom};
    script.updates = {{}, {"AcquireNextFrame", DXGI_ERROR_ACCESS_LOST}};
    script.opens = {{}, {"DuplicateOutput", DXGI_ERROR_ACCESS_LOST}, {}};
    DxgiScreenCapture capture({}, [&] { return std::make_unique<ScriptedDuplication>(script); });
    Heard heard(capture);
    capture.acquire();
    ASSERT_TRUE(capture.duplicating());
    EXPECT_EQ(heard.take(), "");
    const ScanGrid grid{5, 140, 25, 5, 1019, 50};
    expectGridReads(capture, grid, [&](int, int) { return script.colour; });
    EXPECT_EQ(hex(capture.readPixel(7, 9)), hex(script.colour));  // off the grid: the frame
    EXPECT_EQ(capture.readPixel(left - 1, top), kReadFailed);
    EXPECT_EQ(capture.gdiCounters().fetches, 0u);

    // A desktop switch: this scan and the next ones read through GDI...
    expectGridReads(capture, grid, [this](int x, int y) { return expected(x, y); });
    EXPECT_FALSE(capture.duplicating());
    EXPECT_EQ(heard.take(),
              "DXGI Desktop Duplication stopped (AcquireNextFrame: " +
                  hresultText(DXGI_ERROR_ACCESS_LOST) +
                  "); the screen is read through GDI until it can be duplicated again");
    // ...until a renewal finds the desktop back; one still lost says nothing new.
    capture.renew();
    EXPECT_FALSE(capture.duplicating());
    EXPECT_EQ(heard.take(), "");
    capture.renew();
    EXPECT_TRUE(capture.duplicating());
    EXPECT_EQ(script.opened, 3);
    expectGridReads(capture, grid, [&](int, int) { return script.colour; });
    // Marks go through GDI, and show in the scan at once.
    capture.paintBlack(30, 55);
    EXPECT_EQ(hex(capture.readPixel(30, 55)), hex(0));
    EXPECT_EQ(capture.gdiCounters().marks, 1u);
}

TEST_F(OnPicture, DxgiRefusedForTheRunIsNotTriedAgain) {
    ScriptedDuplication::Script script;
    script.bounds = {left, top, right, bottom};
    script.opens = {{"DuplicateOutput", DXGI_ERROR_UNSUPPORTED}};
    DxgiScreenCapture capture({}, [&] { return std::make_unique<ScriptedDuplication>(script); });
    Heard heard(capture);
    capture.acquire();
    EXPECT_FALSE(capture.duplicating());
    EXPECT_EQ(heard.take(), "DXGI Desktop Duplication cannot be used (DuplicateOutput: " +
                                hresultText(DXGI_ERROR_UNSUPPORTED) +
                                "); the screen is read through GDI");
    capture.renew();
    capture.renew();
    EXPECT_EQ(script.opened, 1);
    expectGridReads(capture, {5, 140, 25, 5, 1019, 50},
                    [this](int x, int y) { return expected(x, y); });
}

// --- Monitors -------------------------------------------------------------------------------

TEST(WinGeometry, ListsTheDesktopsMonitorsAndSaysWhenTheDisplaysChange) {
    WinGeometry geometry;
    const std::optional<ScreenLayout> layout = geometry.layout();
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->width, GetSystemMetrics(SM_CXVIRTUALSCREEN));
    EXPECT_EQ(layout->height, GetSystemMetrics(SM_CYVIRTUALSCREEN));
    ASSERT_EQ(layout->monitors.size(), static_cast<size_t>(GetSystemMetrics(SM_CMONITORS)));
    const MonitorArea primary{
        "DISPLAY1", 0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), true};
    EXPECT_EQ(layout->monitors.front(), primary);

    // The system tells every top-level window; the watch's is one of them.
    std::vector<ScreenLayout> told;
    geometry.watch([&](const ScreenLayout& now) { told.push_back(now); },
                   [](const std::string& reason) { FAIL() << reason; });
    const HWND watch = FindWindowW(L"MonitorDisplayWatch", nullptr);
    ASSERT_NE(watch, nullptr);
    SendMessageW(watch, WM_DISPLAYCHANGE, 32, MAKELPARAM(1280, 1024));
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told.front().monitors, layout->monitors);
    // An empty handler ends the watch, and its window with it.
    geometry.watch({}, {});
    EXPECT_EQ(FindWindowW(L"MonitorDisplayWatch", nullptr), nullptr);
}

}  // namespace
}  // namespace monitor::win
