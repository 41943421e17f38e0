#pragma once

// The far end of the line for the benchmarks: the LED controller's side of a pseudo-terminal.

#include <poll.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "base/unique_fd.h"
#include "link/zone_frame.h"

namespace monitor::bench {

using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC

inline constexpr size_t kFrameSize = std::tuple_size_v<ZoneFrame>;
inline constexpr uint8_t kFrameEnd = kFrameTerminator;

/// Reads the pty master on a thread of its own, as the LED controller would: counts the
/// bytes and, when asked, keeps every frame with the moment it arrived.
///
/// A reader that wakes for every frame makes every frame write wake a second thread, and on
/// this kind of machine that wake-up delays the next scan's X round trip by far more than
/// the write costs. A device on a serial port wakes no process at all, so the tick
/// benchmark drains in batches (Drain::Batched); the latency measurement, which needs the
/// moment of each frame, and the comparison that shows this cost wake for every frame.
class LineReader {
public:
    enum class Drain { EveryFrame, Batched };

    struct Frame {
        Clock::time_point at;
        uint8_t zone;
        std::array<int, 3> colour;
    };

    LineReader(int fd, bool keepFrames, Drain drain = Drain::EveryFrame)
        : m_fd(fd), m_keep(keepFrames), m_batched(drain == Drain::Batched) {
        m_thread = std::thread([this] { run(); });
    }
    ~LineReader() {
        m_stop = true;
        m_thread.join();
    }
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    int64_t bytes() const { return m_bytes.load(); }
    std::vector<Frame> frames() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_frames;
    }

private:
    void run() {
        std::vector<uint8_t> pending;
        uint8_t buffer[4096];
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = retryOnEintr([&] { return ::read(m_fd, buffer, sizeof buffer); });
            if (n <= 0) {
                // EIO on the master until the slave is opened: wait a little.
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            const Clock::time_point now = Clock::now();
            m_bytes += n;
            // A few ms of frames fit the terminal's buffer many times over.
            if (m_batched) std::this_thread::sleep_for(kBatchInterval);
            if (!m_keep) continue;
            pending.insert(pending.end(), buffer, buffer + n);
            std::lock_guard<std::mutex> lock(m_mutex);
            size_t i = 0;
            while (pending.size() - i >= kFrameSize) {
                // A frame ends in 13; skip a byte to find the frame boundary again.
                if (pending[i + 4] != kFrameEnd || pending[i] > 2) {
                    ++i;
                    continue;
                }
                m_frames.push_back(
                    Frame{now, pending[i], {pending[i + 1], pending[i + 2], pending[i + 3]}});
                i += kFrameSize;
            }
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }

    static constexpr std::chrono::milliseconds kBatchInterval{5};

    int m_fd;
    bool m_keep;
    bool m_batched;
    std::atomic<bool> m_stop{false};
    std::atomic<int64_t> m_bytes{0};
    mutable std::mutex m_mutex;
    std::vector<Frame> m_frames;
    std::thread m_thread;
};

}  // namespace monitor::bench
