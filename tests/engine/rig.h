#pragma once

#include "engine/controller.h"
#include "tests/support/port_fakes.h"

namespace monitor::test {

/// A controller over fakes of everything it reaches.
struct Rig {
    ControllerRecord rec;
    FakePanel panel;
    RecordingLink link;
    ScriptedScanner scanner;
    ScriptedRandom random;
    Controller controller{rec, panel, link, scanner, random};
};

}  // namespace monitor::test
