// The X11 capture source against a private Xvfb with a known picture on its root window.

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include "engine/ambient.h"
#include "engine/controller_record.h"
#include "engine/ports.h"
#include "engine/scan_areas.h"
#include "sampling/area_sampler.h"
#include "sampling/x11/x11_screen_capture.h"
#include "tests/sampling/grid_points.h"
#include "tests/support/authority_file.h"
#include "tests/support/child_process.h"
#include "tests/support/edge_picture.h"
#include "tests/support/frame_stream.h"
#include "tests/support/port_fakes.h"
#include "tests/support/requirements.h"
#include "tests/support/shm_segments.h"
#include "tests/support/x11_picture.h"
#include "tests/support/x_connection.h"
#include "tests/support/xvfb_server.h"

namespace monitor {
namespace {

using test::AuthorityFile;
using test::XvfbServer;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr PixelColour kRed = 0x000000FF;
constexpr PixelColour kGreen = 0x0000FF00;
constexpr PixelColour kBlue = 0x00FF0000;
constexpr PixelColour kWhite = 0x00FFFFFF;

/// What AUTO does in the capture's two states, as its problem says after the cause.
const std::string kBlack = "; AUTO shows black until the screen can be read";
const std::string kHeld =
    "; AUTO sends nothing and the strips keep their colour until the screen can be read";

/// What a capture says, in order, as the window takes it from its reports.
class Sayings {
public:
    explicit Sayings(ScreenCapture& capture) {
        capture.setReportHandler([this](const CaptureReport& report) {
            if (!report.said.empty()) m_said.push_back(report.said);
        });
    }
    Sayings(const Sayings&) = delete;
    Sayings& operator=(const Sayings&) = delete;
    /// What was said since the last take.
    std::vector<std::string> take() { return std::exchange(m_said, {}); }

private:
    std::vector<std::string> m_said;
};

/// Every pixel different, so a read from the wrong place or in the wrong byte order shows;
/// pure red, green and blue at (10, 10), (11, 10) and (12, 10).
PixelColour pattern(int x, int y) {
    if (y == 10 && x >= 10 && x <= 12) return x == 10 ? kRed : x == 11 ? kGreen : kBlue;
    return static_cast<PixelColour>((x & 0xFF) | ((y & 0xFF) << 8) |
                                    ((0x40 + (x >> 8) + 16 * (y >> 8)) & 0xFF) << 16);
}

PixelColour expected(int x, int y) {
    if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) return kReadFailed;
    return pattern(x, y);
}

using test::hexColour;

/// A server of kWidth x kHeight showing the pattern; skips without Xvfb.
#define START_SERVER(var, shmOn)          \
    MONITOR_REQUIRE_XVFB();               \
    XvfbServer::Options var##Options;     \
    var##Options.width = kWidth;          \
    var##Options.height = kHeight;        \
    var##Options.shm = (shmOn);           \
    XvfbServer var(var##Options);         \
    ASSERT_TRUE(var.ok()) << var.error(); \
    ASSERT_EQ(test::showRootPicture(var.display(), pattern), "")

using test::gridPoints;

int ownShmSegments() {
    return test::shmSegmentsOf(::getpid());
}

/// Sockets a process holds open: for the X server, its listening sockets and one per client.
int openSockets(pid_t pid) {
    const std::string dirName = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = ::opendir(dirName.c_str());
    if (dir == nullptr) return -1;
    int count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        char target[64] = {};
        const std::string link = dirName + "/" + entry->d_name;
        if (::readlink(link.c_str(), target, sizeof target - 1) > 0 &&
            std::string_view(target).starts_with("socket:"))
            ++count;
    }
    ::closedir(dir);
    return count;
}

/// The server notices a closed connection in its own time.
bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class X11CaptureWithAndWithoutShm : public ::testing::TestWithParam<bool> {};

TEST_P(X11CaptureWithAndWithoutShm, DirectReadsGiveExactColoursAndFailOffScreen) {
    START_SERVER(server, GetParam());
    X11ScreenCapture capture(server.display());
    capture.acquire();
    ASSERT_EQ(capture.problem(), "");
    EXPECT_EQ(capture.usesShm(), GetParam());

    EXPECT_EQ(hexColour(capture.readPixel(10, 10)), hexColour(kRed));
    EXPECT_EQ(hexColour(capture.readPixel(11, 10)), hexColour(kGreen));
    EXPECT_EQ(hexColour(capture.readPixel(12, 10)), hexColour(kBlue));
    const std::pair<int, int> points[] = {{0, 0},
                                          {kWidth - 1, 0},
                                          {0, kHeight - 1},
                                          {kWidth - 1, kHeight - 1},
                                          {137, 59},
                                          // off the screen
                                          {-1, 0},
                                          {0, -1},
                                          {kWidth, 0},
                                          {0, kHeight},
                                          {-32768, -32768},
                                          {32767, 32767},
                                          {kWidth + 1000, 5},
                                          {5, kHeight + 1000}};
    for (const auto& [x, y] : points) {
        EXPECT_EQ(hexColour(capture.readPixel(x, y)), hexColour(expected(x, y)))
            << "at " << x << "," << y;
    }
}

TEST_P(X11CaptureWithAndWithoutShm, GridReadsMatchThePictureAndClipToTheScreen) {
    START_SERVER(server, GetParam());
    X11ScreenCapture capture(server.display());
    capture.acquire();
    ASSERT_EQ(capture.problem(), "");

    const ScanGrid grids[] = {
        {5, 140, 25, 5, 235, 50},                         // a zone at the usual steps
        {5, kWidth - 5, 25, 5, 100, 50},                  // across the whole width
        {300, 50, -25, 200, 3, -50},                      // walking backwards
        {-40, kWidth + 60, 25, -100, kHeight + 100, 50},  // partly off the screen
        {-300, -10, 25, 5, 100, 50},                      // wholly left of it
        {5, 100, 1, 5, 7, 1},                             // every pixel
        {5, 100, 0, 5, 100, 50},                          // a zero step fetches nothing
        {100, 5, 25, 5, 100, 50},                         // empty
    };
    for (const ScanGrid& g : grids) {
        SCOPED_TRACE(testing::Message() << "grid x " << g.x1 << ".." << g.x2 << " by " << g.xStep
                                        << ", y " << g.y1 << ".." << g.y2 << " by " << g.yStep);
        capture.beginScan(g);
        for (const auto& [x, y] : gridPoints(g)) {
            ASSERT_EQ(hexColour(capture.readPixel(x, y)), hexColour(expected(x, y)))
                << "at " << x << "," << y;
        }
        // Points the scan did not fetch, as after new columns were set during a yield.
        for (const auto& [x, y] : {std::pair{g.x1 + 1, g.y1},
                                   {g.x1, g.y1 + 1},
                                   {150, 120},
                                   {kWidth - 1, kHeight - 1},
                                   {-1, 100}}) {
            EXPECT_EQ(hexColour(capture.readPixel(x, y)), hexColour(expected(x, y)))
                << "at " << x << "," << y;
        }
    }
}

TEST_P(X11CaptureWithAndWithoutShm, EveryScanSeesThePictureAsItIsWhenTheScanBegins) {
    START_SERVER(server, GetParam());
    X11ScreenCapture capture(server.display());
    capture.acquire();
    ASSERT_EQ(capture.problem(), "");
    const ScanGrid grid{5, 300, 25, 5, 235, 50};

    capture.beginScan(grid);
    EXPECT_EQ(hexColour(capture.readPixel(30, 55)), hexColour(pattern(30, 55)));
    ASSERT_EQ(test::fillRoot(server.display(), kWhite), "");
    capture.beginScan(grid);
    for (const auto& [x, y] : gridPoints(grid)) {
        ASSERT_EQ(hexColour(capture.readPixel(x, y)), hexColour(kWhite)) << "at " << x << "," << y;
    }
}

INSTANTIATE_TEST_SUITE_P(X11Capture, X11CaptureWithAndWithoutShm, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return p.param ? "Shm" : "NoShm";
                         });

