#pragma once

#include "engine/controller_record.h"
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
    /// Black frames to zones 0, 1, 2, then mode OFF; every time it is pressed.
    bool cmdOFF();

    /// One engine tick. A tick that falls due while another is yielding is dropped.
    void tick();
    bool inTick() const { return m_inTick; }

    /// Clamps the zone's current colour to 0..255 in the record and sends its frame.
    bool clampAndSend(int zone);

private:
    bool onBranch();

    ControllerRecord& m_rec;
    Panel& m_panel;
    FrameLink& m_link;
    AreaScanner& m_scanner;
    RandomSource& m_random;
    bool m_inTick = false;
};

}  // namespace monitor
