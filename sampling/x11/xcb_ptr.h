#pragma once

// XCB hands out replies, errors and events malloc'ed, for the caller to free().

#include <cstdlib>
#include <memory>

namespace monitor {

struct XcbFree {
    void operator()(void* p) const { std::free(p); }
};
/// An XCB reply, error or event, freed once it goes.
template <typename T>
using XcbPtr = std::unique_ptr<T, XcbFree>;

}  // namespace monitor
