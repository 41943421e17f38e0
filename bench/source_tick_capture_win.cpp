/*
 * Gives the bench its Windows screen source, a label for it and the process's processor time.
 */
#include <windows.h>

#include "bench/source_tick_capture.h"
#include "sampling/win/gdi_screen_capture.h"

namespace monitor::bench {

std::unique_ptr<ScreenCapture> makeTickCapture() {
    return std::make_unique<win::GdiScreenCapture>();
}

const char* tickCaptureName() {
    return "gdi";
}

double processCpuSeconds() {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
    const auto seconds = [](const FILETIME& t) {
        // FILETIME counts 100 ns units in two halves; widening the high one before the shift keeps
        // its bits, and 25000000 units give 2.5 s.
        return static_cast<double>((static_cast<uint64_t>(t.dwHighDateTime) << 32) |
                                   t.dwLowDateTime) /
               1e7;
    };
    return seconds(kernel) + seconds(user);
}

}  // namespace monitor::bench
