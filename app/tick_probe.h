#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace monitor {

/// The wall and CPU time of every engine tick, for the benchmarks that measure the program as
/// it runs. A tick's record holds the monotonic clock and the window thread's CPU clock at its
/// start and end, in nanoseconds, and the mode it ran in; the CPU between two ticks is the
/// event loop's. Records are written in batches, between ticks, one line each:
///
///     tick <start> <end> <cpu at start> <cpu at end> <mode>
class TickProbe {
public:
    /// Writes to path, a regular file, emptied first; ok() tells whether it could be opened,
    /// and errorString() why not.
    explicit TickProbe(const std::string& path);
    ~TickProbe();
    TickProbe(const TickProbe&) = delete;
    TickProbe& operator=(const TickProbe&) = delete;

    bool ok() const { return m_file != nullptr; }
    const std::string& errorString() const { return m_error; }
    void begin();
    void end(int16_t mode);
    /// Writes what is held.
    void flush();

    /// begin() when made and end() when left, of a probe that may be absent.
    class Scope {
    public:
        Scope(TickProbe* probe, const int16_t& mode) : m_probe(probe), m_mode(mode) {
            if (m_probe != nullptr) m_probe->begin();
        }
        ~Scope() {
            if (m_probe != nullptr) m_probe->end(m_mode);
        }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        TickProbe* m_probe;
        const int16_t& m_mode;  // read when the tick ends: the tick may change it
    };

private:
    struct Record {
        int64_t start = 0;
        int64_t end = 0;
        int64_t cpuStart = 0;
        int64_t cpuEnd = 0;
        int16_t mode = 0;
    };

    std::string m_error;
    std::FILE* m_file = nullptr;
    std::vector<Record> m_held;
    Record m_current;
};

}  // namespace monitor
