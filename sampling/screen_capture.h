#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace monitor {

/// Pixel colour 0x00BBGGRR, red in the low byte.
using PixelColour = uint32_t;
/// What a read yields when it fails: a point outside the screen, no usable connection.
inline constexpr PixelColour kReadFailed = 0xFFFFFFFFu;

/// The sampled grid of one scan: columns x1, x1 + xStep, ... while not past x2 (in the
/// direction of the step), and likewise rows. Coordinates are wider than 16 bits so a walk
/// near the edge of the 16-bit range cannot overflow.
struct ScanGrid {
    int32_t x1 = 0;
    int32_t x2 = 0;
    int32_t xStep = 0;
    int32_t y1 = 0;
    int32_t y2 = 0;
    int32_t yStep = 0;

    bool operator==(const ScanGrid&) const = default;
};

/// Points of one row that a read may take straight from the source's memory: while
/// holds(i), values[i] is what readPixel gives for the i-th point of the row, as the source
/// holds it at that moment (a mark painted since shows in it). The source bumps *epoch
/// whenever values it has handed out may no longer be its answer (a new fetch, a renewal, a
/// release, a broken connection), which ends every span handed out before.
struct RowSpan {
    const PixelColour* values = nullptr;
    int32_t count = 0;
    const uint64_t* epoch = nullptr;
    uint64_t taken = 0;  // *epoch when the span was handed out

    /// Looked at before every read, since anything run in between, a yield above all, may
    /// have called into the source.
    bool holds(int32_t i) const { return i < count && *epoch == taken; }
};

/// Access to the pixels of the whole desktop, by root-window coordinates.
class ScreenCapture {
public:
    virtual ~ScreenCapture() = default;

    /// Takes a handle on the screen. Returns false, with errorString() set, when none could
    /// be had; reads then fail until a later renewal succeeds.
    virtual bool acquire() = 0;
    /// Acquires a new handle, stores it, then releases the previous one.
    virtual void renew() = 0;
    /// Gives the handle back; reads fail afterwards until the next acquire.
    virtual void release() = 0;

    /// Called when an AUTO tick starts, with the grids of zones 0, 1 and 2: a source that
    /// can fetches all three together, and serves each zone's scan in this tick from that
    /// fetch when the scan's grid is still the one given here. Sources that cannot ignore it.
    virtual void beginTick(const std::array<ScanGrid, 3>& grids) { (void)grids; }
    /// Called when a scan starts: fetches what the grid needs in few requests (unless the
    /// tick's fetch holds it), so that the reads of this scan are served from it. Reads
    /// outside the grid still give the right pixel, with a request of their own.
    virtual void beginScan(const ScanGrid& grid) = 0;
    /// The pixel at (x, y), or kReadFailed.
    virtual PixelColour readPixel(int32_t x, int32_t y) = 0;
    /// The points x1, x1 + xStep, ... (not past x2) of row y, from the first, for as many as
    /// the source holds in memory for the current scan; the rest are read with readPixel.
    /// Sources that hold nothing hand out an empty span.
    virtual RowSpan rowSpan(int32_t x1, int32_t x2, int32_t xStep, int32_t y) {
        (void)x1;
        (void)x2;
        (void)xStep;
        (void)y;
        return {};
    }
    /// Paints the pixel at (x, y) black on the screen; a mark that cannot be painted is
    /// simply missing.
    virtual void paintBlack(int32_t x, int32_t y) = 0;
    /// Takes the marks painted so far off the screen again, so it shows what it would
    /// without them; also done by release(). Sources that paint nothing ignore it.
    virtual void clearMarks() {}

    /// What went wrong last, naming the thing and the reason.
    virtual std::string errorString() const = 0;
    /// The oldest problem found on the way (a renewal that failed, a lost connection) that
    /// the user has not been told of, as a sentence to show; empty when there is none. Each
    /// problem is given once.
    virtual std::string takeWarning() { return {}; }
    /// While the screen cannot be read (no handle works, the connection or the stream is
    /// gone), why, and what AUTO does meanwhile, as a sentence to show for as long as it
    /// lasts; empty while the screen can be read, and after release().
    virtual std::string readProblem() const { return {}; }
    /// Whether the display connection broke since the current scan began (or, before any
    /// scan, since the handle was acquired). Reads of such a scan may have failed for that
    /// reason alone, so nothing computed from them may be sent: the sampler turns this into
    /// a failed scan. Cleared when a scan begins on a working connection.
    virtual bool connectionLost() const { return false; }
};

}  // namespace monitor
