/*
 * Joins the pieces readSome gives and hands over the whole content or none of it.
 */
#include "base/bounded_read.h"

namespace monitor {

OwnFileRead readBounded(const std::string& path, size_t maxBytes,
                        const std::function<long long(char* buffer, size_t size)>& readSome) {
    OwnFileRead result;
    std::string text(maxBytes + 1, '\0');
    size_t got = 0;
    while (got < text.size()) {
        const long long n = readSome(text.data() + got, text.size() - got);
        // An error drops the bytes already read and leaves problem empty.
        if (n < 0) return result;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    // With maxBytes 4, got reaches 5 for a longer file and 4 at most otherwise.
    if (got > maxBytes) {
        result.problem = path + " is larger than " + std::to_string(maxBytes) + " bytes";
        return result;
    }
    text.resize(got);
    result.read = true;
    result.content = std::move(text);
    return result;
}

}  // namespace monitor
