#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "base/own_file.h"

namespace monitor {

/// The bounded read of an own file, the same on every system: what readSome gives (the
/// bytes read into the buffer, 0 at the end, less than 0 on an error) is read to one byte
/// past maxBytes, which tells a file that is too long whatever its size says.
OwnFileRead readBounded(const std::string& path, size_t maxBytes,
                        const std::function<long long(char* buffer, size_t size)>& readSome);

}  // namespace monitor
