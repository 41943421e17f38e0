#include "app/tick_probe.h"

#include <chrono>
#include <cinttypes>
#include <ctime>

#include "base/own_file.h"

namespace monitor {

namespace {

// Twenty ticks are half a second: the file is written twice a second, in the wake-up of a
// tick that has just been measured.
constexpr size_t kBatch = 20;

int64_t monotonicNanoseconds() {
    // steady_clock is CLOCK_MONOTONIC, which the benchmark reads on its side too.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t threadCpuNanoseconds() {
    timespec t{};
    if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return -1;
    return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

TickProbe::TickProbe(const std::string& path) : m_file(openOwnFileForWriting(path, m_error)) {
    m_held.reserve(kBatch);
}

TickProbe::~TickProbe() {
    if (m_file == nullptr) return;
    flush();
    std::fclose(m_file);
}

void TickProbe::begin() {
    m_current.cpuStart = threadCpuNanoseconds();
    m_current.start = monotonicNanoseconds();
}

void TickProbe::end(int16_t mode) {
    m_current.end = monotonicNanoseconds();
    m_current.cpuEnd = threadCpuNanoseconds();
    m_current.mode = mode;
    m_held.push_back(m_current);
    if (m_held.size() >= kBatch) flush();
}

void TickProbe::flush() {
    if (m_file == nullptr) return;
    for (const Record& r : m_held) {
        std::fprintf(m_file, "tick %" PRId64 " %" PRId64 " %" PRId64 " %" PRId64 " %d\n", r.start,
                     r.end, r.cpuStart, r.cpuEnd, r.mode);
    }
    m_held.clear();
    std::fflush(m_file);
}

}  // namespace monitor
