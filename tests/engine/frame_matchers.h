/*
 * Lets tests compare lists of sent frames and, on a mismatch, shows both lists as hex text through
 * a gtest assertion.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "link/zone_frame.h"

namespace monitor::test {

using Frames = std::vector<ZoneFrame>;

inline std::string hexFrames(const Frames& frames) {
    std::string s;
    // Room for two hex digits and the terminating null; {0, 47, 0, 0, 13} prints as 00 2F 00 00
    // 0D.
    char buf[4];
    for (const ZoneFrame& f : frames) {
        if (!s.empty()) s += " | ";
        for (size_t i = 0; i < f.size(); ++i) {
            std::snprintf(buf, sizeof buf, "%02X", f[i]);
            if (i != 0) s += ' ';
            s += buf;
        }
    }
    // An empty list is spelt out, so a failure does not show a blank side.
    return s.empty() ? "(none)" : s;
}

inline ::testing::AssertionResult framesEqual(const Frames& actual, const Frames& expected) {
    if (actual == expected) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\n  sent:     " << hexFrames(actual)
                                         << "\n  expected: " << hexFrames(expected);
}

}  // namespace monitor::test

/// Compares frame lists and prints both sides in hex on failure.
#define EXPECT_FRAMES(actual, expected) \
    EXPECT_TRUE(::monitor::test::framesEqual((actual), (expected)))
