#pragma once

#include <initializer_list>
#include <string>

namespace monitor::test {

/// Whether program can be run: a name is looked for on PATH, a path is taken as it is.
bool onPath(const std::string& program);

/// The first of programs that cannot be run; empty when all can.
std::string firstMissing(std::initializer_list<std::string> programs);

/// What a test does without a program it needs: skips locally, fails where everything must
/// be installed, in CI (CI=true, after tools/setup-deps).
bool missingFails();

/// Why the test cannot run without missing.
inline std::string missingReason(const std::string& missing) {
    return missing + " is not installed (tools/setup-deps installs it)";
}

/// For a test program with a main of its own: 0 when nothing is missing; else says so and
/// gives the status main ends with, 1 in CI and 77 (skipped) elsewhere.
int missingExitStatus(const std::string& missing);

}  // namespace monitor::test

/// In a GoogleTest body or SetUp: skips with the reason locally, fails in CI, when missing
/// (an expression giving the program that cannot be run, empty when none) is not empty.
#define MONITOR_REQUIRE(missing)                                             \
    do {                                                                     \
        const std::string monitorMissing_ = (missing);                       \
        if (!monitorMissing_.empty()) {                                      \
            if (::monitor::test::missingFails())                             \
                FAIL() << ::monitor::test::missingReason(monitorMissing_);   \
            GTEST_SKIP() << ::monitor::test::missingReason(monitorMissing_); \
        }                                                                    \
    } while (0)

/// MONITOR_REQUIRE for the programs named.
#define MONITOR_REQUIRE_PROGRAMS(...) MONITOR_REQUIRE(::monitor::test::firstMissing({__VA_ARGS__}))

#define MONITOR_REQUIRE_XVFB() MONITOR_REQUIRE_PROGRAMS("Xvfb")
