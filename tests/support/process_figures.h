#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace monitor::test {

/// A field of /proc/<pid>/status in kB ("VmRSS", "VmHWM"); -1 when it cannot be read.
long statusKb(pid_t pid, const std::string& field);

/// User plus system CPU time of a running process so far, in seconds, in the kernel's clock
/// ticks; -1 when it cannot be read.
double cpuSecondsOf(pid_t pid);

/// CPU time of a process so far, in nanoseconds (the scheduler's own account, finer than
/// cpuSecondsOf); -1 when it cannot be read.
int64_t schedNanoseconds(pid_t pid);

/// One thread of a process: its id, its name (/proc/<pid>/task/<tid>/comm) and its CPU time
/// so far in nanoseconds, from the scheduler's account.
struct ThreadTime {
    pid_t tid = 0;
    std::string name;
    int64_t nanoseconds = 0;
};

/// Every thread of a process as it is now; empty when the process cannot be read.
std::vector<ThreadTime> threadTimes(pid_t pid);

/// The CPU time of every thread of a process now, summed, in nanoseconds; -1 when it cannot
/// be read. (schedNanoseconds counts the main thread alone.)
int64_t allThreadsNanoseconds(pid_t pid);

}  // namespace monitor::test
