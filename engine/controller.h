#pragma once

#include "engine/controller_record.h"
#include "engine/outcome.h"
#include "engine/ports.h"

namespace monitor {

/// The mode commands and the 25 ms tick, over a record owned by the window.
class Controller {
public:
    Controller(ControllerRecord& rec, Panel& panel, FrameLink& link, AreaScanner& scanner,
               RandomSource& random);

    /// Seeds the random source from the clock, then opens the link.
    bool start();
    /// Closes the link. Nothing is sent on the way out.
    void stop();

    void cmdON();
    void cmdRND();
    void cmdAuto();
    /// Black frames to zones 0, 1, 2, then mode OFF; every time it is pressed. LinkFailed
    /// leaves the mode as it was.
    Outcome cmdOFF();

    /// One engine tick. A tick that falls due while another is yielding is dropped (Done).
    /// LinkFailed or Ending: the tick stopped there, sent nothing more and did not count.
    Outcome tick();
    bool inTick() const { return m_inTick; }

private:
    Outcome onBranch();

    ControllerRecord& m_rec;
    Panel& m_panel;
    FrameLink& m_link;
    AreaScanner& m_scanner;
    RandomSource& m_random;
    bool m_inTick = false;
};

}  // namespace monitor
