#pragma once

#include <gtest/gtest.h>

#include "tests/support/frame_stream.h"

namespace monitor::test {

inline ::testing::AssertionResult framesEqual(const Frames& actual, const Frames& expected) {
    if (actual == expected) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "\n  sent:     " << hexFrames(actual) << "\n  expected: " << hexFrames(expected);
}

}  // namespace monitor::test

/// Compares frame lists and prints both sides in hex on failure.
#define EXPECT_FRAMES(actual, expected) \
    EXPECT_TRUE(::monitor::test::framesEqual((actual), (expected)))