TEST(X11Capture, PaintedMarksReadBackBlack) {
    START_SERVER(server, true);
    X11ScreenCapture capture(server.display());
    capture.acquire();
    ASSERT_EQ(capture.problem(), "");
    capture.beginScan({5, 300, 25, 5, 235, 50});
    ASSERT_EQ(hexColour(capture.readPixel(105, 105)), hexColour(pattern(105, 105)));

    capture.paintBlack(105, 105);  // a fetched grid point
    capture.paintBlack(106, 106);  // a point the scan did not fetch
    capture.paintBlack(-1, 5);     // off the screen: nothing to paint
    capture.paintBlack(kWidth, 5);
    EXPECT_EQ(hexColour(capture.readPixel(105, 105)), "0x00000000");
    EXPECT_EQ(hexColour(capture.readPixel(106, 106)), "0x00000000");
    EXPECT_EQ(hexColour(capture.readPixel(104, 104)), hexColour(pattern(104, 104)));
    EXPECT_EQ(hexColour(capture.readPixel(107, 106)), hexColour(pattern(107, 106)));

    X11ScreenCapture fresh(server.display());
    fresh.acquire();
    ASSERT_EQ(fresh.problem(), "");
    EXPECT_EQ(hexColour(fresh.readPixel(105, 105)), "0x00000000");
    EXPECT_EQ(hexColour(fresh.readPixel(106, 106)), "0x00000000");
    fresh.beginScan({5, 300, 25, 5, 235, 50});
    EXPECT_EQ(hexColour(fresh.readPixel(105, 105)), "0x00000000");
    EXPECT_EQ(hexColour(fresh.readPixel(130, 105)), hexColour(pattern(130, 105)));
}

