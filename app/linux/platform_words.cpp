/*
 * Returns the wording for this platform from one table built at compile time.
 */
#include "app/platform_words.h"

namespace monitor {

const PlatformWords& platformWords() {
    static constexpr PlatformWords words{"/dev/ttyUSB0", "$MONITOR_PORT", "the X server", nullptr};
    return words;
}

}  // namespace monitor
