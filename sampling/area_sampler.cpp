#include "sampling/area_sampler.h"

#include <algorithm>
#include <array>

#include <cstdlib>
#include <limits>

#include "engine/rounding.h"

namespace monitor {

namespace {

constexpr int16_t kLitAbove = 10;
constexpr int16_t kBrightAbove = 100;
constexpr int16_t kGreyDistance = 10;
constexpr int16_t kBoost = 30;
// Fewer bright pixels than this say nothing reliable about the colour of an area.
constexpr int32_t kMinBrightCount = 6;
constexpr int16_t kMarkTicked = 1;

struct Channels {
    int16_t r;
    int16_t g;
    int16_t b;
};

// Arithmetic split on the value as a signed number: the failure value (all bits set, -1)
// gives R = -1, G = 0, B = 0, a pixel that is neither lit nor bright.
Channels splitColour(PixelColour c) {
    const auto v = static_cast<int32_t>(c);
    // For a value that is not negative, every colour read but the failure value, the
    // truncating divisions are plain shifts and masks: the same bytes, without the
    // corrections for a negative dividend.
    if (v >= 0) {
        return {static_cast<int16_t>(v & 0xFF), static_cast<int16_t>((v >> 8) & 0xFF),
                static_cast<int16_t>((v >> 16) & 0xFF)};
    }
    return {static_cast<int16_t>(v % 256), static_cast<int16_t>((v / 256) % 256),
            static_cast<int16_t>((v / 65536) % 256)};
}

int16_t& pickChannel(Channels& px, int16_t code) {
    if (code == 1) return px.r;
    if (code == 2) return px.g;
    return px.b;
}

bool fits16(int32_t v) {
    return v >= std::numeric_limits<int16_t>::min() && v <= std::numeric_limits<int16_t>::max();
}

// The positions first, first + step, ... that have not passed last in the step's direction
// (step not 0), counted once so that the walk's loop compares a count, not a direction.
int32_t walkLength(int32_t first, int32_t last, int32_t step) {
    const int32_t span = step > 0 ? last - first : first - last;
    return span < 0 ? 0 : span / (step > 0 ? step : -step) + 1;
}

int16_t meanOf(int32_t sum, int32_t count) {
    return roundHalfEven16(static_cast<double>(sum) / static_cast<double>(count));
}

}  // namespace

int16_t maxcolor(int16_t R, int16_t G, int16_t B) {
    if (R > B) return G >= R ? 2 : 1;
    return B > G ? 3 : 2;
}

AreaSampler::AreaSampler(ScreenCapture& capture, Panel& panel, EventLoop& loop)
    : m_capture(capture), m_panel(panel), m_loop(loop) {}

void AreaSampler::beginTick(const ControllerRecord& rec, int16_t xStep, int16_t yStep) {
    std::array<ScanGrid, kZones> grids;
    for (size_t z = 0; z < grids.size(); ++z)
        grids[z] =
            ScanGrid{rec.areaX1[z], rec.areaX2[z], xStep, rec.areaY1[z], rec.areaY2[z], yStep};
    m_capture.beginTick(grids);
    m_loop.beginTick();
    m_scannedThisTick = {};
    // Drawn on, fetched anew or renewed: what the last walks of those zones read is gone.
    for (size_t z = 0; z < m_kept.size(); ++z) {
        if (!m_capture.zoneUnchanged(z)) m_kept[z].valid = false;
    }
}

bool AreaSampler::canKeep(size_t zone, const ScanGrid& grid) const {
    const KeptScan& kept = m_kept[zone];
    // Only the tick's one scan of the grid it was given; with the mark box ticked, a walk
    // that met bright pixels must run again to paint its marks.
    return kept.valid && !m_scannedThisTick[zone] && kept.grid == grid &&
           m_capture.zoneUnchanged(zone) && !(kept.bright && m_panel.chkMark() == kMarkTicked);
}

Outcome AreaSampler::ScanArea(ControllerRecord& rec, int zone, int16_t xStep, int16_t yStep) {
    // A zone outside 0..2 has no rectangle: it reads nothing and leaves zero results.
    const bool known = zone >= 0 && zone < kZones;
    const auto z = static_cast<size_t>(known ? zone : 0);
    // The rows are fixed for the whole call; the columns are read again from the record at
    // every row, since a yield can rewrite the rectangle. Positions are 32-bit so the step
    // past the last column or row cannot overflow near the ends of the 16-bit range.
    const int32_t firstRow = rec.areaY1[z];
    const int32_t lastRow = rec.areaY2[z];
    const int32_t rowStep = yStep;
    const int32_t colStep = xStep;

    int32_t litCount = 0;
    int32_t levelSum = 0;
    int32_t brightCount = 0;
    int32_t redSum = 0;
    int32_t greenSum = 0;
    int32_t blueSum = 0;

    // Whether every point came from the capture's memory, so that the walk read only what
    // the capture vouches for when it says the next tick is unchanged.
    bool allHeld = true;
    const auto gridNow = [&] {
        return ScanGrid{rec.areaX1[z], rec.areaX2[z], colStep, firstRow, lastRow, rowStep};
    };
    ScanGrid grid = gridNow();

    // A zero step would never advance: such a call reads nothing and leaves zero results.
    if (known && rowStep != 0 && colStep != 0) {
        // On a still screen the walk would read what it read last tick: its results are
        // kept. The one yield stands for the walk's, so an ending program still stops here.
        if (canKeep(z, grid)) {
            if (!m_loop.yield()) return Outcome::Ending;
            // A handler run in that yield may have rewritten the rectangle or painted.
            grid = gridNow();
            if (canKeep(z, grid)) {
                m_scannedThisTick[z] = true;
                const KeptScan& kept = m_kept[z];
                rec.scanR = kept.r;
                rec.scanG = kept.g;
                rec.scanB = kept.b;
                rec.scanLevel = kept.level;
                return Outcome::Done;
            }
        }
        m_kept[z].valid = false;
        m_scannedThisTick[z] = true;
        m_capture.beginScan(grid);
        const int32_t rows = walkLength(firstRow, lastRow, rowStep);
        for (int32_t j = 0; j < rows; ++j) {
            const int32_t y = firstRow + j * rowStep;
            const int32_t firstCol = rec.areaX1[z];
            const int32_t lastCol = rec.areaX2[z];
            const int32_t columns = walkLength(firstCol, lastCol, colStep);
            // The row's points the capture holds in memory are read from it directly, not
            // through a call per point; holds() looks again at every read, since a yield
            // may have ended the span.
            const RowSpan span = m_capture.rowSpan(firstCol, lastCol, colStep, y);
            for (int32_t i = 0; i < columns; ++i) {
                const int32_t x = firstCol + i * colStep;
                const bool held = span.holds(i);
                allHeld = allHeld && held;
                Channels px = splitColour(held ? span.values[i] : m_capture.readPixel(x, y));
                const auto brightness =
                    static_cast<int16_t>(static_cast<int16_t>(px.r + px.b + px.g) / 3);
                // A channel is above a bound exactly when the largest one is: one test, not
                // three, for each of the two bounds.
                const int16_t top = std::max({px.r, px.g, px.b});
                if (top > kLitAbove) {
                    ++litCount;
                    levelSum += brightness;
                }
                // The program is ending: abandon the walk and leave the results alone.
                if (!m_loop.yield()) return Outcome::Ending;
                if (top <= kBrightAbove) continue;
                if (m_panel.chkMark() == kMarkTicked) {
                    const int32_t marks[4][2] = {
                        {x + 1, y + 1}, {x - 1, y + 1}, {x + 1, y - 1}, {x - 1, y - 1}};
                    for (const auto& m : marks) {
                        if (fits16(m[0]) && fits16(m[1])) m_capture.paintBlack(m[0], m[1]);
                    }
                }
                const bool grey = std::abs(px.r - brightness) <= kGreyDistance &&
                                  std::abs(px.b - brightness) <= kGreyDistance &&
                                  std::abs(px.g - brightness) <= kGreyDistance;
                if (!grey) {
                    // The raised channel may pass 255 (up to 285); it is not clamped.
                    int16_t& dominant = pickChannel(px, maxcolor(px.r, px.g, px.b));
                    dominant = static_cast<int16_t>(dominant + kBoost);
                }
                redSum += px.r;
                greenSum += px.g;
                blueSum += px.b;
                ++brightCount;
            }
        }
    }

    // Reads that failed because the connection broke mid-walk say nothing about the screen.
    if (m_capture.scansLost()) return Outcome::ScreenLost;

    rec.scanLevel = litCount == 0 ? int16_t{0} : meanOf(levelSum, litCount);
    if (brightCount >= kMinBrightCount) {
        rec.scanR = meanOf(redSum, brightCount);
        rec.scanG = meanOf(greenSum, brightCount);
        rec.scanB = meanOf(blueSum, brightCount);
    } else {
        rec.scanR = 0;
        rec.scanG = 0;
        rec.scanB = 0;
    }
    // Kept for the next tick when the rectangle stayed as it was through the walk's yields.
    if (known && rowStep != 0 && colStep != 0 && allHeld && grid == gridNow()) {
        m_kept[z] =
            KeptScan{true, grid, rec.scanR, rec.scanG, rec.scanB, rec.scanLevel, brightCount > 0};
    }
    return Outcome::Done;
}

}  // namespace monitor