TEST(X11Capture, ReadsAndMarksTakeInTheWindowsOnTheDesktop) {
    START_SERVER(server, true);
    constexpr PixelColour kWindowColour = 0x00336699;
    test::SolidWindow window(server.display(), 100, 50, 80, 60, kWindowColour);
    ASSERT_EQ(window.error(), "");
    const auto inWindow = [](int x, int y) { return x >= 100 && x < 180 && y >= 50 && y < 110; };

    X11ScreenCapture capture(server.display());
    capture.acquire();
    ASSERT_EQ(capture.problem(), "");
    const ScanGrid grid{5, 300, 25, 5, 235, 50};
    capture.beginScan(grid);
    for (const auto& [x, y] : gridPoints(grid)) {
        ASSERT_EQ(hexColour(capture.readPixel(x, y)),
                  hexColour(inWindow(x, y) ? kWindowColour : pattern(x, y)))
            << "at " << x << "," << y;
    }
    EXPECT_EQ(hexColour(capture.readPixel(101, 51)), hexColour(kWindowColour));

    capture.paintBlack(131, 56);
    X11ScreenCapture fresh(server.display());
    fresh.acquire();
    ASSERT_EQ(fresh.problem(), "");
    EXPECT_EQ(hexColour(fresh.readPixel(131, 56)), "0x00000000");
    EXPECT_EQ(hexColour(fresh.readPixel(132, 56)), hexColour(kWindowColour));
}

TEST(X11Capture, MarksComeOffTheRootAndTheWindowsWhenClearedAtReleaseAndAtTheEnd) {
    START_SERVER(server, true);
    constexpr PixelColour kWindowColour = 0x00336699;
    test::SolidWindow window(server.display(), 100, 50, 80, 60, kWindowColour);
    ASSERT_EQ(window.error(), "");
    const auto shown = [](int x, int y) {
        return x >= 100 && x < 180 && y >= 50 && y < 110 ? kWindowColour : pattern(x, y);
    };
    // On the root, on the window, at the bottom right corner in a scan walked backwards, and
    // one outside any scan.
    const std::vector<std::pair<int, int>> marks{{106, 6}, {131, 56}, {319, 239}, {0, 0}};
    const auto markAll = [&](X11ScreenCapture& capture) {
        capture.beginScan({5, 300, 25, 5, 235, 50});
        capture.paintBlack(106, 6);
        capture.paintBlack(131, 56);
        capture.renew();  // the marks outlive a renewal
        capture.beginScan({318, 290, -25, 238, 200, -50});
        capture.paintBlack(319, 239);
        capture.paintBlack(0, 0);
    };
    // Seen from another client, as the user sees the screen.
    X11ScreenCapture viewer(server.display());
    viewer.acquire();
    const auto expectShown = [&](bool marked, const char* when) {
        for (const auto& [x, y] : marks) {
            EXPECT_EQ(hexColour(viewer.readPixel(x, y)), marked ? "0x00000000" : hexColour(shown(x, y)))
                << when << ", at " << x << "," << y;
        }
        EXPECT_EQ(hexColour(viewer.readPixel(132, 56)), hexColour(kWindowColour)) << when;
    };

    X11ScreenCapture capture(server.display());
    capture.acquire();
    markAll(capture);
    expectShown(true, "marked");
    capture.clearMarks();
    expectShown(false, "cleared");
    // The scan after the clearing reads the screen as it now is.
    capture.beginScan({5, 300, 25, 5, 235, 50});
    EXPECT_EQ(hexColour(capture.readPixel(131, 56)), hexColour(kWindowColour));

    markAll(capture);
    capture.release();
    expectShown(false, "released");

    {
        X11ScreenCapture dropped(server.display());
        dropped.acquire();
        markAll(dropped);
        expectShown(true, "marked again");
    }
    expectShown(false, "destroyed without a release");
}

