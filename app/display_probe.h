#pragma once

#include <string>

#include "app/command_line.h"

namespace monitor {

/// Why none of the window platforms Qt is about to try can be used, one reason for each
/// ("display :0.1 has no screen 1; ..."), or an empty text when one of them can, or when one
/// is a platform that needs no display server (offscreen and the like) and reports for itself.
/// Qt aborts when it finds none; this is asked first so the program can say why and end.
std::string displayProblem(const CommandLine& options);

}  // namespace monitor
