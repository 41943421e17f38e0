#pragma once

namespace monitor {

/// What the process needs of its platform before it prints or writes anything: on Linux, a
/// reader of --print-rate that goes away must not end the program (writes then fail with
/// EPIPE and the window stops printing); on Windows, a program started from a console writes
/// its messages there.
void setUpProcess();

}  // namespace monitor
