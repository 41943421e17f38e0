/*
 * Decides whether the programs a test needs can be run and turns a missing one into a skip or, in
 * CI, a failure, for test mains and for the macros alike.
 */
#include "tests/support/requirements.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace monitor::test {

bool onPath(const std::string& program) {
    if (program.empty()) return false;
    if (program.front() == '/') return ::access(program.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    // An unset PATH falls back to two standard folders; an empty one gives no folder, so nothing
    // is found.
    std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        // An empty entry is the current folder: "a::b" tries a, then ".", then b.
        if (::access(((folder.empty() ? "." : folder) + "/" + program).c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

std::string firstMissing(std::initializer_list<std::string> programs) {
    for (const std::string& program : programs)
        if (!onPath(program)) return program;
    return {};
}

bool missingFails() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

int missingExitStatus(const std::string& missing) {
    if (missing.empty()) return 0;
    if (missingFails()) {
        std::fprintf(stderr, "FAIL: %s\n", missingReason(missing).c_str());
        return 1;
    }
    std::printf("SKIP: %s\n", missingReason(missing).c_str());
    return 77;
}

}  // namespace monitor::test
