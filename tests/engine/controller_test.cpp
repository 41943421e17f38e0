#include <gtest/gtest.h>

#include "engine/controller.h"
#include "tests/engine/fakes.h"

namespace monitor {
namespace {

TEST(ControllerRecord, StartsAllZero) {
    const ControllerRecord rec;
    const auto* p = reinterpret_cast<const unsigned char*>(&rec);
    for (size_t i = 0; i < sizeof rec; ++i) EXPECT_EQ(p[i], 0) << "byte " << i;
    static_assert(sizeof(ControllerRecord) == 2 * (4 + 13 * 3 + 2), "only 16-bit fields");
}

}  // namespace
}  // namespace monitor