TEST(X11Capture, ReadsKeepWorkingAcrossRenewalsAndFailAfterRelease) {
    START_SERVER(server, true);
    X11ScreenCapture capture(server.display());
    capture.acquire();
    ASSERT_EQ(capture.problem(), "");
    const ScanGrid grid{5, 300, 25, 5, 235, 50};

    capture.beginScan(grid);
    EXPECT_EQ(hexColour(capture.readPixel(30, 5)), hexColour(pattern(30, 5)));
    capture.renew();  // in the middle of a scan, as during a yield
    EXPECT_TRUE(capture.usesShm());
    EXPECT_EQ(hexColour(capture.readPixel(55, 5)), hexColour(pattern(55, 5)));
    EXPECT_EQ(hexColour(capture.readPixel(56, 5)), hexColour(pattern(56, 5)));
    capture.paintBlack(80, 55);
    EXPECT_EQ(hexColour(capture.readPixel(80, 55)), "0x00000000");
    for (int i = 0; i < 20; ++i) {
        capture.renew();
        capture.beginScan(grid);
        ASSERT_EQ(hexColour(capture.readPixel(130, 105)), hexColour(pattern(130, 105)))
            << "renewal " << i;
        ASSERT_EQ(hexColour(capture.readPixel(131, 105)), hexColour(pattern(131, 105)))
            << "renewal " << i;
    }
    EXPECT_EQ(capture.problem(), "");

    capture.release();
    EXPECT_FALSE(capture.usesShm());
    EXPECT_EQ(capture.readPixel(130, 105), kReadFailed);
    capture.beginScan(grid);
    capture.paintBlack(130, 105);
    EXPECT_EQ(capture.readPixel(130, 105), kReadFailed);

    capture.acquire();

    ASSERT_EQ(capture.problem(), "");
    EXPECT_EQ(hexColour(capture.readPixel(130, 105)), hexColour(pattern(130, 105)));
}

TEST(X11Capture, RenewalsLeaveNoSegmentOrConnectionBehind) {
    MONITOR_REQUIRE_XVFB();
    // No client has connected yet, so the count is the server's own.
    XvfbServer server(XvfbServer::Options{kWidth, kHeight, 24, true});
    ASSERT_TRUE(server.ok()) << server.error();
    const int serverBaseline = openSockets(server.pid());
    ASSERT_GT(serverBaseline, 0);
    ASSERT_EQ(ownShmSegments(), 0);
    {
        X11ScreenCapture capture(server.display());
        capture.acquire();
        ASSERT_EQ(capture.problem(), "");
        ASSERT_TRUE(capture.usesShm());
        EXPECT_EQ(ownShmSegments(), 1);
        for (int i = 0; i < 20; ++i) {
            capture.renew();
            capture.beginScan({5, 300, 25, 5, 235, 50});
            ASSERT_NE(capture.readPixel(30, 55), kReadFailed);
        }
        EXPECT_EQ(ownShmSegments(), 1);
        EXPECT_TRUE(eventually([&] { return openSockets(server.pid()) == serverBaseline + 1; }))
            << "the server holds " << openSockets(server.pid()) << " sockets, " << serverBaseline
            << " before the capture";

        capture.release();
        EXPECT_EQ(ownShmSegments(), 0);
        EXPECT_TRUE(eventually([&] { return openSockets(server.pid()) == serverBaseline; }))
            << "the server holds " << openSockets(server.pid()) << " sockets, " << serverBaseline
            << " before the capture";

        capture.acquire();

        ASSERT_EQ(capture.problem(), "");
    }
    // The destructor gives the handle back too.
    EXPECT_EQ(ownShmSegments(), 0);
    EXPECT_TRUE(eventually([&] { return openSockets(server.pid()) == serverBaseline; }));
}

