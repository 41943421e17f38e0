/*
 * Cuts a byte stream that arrives in arbitrary pieces into frames, and keeps the last colour, a
 * total and a rate for each zone. feed() and settle() run decode(), which walks m_buffer, hands
 * the frames it accepts to take() and erases what it has passed. m_inSync lasts from call to call
 * and decides whether decode() steps by whole frames or searches byte by byte.
 */
#include "tools/led-emulator/frame_decoder.h"

#include <tuple>

#include "link/zone_frame.h"

namespace monitor::emulator {

namespace {
constexpr size_t kFrameSize = std::tuple_size_v<ZoneFrame>;
}

int64_t FrameRate::bucketOf(Clock::time_point when) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()) /
           kBucketLength;
}

void FrameRate::add(Clock::time_point when) {
    const int64_t id = bucketOf(when);
    // The second modulo keeps the slot in 0..99 for a negative id too: -1 gives 99. Ids 5 and 105
    // share slot 5, and the later one restarts its count.
    Bucket& bucket = m_buckets[static_cast<size_t>(((id % kBuckets) + kBuckets) % kBuckets)];
    if (bucket.id != id) bucket = Bucket{id, 0};
    ++bucket.count;
}

int FrameRate::perSecond(Clock::time_point now) const {
    const int64_t newest = bucketOf(now);
    int sum = 0;
    for (const Bucket& bucket : m_buckets) {
        // Old buckets are not cleared, so the id decides: with newest at 250, only 151 to 250
        // count.
        if (bucket.id <= newest && bucket.id > newest - kBuckets) sum += bucket.count;
    }
    return sum;
}

uint64_t FrameDecoder::framesTotal() const {
    uint64_t total = 0;
    for (const Zone& zone : m_zones) total += zone.frames;
    return total;
}

bool FrameDecoder::validAt(size_t pos) const {
    // The caller makes sure that five bytes are there from pos on.
    return m_buffer[pos] < kZoneCount && m_buffer[pos + kFrameSize - 1] == kFrameTerminator;
}

void FrameDecoder::take(size_t pos, Clock::time_point now, std::vector<DecodedFrame>& out) {
    const DecodedFrame frame{m_buffer[pos],
                             {m_buffer[pos + 1], m_buffer[pos + 2], m_buffer[pos + 3]}};
    // index() checks no range; validAt() has already limited the zone.
    Zone& zone = m_zones[index(frame.zone)];
    zone.colour = frame.colour;
    ++zone.frames;
    zone.rate.add(now);
    out.push_back(frame);
}

void FrameDecoder::decode(Clock::time_point now, std::vector<DecodedFrame>& out) {
    size_t pos = 0;
    while (m_buffer.size() - pos >= kFrameSize) {
        if (m_inSync) {
            if (validAt(pos)) {
                take(pos, now, out);
                pos += kFrameSize;
                continue;
            }
            m_inSync = false;
            ++m_malformed;
        } else if (validAt(pos)) {
            // Colour bytes can make a misaligned window look valid; the window after it
            // has to agree before the boundary is trusted.
            if (m_buffer.size() - pos < 2 * kFrameSize) break;
            if (validAt(pos + kFrameSize)) {
                // pos stays where it is, so the next turns take both windows as frames.
                m_inSync = true;
                continue;
            }
        }
        ++m_skipped;
        ++pos;
    }
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(pos));
}

std::vector<DecodedFrame> FrameDecoder::feed(std::span<const uint8_t> bytes,
                                             Clock::time_point now) {
    std::vector<DecodedFrame> out;
    m_received += bytes.size();
    m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.end());
    decode(now, out);
    return out;
}

std::vector<DecodedFrame> FrameDecoder::settle(Clock::time_point now) {
    std::vector<DecodedFrame> out;
    if (!m_inSync && m_buffer.size() >= kFrameSize && validAt(0)) {
        m_inSync = true;
        decode(now, out);
    }
    return out;
}

std::vector<DecodedFrame> FrameDecoder::finish(Clock::time_point now) {
    std::vector<DecodedFrame> out = settle(now);
    if (!m_buffer.empty()) {
        // Out of sync, the leftover belongs to a loss already counted, so only m_skipped grows.
        if (m_inSync) ++m_malformed;  // a frame cut short
        m_skipped += m_buffer.size();
        m_buffer.clear();
        m_inSync = true;
    }
    return out;
}

}  // namespace monitor::emulator
