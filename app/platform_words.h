#pragma once

namespace monitor {

/// The words the messages and the help use where the platforms name things differently;
/// each platform's file fills them, and everything else is said the same on both.
struct PlatformWords {
    const char* portExample;       // a port as people here write one: "/dev/ttyUSB0"
    const char* portVariable;      // the port's environment variable as written here
    const char* monitorsReporter;  // who reports the monitors: "the X server"
    const char* helpSwitch;        // this platform's own way to ask for the help, or null
};

/// The words of the platform the program is built for.
const PlatformWords& platformWords();

}  // namespace monitor
