#pragma once

/// The window with what drives it besides its buttons (kept settings, the brightness limit,
/// strip identification, the tray's added entries), over an in-memory screen and a recording
/// link; run by the window test executable on its X server. Qt Test's status.
int runEverydayWindowTests(int argc, char** argv);
