#pragma once

#include <cstdlib>
#include <memory>

namespace monitor::test {

/// XCB hands out replies and errors that the caller frees with free().
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using XcbPtr = std::unique_ptr<T, FreeDeleter>;

}  // namespace monitor::test
