#include "app/platform_words.h"

namespace monitor {

const PlatformWords& platformWords() {
    // The monitors come from the desktop's own list; "/?" is how Windows programs are asked.
    static constexpr PlatformWords words{"COM3", "%MONITOR_PORT%", "Windows", "/?"};
    return words;
}

}  // namespace monitor
