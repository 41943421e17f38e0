#pragma once

// What was sent on the line, read as the LED controller reads it: zone frames of five bytes
// from the first byte on, three to a tick (zones 0, 1, 2). Every test that looks at the line
// reads it through FrameStream, and prints bytes, frames and pixels the one way here.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "link/zone_frame.h"

namespace monitor::test {

using Bytes = std::vector<uint8_t>;
using Frames = std::vector<ZoneFrame>;

inline constexpr size_t kFrameBytes = std::tuple_size_v<ZoneFrame>;
inline constexpr size_t kTickBytes = 3 * kFrameBytes;

/// The three black frames OFF sends, zones 0, 1, 2.
inline const Bytes kBlackTick = {0, 0, 0, 0, 13, 1, 0, 0, 0, 13, 2, 0, 0, 0, 13};

/// Bytes as "00 0D FF", for readable failure messages.
inline std::string hex(const Bytes& bytes) {
    std::string s;
    char buf[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%02X", bytes[i]);
        if (i != 0) s += ' ';
        s += buf;
    }
    return s;
}

/// Frames as "00 00 00 00 0D | 01 00 00 00 0D", "(none)" for none.
inline std::string hexFrames(const Frames& frames) {
    std::string s;
    for (const ZoneFrame& f : frames) {
        if (!s.empty()) s += " | ";
        s += hex(Bytes(f.begin(), f.end()));
    }
    return s.empty() ? "(none)" : s;
}

/// A pixel or colour as "0x00BBGGRR".
inline std::string hexColour(uint32_t colour) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(colour));
    return buf;
}

/// The frames as the line carries them, one after another.
inline Bytes bytesOf(const Frames& frames) {
    Bytes all;
    for (const ZoneFrame& f : frames) all.insert(all.end(), f.begin(), f.end());
    return all;
}

inline bool isBlack(const ZoneFrame& f) {
    return f[1] == 0 && f[2] == 0 && f[3] == 0;
}

/// The line cut into frames, fed as it is read; a frame cut between two reads is joined.
class FrameStream {
public:
    FrameStream() = default;
    explicit FrameStream(const Bytes& bytes) { feed(bytes); }

    void feed(const Bytes& bytes) {
        m_pending.insert(m_pending.end(), bytes.begin(), bytes.end());
        size_t at = 0;
        for (; at + kFrameBytes <= m_pending.size(); at += kFrameBytes) {
            ZoneFrame f;
            std::copy_n(m_pending.begin() + static_cast<std::ptrdiff_t>(at), kFrameBytes,
                        f.begin());
            take(f);
        }
        m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(at));
    }

    const Frames& frames() const { return m_frames; }
    /// Whole ticks: three frames each.
    size_t ticks() const { return m_frames.size() / 3; }

    /// Empty while every frame is whole (zone 0 to 2, 13 last) and none is torn at the end;
    /// else the first reason.
    std::string notWhole() const {
        for (size_t i = 0; i < m_frames.size(); ++i) {
            const ZoneFrame& f = m_frames[i];
            if (f[0] > 2 || f[4] != kFrameTerminator)
                return "frame " + std::to_string(i) + " is not whole: " + hexFrames({f});
        }
        if (!m_pending.empty())
            return std::to_string(m_frames.size() * kFrameBytes + m_pending.size()) +
                   " bytes: a frame torn";
        return {};
    }

    /// Frames that are not whole or not of the zone due in turn (0, 1, 2 from the first byte
    /// on), and the first of them described ("frame 7: 01 00 00 00 0D, zone 0 expected").
    size_t faults() const { return m_faults; }
    const std::string& firstFault() const { return m_firstFault; }

    size_t blackFrames() const {
        return static_cast<size_t>(std::count_if(m_frames.begin(), m_frames.end(), isBlack));
    }
    bool allBlack() const { return blackFrames() == m_frames.size(); }
    /// The last three frames are the black ones of zones 0, 1, 2.
    bool endsBlack() const {
        if (m_frames.size() < 3) return false;
        for (size_t z = 0; z < 3; ++z) {
            const ZoneFrame& f = m_frames[m_frames.size() - 3 + z];
            if (f[0] != z || !isBlack(f)) return false;
        }
        return true;
    }

    /// Tick number tick (from 0) is black in all three frames.
    bool blackTick(size_t tick) const {
        for (size_t z = 0; z < 3; ++z)
            if (!isBlack(m_frames[3 * tick + z])) return false;
        return true;
    }
    /// Every whole tick from tick on is black (also when there is none).
    bool blackFrom(size_t tick) const {
        for (size_t t = tick; t < ticks(); ++t)
            if (!blackTick(t)) return false;
        return true;
    }
    /// The black ticks the line starts with.
    size_t leadingBlackTicks() const {
        size_t t = 0;
        while (t < ticks() && blackTick(t)) ++t;
        return t;
    }
    /// The bytes of count ticks from tick first, as far as they have come.
    Bytes tickBytes(size_t first, size_t count = 1) const {
        const size_t end = std::min(ticks(), first + count);
        Bytes bytes;
        for (size_t t = first; t < end; ++t)
            for (size_t z = 0; z < 3; ++z)
                bytes.insert(bytes.end(), m_frames[3 * t + z].begin(), m_frames[3 * t + z].end());
        return bytes;
    }
    /// The last whole tick's bytes; empty before the first.
    Bytes lastTick() const { return ticks() == 0 ? Bytes{} : tickBytes(ticks() - 1); }
    /// The last frame of each zone; nullopt for a zone that had none.
    std::array<std::optional<ZoneFrame>, 3> lastPerZone() const {
        std::array<std::optional<ZoneFrame>, 3> last;
        for (const ZoneFrame& f : m_frames)
            if (f[0] < 3) last[f[0]] = f;
        return last;
    }

    /// Of the frames in turn: the largest change of one channel between two frames of the
    /// same zone, the colours (0x00BBGGRR) each zone was sent.
    int largestStep() const { return m_largestStep; }
    size_t distinctColours(int zone) const { return m_colours[static_cast<size_t>(zone)].size(); }
    bool saw(int zone, uint32_t colour) const {
        return m_colours[static_cast<size_t>(zone)].count(colour) != 0;
    }

private:
    void take(const ZoneFrame& f) {
        const size_t due = m_frames.size() % 3;
        if (f[0] != due || f[4] != kFrameTerminator) {
            if (m_faults++ == 0)
                m_firstFault = "frame " + std::to_string(m_frames.size()) + ": " + hexFrames({f}) +
                               ", zone " + std::to_string(due) + " expected";
        } else {
            const uint32_t colour = f[1] | (f[2] << 8) | (f[3] << 16);
            if (m_last[due]) {
                for (int shift : {0, 8, 16}) {
                    const int step = std::abs(static_cast<int>((colour >> shift) & 0xFF) -
                                              static_cast<int>((*m_last[due] >> shift) & 0xFF));
                    m_largestStep = std::max(m_largestStep, step);
                }
            }
            m_last[due] = colour;
            m_colours[due].insert(colour);
        }
        m_frames.push_back(f);
    }

    Frames m_frames;
    Bytes m_pending;  // the start of a frame still coming
    size_t m_faults = 0;
    std::string m_firstFault;
    int m_largestStep = 0;
    std::array<std::optional<uint32_t>, 3> m_last{};
    std::array<std::set<uint32_t>, 3> m_colours{};
};

}  // namespace monitor::test