TEST(X11Capture, ReadsFailOnceTheServerIsGone) {
    MONITOR_REQUIRE_XVFB();
    std::unique_ptr<XvfbServer> server;
    std::unique_ptr<X11ScreenCapture> held;
    std::string holding = "not tried";
    // The display number stays taken after the kill, so the renewal below cannot reach a
    // parallel test's server; another server can take it in the instant between the kill
    // and the hold, and then the test starts over.
    for (int attempt = 0; attempt < 5 && !holding.empty(); ++attempt) {
        held.reset();
        server = std::make_unique<XvfbServer>(XvfbServer::Options{kWidth, kHeight, 24, true});
        ASSERT_TRUE(server->ok()) << server->error();
        held = std::make_unique<X11ScreenCapture>(server->display());
        held->acquire();
        ASSERT_EQ(held->problem(), "");
        holding = server->killHoldingDisplay();
    }
    ASSERT_EQ(holding, "");
    X11ScreenCapture& capture = *held;
    const std::string display = server->display();
    // A server started now, as a parallel test would, takes another number.
    XvfbServer other(XvfbServer::Options{kWidth, kHeight, 24, true});
    ASSERT_TRUE(other.ok()) << other.error();
    EXPECT_NE(other.display(), display);

    EXPECT_FALSE(capture.scansLost());  // nothing has gone to the server yet
    capture.beginScan({5, 300, 25, 5, 235, 50});
    EXPECT_TRUE(capture.scansLost());
    EXPECT_EQ(capture.readPixel(30, 55), kReadFailed);
    capture.paintBlack(30, 55);
    EXPECT_EQ(capture.readPixel(31, 55), kReadFailed);
    capture.renew();
    EXPECT_EQ(capture.readPixel(30, 55), kReadFailed);
    EXPECT_EQ(capture.problem().rfind("cannot connect to X display " + display + ": ", 0), 0u)
        << capture.problem();
    capture.release();
    EXPECT_EQ(ownShmSegments(), 0);
}

/// The descriptors of this process that are sockets.
std::set<int> ownSockets() {
    std::set<int> fds;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return fds;
    while (const dirent* entry = ::readdir(dir)) {
        char target[64] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        if (::readlink(link.c_str(), target, sizeof target - 1) > 0 &&
            std::string_view(target).starts_with("socket:"))
            fds.insert(std::atoi(entry->d_name));
    }
    ::closedir(dir);
    return fds;
}

/// Acquires the capture and returns the socket of its connection, -1 if not found.
int acquireAndFindSocket(X11ScreenCapture& capture) {
    const std::set<int> before = ownSockets();
    capture.acquire();
    if (!capture.problem().empty()) return -1;
    for (const int fd : ownSockets()) {
        if (!before.contains(fd)) return fd;
    }
    return -1;
}

TEST(X11Capture, RenewalsNeedNoNewConnectionSoLosingTheAuthorityFileChangesNothing) {
    MONITOR_REQUIRE_XVFB();
    AuthorityFile auth;
    XvfbServer server(XvfbServer::Options{kWidth, kHeight, 24, true}, auth.path());
    ASSERT_TRUE(server.ok()) << server.error();
    const int serverBaseline = openSockets(server.pid());
    ASSERT_EQ(test::showRootPicture(server.display(), pattern), "");
    X11ScreenCapture capture(server.display());
    capture.acquire();
    ASSERT_EQ(capture.problem(), "");
    EXPECT_TRUE(eventually([&] { return openSockets(server.pid()) == serverBaseline + 1; }));

    ASSERT_TRUE(auth.takeAway());
    X11ScreenCapture refused(server.display());
    refused.acquire();  // the server does check the cookie
    EXPECT_EQ(refused.problem(), "cannot connect to X display " + server.display() +
                                     ": no X server answered or it refused the connection" +
                                     kBlack);

    const ScanGrid grid{5, 300, 25, 5, 235, 50};
    Sayings said(capture);
    for (int i = 0; i < 5; ++i) {
        capture.renew();
        EXPECT_EQ(said.take(), std::vector<std::string>{}) << "renewal " << i;
        capture.beginScan(grid);
        for (const auto& [x, y] : gridPoints(grid)) {
            ASSERT_EQ(hexColour(capture.readPixel(x, y)), hexColour(pattern(x, y)))
                << "at " << x << "," << y;
        }
        EXPECT_TRUE(capture.usesShm());
    }
    EXPECT_EQ(ownShmSegments(), 1);
    EXPECT_EQ(openSockets(server.pid()), serverBaseline + 1);
}

