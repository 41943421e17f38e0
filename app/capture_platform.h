#pragma once

#include <QString>

#include "app/command_line.h"

namespace monitor {

// The screen sources of the platform the program is built for, as the command line offers
// them: one file per platform, chosen by the build.

/// The help text of --capture.
QString captureHelp();
/// The sources --capture takes here, for a message: "x11, portal or auto".
QString captureNamesHere();
/// Empty when source can be used here; else why not, in a sentence for the user.
QString captureNotHere(CaptureSource source);
/// The source that asked stands for here, and why, in words for the start.
CaptureChoice captureChoiceHere(CaptureSource asked);
/// What auto reads through here and why, for the help: "x11, since ...".
QString captureHereText();
/// The source whose monitors --list-outputs lists: X11's on Linux (the portal's are known
/// only once a stream has begun), the desktop's on Windows.
CaptureSource monitorListSource();
/// The help text of --list-outputs, naming where those monitors are.
QString listOutputsHelp();

}  // namespace monitor
