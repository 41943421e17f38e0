/*
 * Reads memory figures, CPU time and thread run times of a process from its /proc entries, afresh
 * on each call. A number that cannot be read comes back as -1 and a thread list as empty, which
 * the sum over threads turns into -1 again.
 */
#include "tests/support/process_figures.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

namespace monitor::test {

namespace {

std::string procFile(pid_t pid, const char* name) {
    return "/proc/" + std::to_string(pid) + "/" + name;
}

}  // namespace

long statusKb(pid_t pid, const std::string& field) {
    std::ifstream in(procFile(pid, "status"));
    std::string line;
    while (std::getline(in, line)) {
        // The colon stops a field from matching a longer name that begins with it; strtol then
        // skips the blanks and stops at the unit.
        if (line.rfind(field + ":", 0) == 0)
            return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    }
    return -1;
}

double cpuSecondsOf(pid_t pid) {
    std::ifstream in(procFile(pid, "stat"));
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name in parentheses may hold blanks: count fields after the last ')'.
    const size_t afterName = stat.rfind(')');
    // substr throws when its start lies past the end, so a cut line is turned away first.
    if (afterName == std::string::npos || afterName + 2 > stat.size()) return -1;
    std::istringstream fields(stat.substr(afterName + 2));
    std::string field;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    unsigned long long utime = 0, stime = 0;
    int i = 3;
    for (; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    // Only a read field 15 takes i to 16; a line ending after field 14 leaves it at 15.
    if (i <= 15) return -1;
    // Both times are in clock ticks: 250 at 100 a second give 2.5.
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

int64_t schedNanoseconds(pid_t pid) {
    std::ifstream in(procFile(pid, "schedstat"));
    int64_t ns = -1;
    // A failed extraction can overwrite ns with 0, hence the explicit -1.
    if (!(in >> ns)) return -1;
    return ns;
}

std::vector<ThreadTime> threadTimes(pid_t pid) {
    std::vector<ThreadTime> threads;
    std::error_code error;
    const std::filesystem::path tasks = procFile(pid, "task");
    // With error passed, a directory that cannot be opened yields no entries instead of throwing.
    for (const auto& entry : std::filesystem::directory_iterator(tasks, error)) {
        ThreadTime t;
        t.tid = static_cast<pid_t>(std::strtol(entry.path().filename().c_str(), nullptr, 10));
        std::ifstream sched(entry.path() / "schedstat");
        if (t.tid <= 0 || !(sched >> t.nanoseconds)) continue;  // gone meanwhile
        std::ifstream comm(entry.path() / "comm");
        std::getline(comm, t.name);
        threads.push_back(std::move(t));
    }
    return threads;
}

// Counts only the threads listed now, so the sum can fall between calls when a thread ends.
int64_t allThreadsNanoseconds(pid_t pid) {
    const std::vector<ThreadTime> threads = threadTimes(pid);
    if (threads.empty()) return -1;
    int64_t sum = 0;
    for (const ThreadTime& t : threads) sum += t.nanoseconds;
    return sum;
}

}  // namespace monitor::test