TEST(X11Capture, ARenewalThatCannotConnectSaysSoOnceAndALaterOneRecovers) {
    MONITOR_REQUIRE_XVFB();
    AuthorityFile auth;
    XvfbServer server(XvfbServer::Options{kWidth, kHeight, 24, true}, auth.path());
    ASSERT_TRUE(server.ok()) << server.error();
    ASSERT_EQ(test::showRootPicture(server.display(), pattern), "");
    X11ScreenCapture capture(server.display());
    Sayings said(capture);
    const int socket = acquireAndFindSocket(capture);
    ASSERT_GE(socket, 0) << capture.problem();
    const ScanGrid grid{5, 300, 25, 5, 235, 50};

    // The connection breaks while the cookie is gone: a new one is needed and refused.
    ASSERT_TRUE(auth.takeAway());
    ASSERT_EQ(::shutdown(socket, SHUT_RDWR), 0);
    capture.beginScan(grid);
    EXPECT_EQ(capture.readPixel(30, 55), kReadFailed);
    const std::string refusal = "cannot connect to X display " + server.display() +
                                ": no X server answered or it refused the connection";
    for (int i = 0; i < 3; ++i) {
        capture.renew();
        EXPECT_EQ(capture.problem(), refusal + kHeld);
        capture.beginScan(grid);
        EXPECT_EQ(capture.readPixel(30, 55), kReadFailed);
    }
    // The broken connection stays until a new one works, so every scan is lost and AUTO
    // sends nothing rather than the black of the failed reads.
    EXPECT_EQ(said.take(),
              (std::vector<std::string>{
                  "X display " + server.display() + ": connection lost" + kHeld, refusal + kHeld}));
    EXPECT_TRUE(capture.scansLost());
    EXPECT_EQ(capture.problem(), refusal + kHeld);

    ASSERT_TRUE(auth.putBack());
    capture.renew();
    EXPECT_EQ(said.take(), std::vector<std::string>{});
    EXPECT_EQ(capture.problem(), "");
    capture.beginScan(grid);
    EXPECT_FALSE(capture.scansLost());
    for (const auto& [x, y] : gridPoints(grid)) {
        ASSERT_EQ(hexColour(capture.readPixel(x, y)), hexColour(pattern(x, y)))
            << "at " << x << "," << y;
    }
    capture.release();
    EXPECT_EQ(ownShmSegments(), 0);
}

/// Sets the screen size of display through RandR, as a user would with xrandr; an error
/// text, empty on success. xrandr may complain that the output no longer fits the smaller
/// screen: the size is what counts, read back from the server.
std::string resizeScreen(const std::string& display, int width, int height) {
    test::ChildProcess xrandr(
        {"xrandr", "--fb", std::to_string(width) + "x" + std::to_string(height)},
        {"DISPLAY=" + display});
    const std::optional<int> status = xrandr.waitFor(std::chrono::seconds(10));
    xrandr.drain();
    if (status == 127) return "xrandr is not installed (apt-get install x11-xserver-utils)";
    const test::XConnection conn(display);
    const xcb_screen_t* screen = conn.screen();
    const bool resized =
        screen != nullptr && screen->width_in_pixels == width && screen->height_in_pixels == height;
    return resized ? std::string() : "xrandr did not resize the screen: " + xrandr.err();
}

TEST(X11Capture, PointsOffAShrunkScreenFailFromTheNextScanAndReturnWhenItGrowsBack) {
    // Three zones' worth of points, some of them beyond the smaller screen.
    const std::array<ScanGrid, 3> grids = {ScanGrid{5, 300, 25, 5, 235, 50},
                                           ScanGrid{205, 310, 25, 5, 55, 50},
                                           ScanGrid{5, 100, 25, 105, 235, 50}};
    constexpr int kSmallWidth = 160;
    constexpr int kSmallHeight = 120;
    const auto onSmall = [](int x, int y) { return x < kSmallWidth && y < kSmallHeight; };
    int offScreen = 0;
    for (const ScanGrid& g : grids)
        for (const auto& [x, y] : gridPoints(g)) offScreen += onSmall(x, y) ? 0 : 1;
    ASSERT_GT(offScreen, 50);
    // Each zone's scan fetching its own points, and one fetch for the tick's three zones.
    for (const bool perTick : {false, true}) {
        SCOPED_TRACE(perTick ? "one fetch per tick" : "one fetch per scan");
        START_SERVER(server, true);
        X11ScreenCapture capture(server.display());
        capture.acquire();
        ASSERT_EQ(capture.problem(), "");
        // Every point of every zone, checked against expected.
        const auto readsAll = [&](const auto& expected) {
            if (perTick) capture.beginTick(grids);
            for (const ScanGrid& g : grids) {
                capture.beginScan(g);
                for (const auto& [x, y] : gridPoints(g)) {
                    ASSERT_EQ(hexColour(capture.readPixel(x, y)), hexColour(expected(x, y)))
                        << "at " << x << "," << y;
                }
            }
        };
        readsAll(pattern);  // what was fetched now holds every point

        ASSERT_EQ(resizeScreen(server.display(), kSmallWidth, kSmallHeight), "");
        readsAll([&](int x, int y) { return onSmall(x, y) ? pattern(x, y) : kReadFailed; });
        EXPECT_EQ(capture.readPixel(kSmallWidth, 3), kReadFailed);  // not a grid point
        EXPECT_EQ(hexColour(capture.readPixel(kSmallWidth - 1, 3)),
                  hexColour(pattern(kSmallWidth - 1, 3)));

        ASSERT_EQ(resizeScreen(server.display(), kWidth, kHeight), "");
        readsAll(pattern);
    }
}

