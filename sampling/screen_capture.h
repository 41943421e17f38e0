#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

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

/// A source's word on its trouble, the moment it knows.
struct CaptureReport {
    /// A sentence to say once: what went wrong, naming the thing and the reason, and what
    /// AUTO does about it. Empty when there is nothing new to say.
    std::string said;
    /// While the screen cannot be read, why and what AUTO does meanwhile, to show for as long
    /// as it lasts; empty while it can be read.
    std::string problem;
};

/// What AUTO does while the screen cannot be read: the states a source tells of.
enum class Unreadable {
    Black,        ///< every read fails, so AUTO shows black; the renewals try again
    BlackForRun,  ///< likewise, and nothing is tried again before the next start
    ScansLost,    ///< every scan is lost, so AUTO sends nothing; the renewals try again
};

/// Access to the pixels of the whole desktop, by root-window coordinates. Trouble travels one
/// way, through the report handler; the source states the cause where it meets it, and the
/// words for what AUTO does meanwhile, one for each state, are this interface's own.
class ScreenCapture {
public:
    using ReportHandler = std::function<void(const CaptureReport& report)>;

    virtual ~ScreenCapture() = default;

    /// Takes a handle on the screen. When none can be had, reads fail until a later renewal
    /// succeeds, and the source reports why.
    virtual void acquire() = 0;
    /// Acquires a new handle, stores it, then releases the previous one.
    virtual void renew() = 0;
    /// Gives the handle back; reads fail afterwards until the next acquire.
    virtual void release() = 0;

    /// Called when an AUTO tick starts, with the grids of zones 0, 1 and 2: a source that
    /// can fetches all three together, and serves each zone's scan in this tick from that
    /// fetch when the scan's grid is still the one given here. Sources that cannot ignore it.
    virtual void beginTick(const std::array<ScanGrid, 3>& grids) { (void)grids; }
    /// Whether each scan of this tick, of the grid beginTick gave for its zone, reads exactly
    /// what the same grid's scan read in the tick before: nothing was fetched anew since,
    /// nor drawn, painted, renewed, released or lost. A sampler may then keep the results
    /// of that scan instead of walking the grid again. Sources that cannot tell say false.
    virtual bool tickUnchanged() const { return false; }
    /// The same word for the scan of one zone (0..2) alone: its grid is the one beginTick
    /// gave, and its points read what they read in the tick before, even where another
    /// zone's have changed. Sources that cannot tell zones apart answer for the whole tick.
    virtual bool zoneUnchanged(size_t zone) const {
        (void)zone;
        return tickUnchanged();
    }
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

    /// Where the source reports its trouble: from inside whichever of its calls met it, or
    /// from the event loop; the handler must not call into the source. A sentence equal to
    /// the last one said is not said again until the screen has been readable in between.
    void setReportHandler(ReportHandler handler) { m_reportHandler = std::move(handler); }
    /// Why the screen cannot be read now, and what AUTO does meanwhile; empty while it can
    /// be read, and after release().
    const std::string& problem() const { return m_problem; }
    /// Whether every scan is lost now (the connection broke): reads may fail for that reason
    /// alone, so nothing computed from them may be sent.
    bool scansLost() const { return m_scansLost; }

protected:
    /// A problem met on the way that leaves reading as it was.
    void reportPassing(const std::string& text);
    /// The screen cannot be read from now on, for cause.
    void reportUnreadable(const std::string& cause, Unreadable state);
    /// The screen can be read again: the problem goes, and a later one is news again.
    void reportReadable();
    /// After release(): nothing shown and nothing said, without a word.
    void forgetReports();

private:
    void report(const std::string& said);

    ReportHandler m_reportHandler;
    std::string m_problem;
    bool m_scansLost = false;
    std::string m_lastSaid;
};

}  // namespace monitor
