/*
 * Gives the bench its X11 screen source, a label for it and the processor time getrusage reports.
 */
#include <sys/resource.h>

#include "bench/source_tick_capture.h"
#include "sampling/x11/x11_screen_capture.h"

namespace monitor::bench {

std::unique_ptr<ScreenCapture> makeTickCapture() {
    return std::make_unique<X11ScreenCapture>();
}

const char* tickCaptureName() {
    return "x11";
}

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        // Seconds and microseconds are converted before adding, so 2 and 500000 give 2.5.
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace monitor::bench
