#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace monitor::emulator {

inline constexpr int kZoneCount = 3;

struct Rgb {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    bool operator==(const Rgb&) const = default;
};

struct DecodedFrame {
    int zone = 0;
    Rgb colour;
    bool operator==(const DecodedFrame&) const = default;
};

/// Frames counted over the last second, in 10 ms buckets so that a flood costs no memory.
class FrameRate {
public:
    using Clock = std::chrono::steady_clock;

    void add(Clock::time_point when);
    /// Frames in the second that ends at now.
    int perSecond(Clock::time_point now) const;

private:
    static constexpr int kBuckets = 100;
    static constexpr std::chrono::milliseconds kBucketLength{10};
    static int64_t bucketOf(Clock::time_point when);

    struct Bucket {
        int64_t id = INT64_MIN;
        int count = 0;
    };
    std::array<Bucket, kBuckets> m_buckets{};
};

/// Turns the byte stream of the serial line back into zone frames.
///
/// A frame is five bytes: zone (0..2), red, green, blue, 13. Nothing is escaped, so a frame
/// boundary can only be told from the position in the stream. While in sync the decoder
/// takes fixed five-byte steps and never slides, even though colour bytes of 13 or 0..2
/// make a misaligned window look valid. A window with a zone above 2 or a last byte other
/// than 13 loses sync: that counts as one malformed frame, however many bytes are then
/// skipped. The decoder slides one byte at a time until a valid window is followed by
/// another valid window, and takes that as the boundary; a lone valid window at the end of
/// what has arrived waits for more bytes, for settle() after a pause, or for finish().
class FrameDecoder {
public:
    using Clock = std::chrono::steady_clock;

    /// Decodes what it can; an incomplete tail is kept for the next call.
    std::vector<DecodedFrame> feed(std::span<const uint8_t> bytes, Clock::time_point now);
    /// The line has paused: a valid window still waiting for its confirming successor is
    /// taken as a frame.
    std::vector<DecodedFrame> settle(Clock::time_point now);
    /// The stream has ended: as settle(), then an incomplete tail counts as malformed.
    std::vector<DecodedFrame> finish(Clock::time_point now);

    /// The last colour received for the zone; none before its first frame.
    std::optional<Rgb> colour(int zone) const { return m_zones[index(zone)].colour; }
    uint64_t frames(int zone) const { return m_zones[index(zone)].frames; }
    int framesPerSecond(int zone, Clock::time_point now) const {
        return m_zones[index(zone)].rate.perSecond(now);
    }
    uint64_t framesTotal() const;
    /// Losses of sync, each counted once, plus a frame cut short by the end of the stream.
    uint64_t malformed() const { return m_malformed; }
    /// Bytes thrown away while finding the frame boundary again.
    uint64_t skippedBytes() const { return m_skipped; }
    bool inSync() const { return m_inSync; }
    /// Every byte fed so far.
    uint64_t bytesReceived() const { return m_received; }
    /// Bytes received but not yet decoded (at most nine).
    size_t pendingBytes() const { return m_buffer.size(); }

private:
    struct Zone {
        std::optional<Rgb> colour;
        uint64_t frames = 0;
        FrameRate rate;
    };

    static size_t index(int zone) { return static_cast<size_t>(zone); }
    bool validAt(size_t pos) const;
    void take(size_t pos, Clock::time_point now, std::vector<DecodedFrame>& out);
    void decode(Clock::time_point now, std::vector<DecodedFrame>& out);

    std::vector<uint8_t> m_buffer;
    std::array<Zone, kZoneCount> m_zones{};
    bool m_inSync = true;  // the line starts on a frame boundary
    uint64_t m_malformed = 0;
    uint64_t m_skipped = 0;
    uint64_t m_received = 0;
};

}  // namespace monitor::emulator