struct ScanResult {
    int16_t r, g, b, level;
    bool operator==(const ScanResult&) const = default;
};
std::ostream& operator<<(std::ostream& out, const ScanResult& s) {
    return out << "(" << s.r << ", " << s.g << ", " << s.b << ") level " << s.level;
}

ScanResult scanZone(AreaSampler& sampler, ControllerRecord& rec, int zone) {
    (void)sampler.ScanArea(rec, zone, kAutoXStep, kAutoYStep);
    return {rec.scanR, rec.scanG, rec.scanB, rec.scanLevel};
}

TEST(X11Capture, AScanDuringWhichTheServerWentAwayIsLostNeverTakenFromFailedReads) {
    MONITOR_REQUIRE_XVFB();
    const XvfbServer::Options size{1280, 1024, 24, true};
    test::FakePanel panel;  // as at start
    ControllerRecord rec;
    setDefaultAreas(rec);
    // What the zones of the edge picture give while the server is there.
    std::array<ScanResult, kZones> reference;
    {
        XvfbServer server(size);
        ASSERT_TRUE(server.ok()) << server.error();
        ASSERT_EQ(test::showRootPicture(server.display(), test::edgePicture), "");
        X11ScreenCapture capture(server.display());
        capture.acquire();
        ASSERT_EQ(capture.problem(), "");
        test::ScriptedLoop loop;
        AreaSampler sampler(capture, panel, loop);
        for (int zone = 0; zone < kZones; ++zone) {
            reference[static_cast<size_t>(zone)] = scanZone(sampler, rec, zone);
        }
        ASSERT_EQ(reference[1], (ScanResult{255, 255, 255, 255}));
        ASSERT_FALSE(capture.scansLost());
    }

    // Killed at the first sampled pixel, inside each zone, on the last pixel of a zone and
    // the first of the next, and in a later tick: a tick yields once per pixel, 507 times.
    for (const int killAt : {1, 60, 126, 127, 300, 506, 507, 508, 900}) {
        SCOPED_TRACE(testing::Message() << "server killed at yield " << killAt);
        auto server = std::make_unique<XvfbServer>(size);
        ASSERT_TRUE(server->ok()) << server->error();
        ASSERT_EQ(test::showRootPicture(server->display(), test::edgePicture), "");
        const std::string display = server->display();
        X11ScreenCapture capture(display);
        Sayings said(capture);
        capture.acquire();
        ASSERT_EQ(capture.problem(), "");
        test::ScriptedLoop loop;
        loop.onYield = [&](int yield) {
            if (yield == killAt) server.reset();
            return true;
        };
        AreaSampler sampler(capture, panel, loop);

        // Zone after zone, as the AUTO ticks take them, until a scan is lost: the engine
        // sends nothing from that scan on. The scan in which the server went was fetched
        // before, so it is whole; the next one is lost.
        int killedIn = -1;
        int lostAt = -1;
        for (int scan = 0; scan < 3 * kZones && lostAt < 0; ++scan) {
            const int zone = scan % kZones;
            const ScanResult result = scanZone(sampler, rec, zone);
            if (capture.scansLost()) {
                lostAt = scan;
            } else {
                EXPECT_EQ(result, reference[static_cast<size_t>(zone)]) << "scan " << scan;
            }
            if (killedIn < 0 && loop.yields >= killAt) killedIn = scan;
        }
        EXPECT_EQ(server, nullptr);
        EXPECT_EQ(lostAt, killedIn + 1);
        EXPECT_EQ(said.take(),
                  std::vector<std::string>{"X display " + display + ": connection lost" + kHeld});
        EXPECT_EQ(capture.problem(), "X display " + display + ": connection lost" + kHeld);
    }
}

