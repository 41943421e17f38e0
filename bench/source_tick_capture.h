#pragma once

#include <memory>

#include "sampling/screen_capture.h"

namespace monitor::bench {

/// This platform's screen source as the program builds it by default (X11 on Linux, GDI on
/// Windows), on the screen of the environment.
std::unique_ptr<ScreenCapture> makeTickCapture();
const char* tickCaptureName();
/// The processor time this process has used so far, user and system.
double processCpuSeconds();

}  // namespace monitor::bench
