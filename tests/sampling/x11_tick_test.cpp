// The X11 capture's tick fetch (RENDER) and still-screen reuse (DAMAGE), against a private
// Xvfb: every point a tick serves must equal a 1x1 read of the same pixel.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/ambient.h"
#include "engine/controller_record.h"
#include "engine/scan_areas.h"
#include "sampling/x11/x11_screen_capture.h"
#include "tests/sampling/grid_points.h"
#include "tests/support/frame_stream.h"
#include "tests/support/requirements.h"
#include "tests/support/x11_picture.h"
#include "tests/support/xvfb_server.h"

namespace monitor {
namespace {

using test::XvfbServer;
using Grids = std::array<ScanGrid, 3>;

using test::hexColour;

/// Every pixel unlike its neighbours at every depth, so a point taken one pixel off shows.
PixelColour detail(int x, int y) {
    const auto h = static_cast<uint32_t>(x) * 2654435761u ^ static_cast<uint32_t>(y) * 40503u;
    return (h ^ (h >> 13)) & 0x00FFFFFF;
}

using test::gridPoints;

/// The zones' grids as the AUTO tick walks them, for the rectangles of a screen size.
Grids zoneGrids(int width, int height) {
    ControllerRecord rec;
    setDefaultAreas(rec);
    if (width != 1280 || height != 1024) {
        recomputeAreas(rec, std::to_string(width), std::to_string(height));
    }
    Grids grids;
    for (size_t z = 0; z < grids.size(); ++z) {
        grids[z] = {rec.areaX1[z], rec.areaX2[z], kAutoXStep,
                    rec.areaY1[z], rec.areaY2[z], kAutoYStep};
    }
    return grids;
}

/// Grids partly off the screen, backwards, and at every pixel.
Grids oddGrids(int width, int height) {
    return {ScanGrid{-40, width + 60, 25, -100, height + 100, 50},
            ScanGrid{width + 100, width - 300, -7, 3, 40, 3},
            ScanGrid{-100, 10, 1, height - 5, height + 5, 1}};
}

/// Every row's span of the current scan of g against 1x1 reads through reference; with whole
/// set, each row must be held in full.
void expectSpansMatch(X11ScreenCapture& capture, X11ScreenCapture& reference, const ScanGrid& g,
                      bool whole) {
    const auto points = gridPoints(g);
    const int walk = g.xStep > 0 && g.x2 >= g.x1 ? (g.x2 - g.x1) / g.xStep + 1 : 0;
    for (size_t p = 0; p < points.size(); p += static_cast<size_t>(std::max(walk, 1))) {
        const int y = points[p].second;
        const RowSpan span = capture.rowSpan(g.x1, g.x2, g.xStep, y);
        ASSERT_LE(span.count, walk) << "row " << y;
        if (whole) {
            ASSERT_EQ(span.count, walk) << "row " << y;
        }
        for (int32_t i = 0; i < span.count; ++i) {
            ASSERT_TRUE(span.holds(i));
            const int x = g.x1 + i * g.xStep;
            ASSERT_EQ(hexColour(span.values[i]), hexColour(reference.readPixel(x, y)))
                << x << "," << y;
        }
    }
}

/// Runs one tick's scans and checks every point, read and held in a span, against a 1x1 read
/// through reference.
void expectTickMatches(X11ScreenCapture& capture, X11ScreenCapture& reference, const Grids& grids,
                       bool wholeRows) {
    capture.beginTick(grids);
    for (size_t z = 0; z < grids.size(); ++z) {
        capture.beginScan(grids[z]);
        expectSpansMatch(capture, reference, grids[z], wholeRows);
        for (const auto& [x, y] : gridPoints(grids[z])) {
            ASSERT_EQ(hexColour(capture.readPixel(x, y)), hexColour(reference.readPixel(x, y)))
                << "zone " << z << " at " << x << "," << y;
        }
    }
}

struct Screen {
    int width;
    int height;
    int depth;
};

class X11TickFetch : public ::testing::TestWithParam<int> {};

TEST_P(X11TickFetch, EqualsOneByOneReadsAtEverySizeAndOffTheScreen) {
    MONITOR_REQUIRE_XVFB();
    for (const auto& [width, height] : {std::pair{1280, 1024}, {1920, 1080}, {3840, 2160}}) {
        SCOPED_TRACE(testing::Message() << width << "x" << height << "x" << GetParam());
        XvfbServer server(XvfbServer::Options{width, height, GetParam(), true});
        ASSERT_TRUE(server.ok()) << server.error();
        ASSERT_EQ(test::showRootPicture(server.display(), detail), "");
        X11ScreenCapture capture(server.display());
        capture.acquire();
        ASSERT_EQ(capture.problem(), "");
        ASSERT_TRUE(capture.usesRender());
        X11ScreenCapture reference(server.display(), {.render = false, .damage = false});
        reference.acquire();
        ASSERT_EQ(reference.problem(), "");

        for (const bool zones : {true, false}) {
            const Grids grids = zones ? zoneGrids(width, height) : oddGrids(width, height);
            const uint64_t before = capture.counters().imageRequests;
            expectTickMatches(capture, reference, grids, zones);
            // One image for the three zones, none of their own.
            EXPECT_EQ(capture.counters().imageRequests - before, 1u);
        }
        EXPECT_EQ(capture.counters().tickFetches, 2u);
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, X11TickFetch, ::testing::Values(16, 24, 30),
                         [](const ::testing::TestParamInfo<int>& p) {
                             return "Depth" + std::to_string(p.param);
                         });

TEST(X11Tick, WithoutRenderEveryScanFetchesItsOwnGrid) {
    MONITOR_REQUIRE_XVFB();
    XvfbServer server(XvfbServer::Options{1280, 1024, 24, true});
    ASSERT_TRUE(server.ok()) << server.error();
    ASSERT_EQ(test::showRootPicture(server.display(), detail), "");
    X11ScreenCapture capture(server.display(), {.render = false, .damage = true});
    capture.acquire();
    ASSERT_EQ(capture.problem(), "");
    EXPECT_FALSE(capture.usesRender());
    EXPECT_FALSE(capture.usesDamage());
    X11ScreenCapture reference(server.display(), {.render = false, .damage = false});
    reference.acquire();
    ASSERT_EQ(reference.problem(), "");
    for (int tick = 0; tick < 2; ++tick) {
        const uint64_t before = capture.counters().imageRequests;
        expectTickMatches(capture, reference, zoneGrids(1280, 1024), true);
        EXPECT_EQ(capture.counters().imageRequests - before, 3u);
    }
    EXPECT_EQ(capture.counters().tickFetches, 0u);
}

TEST(X11Tick, ASetOrARenewalDuringAYieldStillReadsThePixelsOfTheScreen) {
    MONITOR_REQUIRE_XVFB();
    XvfbServer server(XvfbServer::Options{1280, 1024, 24, true});
    ASSERT_TRUE(server.ok()) << server.error();
    ASSERT_EQ(test::showRootPicture(server.display(), detail), "");
    X11ScreenCapture capture(server.display());
    capture.acquire();
    ASSERT_EQ(capture.problem(), "");
    X11ScreenCapture reference(server.display(), {.render = false, .damage = false});
    reference.acquire();
    ASSERT_EQ(reference.problem(), "");
    const Grids grids = zoneGrids(1280, 1024);

    capture.beginTick(grids);
    const uint64_t afterFetch = capture.counters().imageRequests;
    // Zone 0, with a renewal half way through its points, as from a yield.
    capture.beginScan(grids[0]);
    const auto points = gridPoints(grids[0]);
    for (size_t i = 0; i < points.size(); ++i) {
        if (i == points.size() / 2) capture.renew();
        const auto [x, y] = points[i];
        ASSERT_EQ(hexColour(capture.readPixel(x, y)), hexColour(reference.readPixel(x, y)))
            << x << "," << y;
    }
    // "Set" moved zone 1 during a yield: its scan fetches the new grid itself.
    const ScanGrid moved{grids[1].x1 + 3, grids[1].x2 - 40, kAutoXStep,
                         grids[1].y1 + 7, grids[1].y2,      kAutoYStep};
    capture.beginScan(moved);
    for (const auto& [x, y] : gridPoints(moved)) {
        ASSERT_EQ(hexColour(capture.readPixel(x, y)), hexColour(reference.readPixel(x, y)))
            << x << "," << y;
    }
    // Columns set anew in the middle of a scan: the points off the fetched grid are read
    // one by one.
    capture.beginScan(grids[2]);
    for (const auto& [x, y] : gridPoints(grids[2])) {
        ASSERT_EQ(hexColour(capture.readPixel(x + 1, y)), hexColour(reference.readPixel(x + 1, y)))
            << x + 1 << "," << y;
    }
    // The zone 1 scan's own image and the 1x1 reads of zone 2; zone 0 came from the tick.
    EXPECT_EQ(capture.counters().imageRequests - afterFetch, 1u + gridPoints(grids[2]).size());
}

// A span shows the fetch it was handed out from, marks painted since included, and ends
// with anything that may change what a read gives.
TEST(X11Tick, ARowSpanShowsMarksAndEndsWhenTheFetchMayHaveChanged) {
    MONITOR_REQUIRE_XVFB();
    auto server = std::make_unique<XvfbServer>(XvfbServer::Options{1280, 1024, 24, true});
    ASSERT_TRUE(server->ok()) << server->error();
    ASSERT_EQ(test::showRootPicture(server->display(), detail), "");
    X11ScreenCapture capture(server->display());
    const Grids grids = zoneGrids(1280, 1024);
    const ScanGrid& g = grids[0];
    const auto firstRow = [&] {
        capture.acquire();
        EXPECT_EQ(capture.problem(), "");
        capture.beginTick(grids);
        capture.beginScan(g);
        return capture.rowSpan(g.x1, g.x2, g.xStep, g.y1);
    };

    RowSpan span = firstRow();
    ASSERT_GT(span.count, 1);
    ASSERT_NE(span.values[1], 0u);
    capture.paintBlack(g.x1 + g.xStep, g.y1);
    EXPECT_TRUE(span.holds(1));
    EXPECT_EQ(hexColour(span.values[1]), "0x00000000");

    const std::pair<const char*, std::function<void()>> ends[] = {
        {"a renewal", [&] { capture.renew(); }},
        {"a release", [&] { capture.release(); }},
        {"a new tick", [&] { capture.beginTick(grids); }},
        {"a new scan", [&] { capture.beginScan(g); }},
        {"a new handle",
         [&] {
             capture.acquire();
             ASSERT_EQ(capture.problem(), "");
         }},
        // The server gone, a read the fetch does not hold finds the connection broken.
        {"a broken connection",
         [&] {
             server.reset();
             EXPECT_EQ(capture.readPixel(g.x1 + 1, g.y1), kReadFailed);
             EXPECT_TRUE(capture.scansLost());
         }},
    };
    for (const auto& [name, end] : ends) {
        SCOPED_TRACE(name);
        span = firstRow();
        ASSERT_TRUE(span.holds(0));
        end();
        EXPECT_FALSE(span.holds(0));
        EXPECT_FALSE(span.holds(span.count - 1));
    }
}

TEST(X11Tick, AStillScreenIsNotFetchedAgainAndAChangeReachesTheNextTick) {
    MONITOR_REQUIRE_XVFB();
    XvfbServer server(XvfbServer::Options{1280, 1024, 24, true});
    ASSERT_TRUE(server.ok()) << server.error();
    ASSERT_EQ(test::fillRoot(server.display(), 0x00203040), "");
    X11ScreenCapture capture(server.display());
    capture.acquire();
    ASSERT_EQ(capture.problem(), "");
    ASSERT_TRUE(capture.usesDamage());
    const Grids grids = zoneGrids(1280, 1024);
    // The first point of every zone, as the tick's scans see it.
    const auto firstPoints = [&] {
        std::vector<std::string> colours;
        capture.beginTick(grids);
        for (const ScanGrid& g : grids) {
            capture.beginScan(g);
            colours.push_back(hexColour(capture.readPixel(g.x1, g.y1)));
        }
        return colours;
    };
    const std::vector<std::string> dark(3, hexColour(0x00203040));

    EXPECT_EQ(firstPoints(), dark);
    const uint64_t fetched = capture.counters().imageRequests;
    for (int tick = 0; tick < 5; ++tick) EXPECT_EQ(firstPoints(), dark);
    EXPECT_EQ(capture.counters().imageRequests, fetched) << "a still screen was fetched again";
    EXPECT_EQ(capture.counters().ticksReused, 5u);

    // Drawing away from every zone's grid changes nothing.
    {
        test::SolidWindow middle(server.display(), 400, 300, 400, 300, 0x00FFFFFF);
        ASSERT_EQ(middle.error(), "");
        EXPECT_EQ(firstPoints(), dark);
        EXPECT_EQ(capture.counters().imageRequests, fetched);
    }

    // A window over a zone is drawing on the screen too, at once when it appears...
    {
        test::SolidWindow left(server.display(), 0, 0, 100, 1024, 0x00102030);
        ASSERT_EQ(left.error(), "");
        EXPECT_EQ(firstPoints(),
                  (std::vector<std::string>{hexColour(0x00102030), hexColour(0x00102030),
                                            hexColour(0x00203040)}));
    }
    // ...and when it goes, which the server does in its own time after the window's client
    // has closed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (firstPoints() != dark && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(firstPoints(), dark);
    const uint64_t refetched = capture.counters().imageRequests;

    // A change on the screen reaches the very next tick, and is fetched once.
    ASSERT_EQ(test::fillRoot(server.display(), 0x00FFFFFF), "");
    const std::vector<std::string> white(3, hexColour(0x00FFFFFF));
    EXPECT_EQ(firstPoints(), white);
    EXPECT_EQ(capture.counters().imageRequests, refetched + 1);
    EXPECT_EQ(firstPoints(), white);
    EXPECT_EQ(capture.counters().imageRequests, refetched + 1);

    // Our own marks count as drawing too, where they fall on a point of the grid.
    capture.paintBlack(grids[1].x1 + kAutoXStep, grids[1].y1);
    EXPECT_EQ(firstPoints(), white);
    EXPECT_EQ(capture.counters().imageRequests, refetched + 2);
    EXPECT_EQ(firstPoints(), white);  // the server's report of the mark is not new
    EXPECT_EQ(capture.counters().imageRequests, refetched + 2);

    // "Set": a new grid is fetched, damage or not.
    Grids moved = grids;
    moved[2].x1 += 5;
    capture.beginTick(moved);
    EXPECT_EQ(capture.counters().imageRequests, refetched + 3);
    EXPECT_EQ(hexColour(capture.readPixel(grids[1].x1 + kAutoXStep, grids[1].y1)), "0x00000000");
}

// Drawing in one zone costs that zone's points under the drawing, fetched once; the other
// zones are not fetched and read as they were, and every point stays exact.
TEST(X11Tick, DrawingInAZoneFetchesOnlyThePointsDrawnOnAndKeepsTheOtherZones) {
    MONITOR_REQUIRE_XVFB();
    XvfbServer server(XvfbServer::Options{1280, 1024, 24, true});
    ASSERT_TRUE(server.ok()) << server.error();
    ASSERT_EQ(test::showRootPicture(server.display(), detail), "");
    X11ScreenCapture capture(server.display());
    capture.acquire();
    ASSERT_EQ(capture.problem(), "");
    ASSERT_TRUE(capture.usesDamage());
    X11ScreenCapture reference(server.display(), {.render = false, .damage = false});
    reference.acquire();
    ASSERT_EQ(reference.problem(), "");
    const Grids grids = zoneGrids(1280, 1024);
    expectTickMatches(capture, reference, grids, true);

    struct Spot {
        int x, y, width, height;
    };
    // The left zone alone first, then one spot in each zone, the first window still shown.
    // The zones meet only in the top corners, far from every spot.
    const std::vector<std::vector<Spot>> steps = {
        {{20, 500, 60, 60}},
        {{30, 700, 10, 120}, {600, 0, 80, 30}, {1200, 300, 50, 50}},
    };
    std::vector<std::unique_ptr<test::SolidWindow>> windows;
    for (const std::vector<Spot>& spots : steps) {
        SCOPED_TRACE(spots.size());
        std::array<uint64_t, 3> under{};  // each zone's points under the spots
        for (const Spot& s : spots) {
            windows.push_back(std::make_unique<test::SolidWindow>(server.display(), s.x, s.y,
                                                                  s.width, s.height, 0x00FFFFFF));
            ASSERT_EQ(windows.back()->error(), "");
            for (size_t z = 0; z < grids.size(); ++z) {
                for (const auto& [x, y] : gridPoints(grids[z])) {
                    if (x >= s.x && x < s.x + s.width && y >= s.y && y < s.y + s.height) ++under[z];
                }
            }
        }
        const uint64_t fetchedBefore = capture.counters().pointsFetched;
        // The server reports the drawing in its own time: ticks run until every zone drawn on
        // has been fetched, and no other zone may change meanwhile.
        std::array<bool, 3> changed{};
        const std::array<bool, 3> drawnOn{under[0] > 0, under[1] > 0, under[2] > 0};
        ASSERT_EQ(drawnOn, (std::array<bool, 3>{true, spots.size() > 1, spots.size() > 1}))
            << "each spot covers points of its zone";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (changed != drawnOn && std::chrono::steady_clock::now() < deadline) {
            capture.beginTick(grids);
            for (size_t z = 0; z < grids.size(); ++z) {
                if (!capture.zoneUnchanged(z)) changed[z] = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_EQ(changed, drawnOn);
        EXPECT_EQ(capture.counters().pointsFetched - fetchedBefore, under[0] + under[1] + under[2]);
        // The next tick is still, and serves every point as the screen shows it.
        const uint64_t images = capture.counters().imageRequests;
        expectTickMatches(capture, reference, grids, true);
        EXPECT_EQ(capture.counters().imageRequests, images);
    }
}

// Whether a tick reads what the last one read, which lets the sampler keep its results: only
// a tick served from the last fetch does, and only until something is painted, renewed,
// released or lost.
TEST(X11Tick, OnlyAStillTickIsUnchangedAndOnlyUntilItsScreenMayDiffer) {
    MONITOR_REQUIRE_XVFB();
    auto server = std::make_unique<XvfbServer>(XvfbServer::Options{1280, 1024, 24, true});
    ASSERT_TRUE(server->ok()) << server->error();
    ASSERT_EQ(test::fillRoot(server->display(), 0x00203040), "");
    X11ScreenCapture capture(server->display());
    capture.acquire();
    ASSERT_EQ(capture.problem(), "");
    const Grids grids = zoneGrids(1280, 1024);
    capture.beginTick(grids);
    EXPECT_FALSE(capture.tickUnchanged()) << "the first tick fetched";
    const auto still = [&] {
        capture.beginTick(grids);
        return capture.tickUnchanged();
    };
    ASSERT_TRUE(still());

    struct Case {
        const char* name;
        std::function<void()> change;
        bool nextTick;  // whether the tick after it is unchanged again
    };
    std::unique_ptr<test::SolidWindow> window;
    const Case cases[] = {
        {"a mark painted in the tick",
         [&] { capture.paintBlack(grids[1].x1 + kAutoXStep, grids[1].y1); }, false},
        {"the marks taken off", [&] { capture.clearMarks(); }, false},
        {"a scan of a grid the tick was not given",
         [&] {
             ScanGrid other = grids[0];
             other.x1 += 3;
             capture.beginScan(other);
         },
         true},
        {"a renewal", [&] { capture.renew(); }, true},
        {"a window drawn over a zone",
         [&] {
             window = std::make_unique<test::SolidWindow>(server->display(), 0, 0, 100, 1024,
                                                          0x00102030);
             ASSERT_EQ(window->error(), "");
         },
         false},
        {"a release and a new handle",
         [&] {
             capture.release();
             capture.acquire();
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(still());
        c.change();
        // Drawing by another client is seen at the next tick; the rest at once.
        if (!window) {
            EXPECT_FALSE(capture.tickUnchanged());
        }
        EXPECT_EQ(still(), c.nextTick);
        // Whatever changed was fetched, and the screen is still again.
        for (int tick = 0; tick < 200 && !still(); ++tick)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (window) {
            // Its going is drawing too, which comes once the server has closed its client, in
            // the server's own time: until that tick has fetched, the next case cannot begin.
            window.reset();
            for (int tick = 0; tick < 200 && still(); ++tick)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            for (int tick = 0; tick < 200 && !still(); ++tick)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // A tick of other grids ("Set") fetches them.
    Grids moved = grids;
    moved[2].x1 += 5;
    capture.beginTick(moved);
    EXPECT_FALSE(capture.tickUnchanged());
    // The server gone, the tick is lost, never unchanged.
    capture.beginTick(grids);
    ASSERT_TRUE(still());
    server.reset();
    EXPECT_FALSE(still());
}

TEST(X11Tick, WithoutDamageEveryTickFetches) {
    MONITOR_REQUIRE_XVFB();
    XvfbServer server(XvfbServer::Options{1280, 1024, 24, true});
    ASSERT_TRUE(server.ok()) << server.error();
    X11ScreenCapture capture(server.display(), {.render = true, .damage = false});
    capture.acquire();
    ASSERT_EQ(capture.problem(), "");
    EXPECT_TRUE(capture.usesRender());
    EXPECT_FALSE(capture.usesDamage());
    const Grids grids = zoneGrids(1280, 1024);
    for (int tick = 0; tick < 4; ++tick) {
        capture.beginTick(grids);
        for (const ScanGrid& g : grids) capture.beginScan(g);
    }
    EXPECT_EQ(capture.counters().imageRequests, 4u);
    EXPECT_EQ(capture.counters().ticksReused, 0u);
}

}  // namespace
}  // namespace monitor