/// A display number that no server uses.
std::string unusedDisplay() {
    for (int n = 3000;; ++n) {
        struct stat st;
        const std::string number = std::to_string(n);
        if (::stat(("/tmp/.X11-unix/X" + number).c_str(), &st) != 0 &&
            ::stat(("/tmp/.X" + number + "-lock").c_str(), &st) != 0)
            return ":" + number;
    }
}

TEST(X11Capture, AcquireFailsWithAMessageThatNamesTheDisplay) {
    MONITOR_REQUIRE_XVFB();
    XvfbServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    XvfbServer::Options paletted;
    paletted.depth = 8;
    XvfbServer palettedServer(paletted);
    ASSERT_TRUE(palettedServer.ok()) << palettedServer.error();
    const std::string missing = unusedDisplay();

    const struct {
        std::string display;
        std::string message;
    } cases[] = {
        {missing, "cannot connect to X display " + missing +
                      ": no X server answered or it refused the connection"},
        {server.display() + ".3",
         "cannot connect to X display " + server.display() + ".3: the server has no such screen"},
        {"no display here",
         "cannot connect to X display no display here: not a valid display name"},
        {palettedServer.display(), "cannot read X display " + palettedServer.display() +
                                       ": unsupported pixel format (depth 8, 8 bits per pixel, "
                                       "not TrueColor)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display);
        X11ScreenCapture capture(c.display);
        Sayings said(capture);
        capture.acquire();
        // No handle at all: every read fails, so AUTO sends black, as the problem says.
        const std::string problem = c.message + kBlack;
        EXPECT_EQ(capture.problem(), problem);
        EXPECT_FALSE(capture.usesShm());
        capture.beginScan({5, 100, 25, 5, 100, 50});
        EXPECT_EQ(capture.readPixel(5, 5), kReadFailed);
        capture.paintBlack(5, 5);
        capture.renew();
        EXPECT_EQ(capture.readPixel(5, 5), kReadFailed);
        EXPECT_EQ(capture.problem(), problem);
        EXPECT_EQ(said.take(), std::vector<std::string>{problem})
            << "said once: a renewal that fails the same way says nothing more";
        capture.release();
        EXPECT_EQ(capture.problem(), "");
    }
}

TEST(X11Capture, ConvertsEachTrueColorDepth) {
    MONITOR_REQUIRE_XVFB();
    // The picture is quantised to the depth's channel widths and scaled back on reading:
    // pure and extreme values survive exactly; others come back within the quantisation step.
    const struct {
        int depth;
        int tolerance;
    } depths[] = {{15, 4}, {16, 4}, {24, 0}, {30, 0}};
    const PixelColour exact[] = {kRed, kGreen, kBlue, kWhite, 0, 0x00FF00FF, 0x0000FFFF};
    const PixelColour mid = 0x00306090;

    for (const auto& d : depths) {
        SCOPED_TRACE(testing::Message() << "depth " << d.depth);
        XvfbServer::Options options;
        options.width = 64;
        options.height = 64;
        options.depth = d.depth;
        XvfbServer server(options);
        ASSERT_TRUE(server.ok()) << server.error();
        ASSERT_EQ(test::showRootPicture(server.display(),
                                        [&](int x, int) { return x < 7 ? exact[x] : mid; }),
                  "");
        X11ScreenCapture capture(server.display());
        capture.acquire();
        ASSERT_EQ(capture.problem(), "");
        for (int pass = 0; pass < 2; ++pass) {
            if (pass == 1) capture.beginScan({0, 63, 1, 3, 3, 1});
            for (int x = 0; x < 7; ++x) {
                EXPECT_EQ(hexColour(capture.readPixel(x, 3)), hexColour(exact[x]))
                    << "pass " << pass;
            }
            const PixelColour got = capture.readPixel(20, 3);
            for (int shift : {0, 8, 16}) {
                const int want = static_cast<int>((mid >> shift) & 0xFF);
                const int have = static_cast<int>((got >> shift) & 0xFF);
                EXPECT_NEAR(have, want, d.tolerance) << hexColour(got) << " pass " << pass;
            }
            EXPECT_EQ(got >> 24, 0u);
        }
    }
}

}  // namespace
}  // namespace monitor
