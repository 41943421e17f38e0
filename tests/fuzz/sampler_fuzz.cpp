// Random rectangles and steps anywhere in the 16-bit range, with the rectangle rewritten and
// the mark box flipped during yields: every call finishes, no overflow, results in range, and
// rows held in memory give what reading every point gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/ports.h"
#include "sampling/area_sampler.h"
#include "tests/support/memory_screen.h"
#include "tests/support/port_fakes.h"

namespace {

struct Bytes {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    int16_t i16() {
        uint16_t v = 0;
        for (int i = 0; i < 2; ++i)
            v = static_cast<uint16_t>((v << 8) | (pos < size ? data[pos++] : 0));
        return static_cast<int16_t>(v);
    }
    uint8_t u8() { return pos < size ? data[pos++] : 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bytes in{data, size};
    monitor::ControllerRecord start;
    start.areaX1[0] = in.i16();
    start.areaX2[0] = in.i16();
    start.areaY1[0] = in.i16();
    start.areaY2[0] = in.i16();
    const int16_t xStep = in.i16();
    const int16_t yStep = in.i16();
    const auto mark = static_cast<int16_t>(in.u8() % 3);
    // Ends the walk after a bounded number of pixels, as closing the window would: a step of
    // 1 over the whole 16-bit range is four billion pixels. One yield rewrites the columns
    // and flips the mark box.
    constexpr int kYieldLimit = 2048;
    const int rewriteAt = in.u8() * 16 + in.u8();
    const int16_t newX1 = in.i16();
    const int16_t newX2 = in.i16();
    // A small picture placed where the rectangle is, so some reads succeed.
    const int32_t w = 8 + in.u8() % 24, h = 8 + in.u8() % 24;
    std::vector<monitor::PixelColour> picture;
    for (int32_t i = 0; i < w * h; ++i)
        picture.push_back(static_cast<monitor::PixelColour>(in.u8() * 0x010203u) & 0x00FFFFFFu);

    struct Scan {
        monitor::Outcome outcome;
        monitor::ControllerRecord rec;
        std::vector<monitor::MemoryScreen::Point> paints;
    };
    // The same walk with every point read, and with the rows held in memory.
    const auto scan = [&](bool rowSpans) {
        monitor::ControllerRecord rec = start;
        monitor::test::FakePanel panel;
        panel.mark = mark;
        monitor::test::ScriptedLoop loop;
        loop.onYield = [&](int n) {
            if (n == rewriteAt) {
                rec.areaX1[0] = newX1;
                rec.areaX2[0] = newX2;
                panel.mark = static_cast<int16_t>(2 - panel.mark);
            }
            return n < kYieldLimit;
        };
        monitor::MemoryScreen screen(w, h);
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x)
                screen.set(x, y, picture[static_cast<size_t>(y * w + x)]);
        }
        screen.setRowSpans(rowSpans);
        monitor::AreaSampler sampler(screen, panel, loop);
        const monitor::Outcome outcome = sampler.ScanArea(rec, 0, xStep, yStep);
        return Scan{outcome, rec, screen.paints()};
    };
    const Scan read = scan(false);
    const Scan held = scan(true);
    const monitor::ControllerRecord& rec = read.rec;
    if (held.outcome != read.outcome || held.paints != read.paints || held.rec.scanR != rec.scanR ||
        held.rec.scanG != rec.scanG || held.rec.scanB != rec.scanB ||
        held.rec.scanLevel != rec.scanLevel)
        std::abort();  // reads from a row held in memory must give what reading each point gives
    const monitor::Outcome outcome = read.outcome;
    if (outcome == monitor::Outcome::Done) {
        if (rec.scanLevel < 0 || rec.scanLevel > 255 || (rec.scanLevel > 0 && rec.scanLevel < 3))
            std::abort();
        for (int16_t v : {rec.scanR, rec.scanG, rec.scanB}) {
            if (v < 0 || v > 285) std::abort();
        }
    } else if (outcome != monitor::Outcome::Ending) {
        std::abort();  // the sampler never reports a link failure
    } else if (rec.scanR != 0 || rec.scanG != 0 || rec.scanB != 0 || rec.scanLevel != 0) {
        std::abort();  // an abandoned walk writes nothing
    }
    return 0;
}
