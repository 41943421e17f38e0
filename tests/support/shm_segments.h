#pragma once

#include <sys/types.h>

#include <fstream>
#include <sstream>
#include <string>

namespace monitor::test {

/// Shared-memory segments that process pid created and that still exist (a segment marked
/// for removal is listed until its last attachment goes).
inline int shmSegmentsOf(pid_t pid) {
    std::ifstream in("/proc/sysvipc/shm");
    std::string line;
    std::getline(in, line);  // header
    int count = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        long key, shmid, perms, size, cpid;
        if (fields >> key >> shmid >> perms >> size >> cpid && cpid == pid) ++count;
    }
    return count;
}

}  // namespace monitor::test
