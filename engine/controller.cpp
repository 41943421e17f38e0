#include "engine/controller.h"

#include "engine/ambient.h"
#include "engine/random_fade.h"

namespace monitor {

Controller::Controller(ControllerRecord& rec, Panel& panel, FrameLink& link,
                       AreaScanner& scanner, RandomSource& random)
    : m_rec(rec), m_panel(panel), m_link(link), m_scanner(scanner), m_random(random) {}

bool Controller::start() {
    m_random.seedFromClock();
    return m_link.open();
}

void Controller::stop() { m_link.close(); }

void Controller::cmdON() { m_rec.mode = kModeOn; }
void Controller::cmdRND() { m_rec.mode = kModeRnd; }
void Controller::cmdAuto() { m_rec.mode = kModeAuto; }

Outcome Controller::cmdOFF() {
    for (int16_t zone = 0; zone < kZones; ++zone) {
        if (!m_link.writeZoneFrame(zone, 0, 0, 0)) return Outcome::LinkFailed;
    }
    m_rec.mode = kModeOff;
    return Outcome::Done;
}

Outcome Controller::tick() {
    // Only the AUTO step yields, so this is the one way a tick can fall due inside another:
    // such a tick is dropped, never run inside the running one.
    if (m_inTick) return Outcome::Done;
    m_inTick = true;

    // Three separate tests on the mode as it is at each test, not a chain of alternatives.
    Outcome outcome = Outcome::Done;
    if (m_rec.mode == kModeOn) outcome = onBranch();
    if (outcome == Outcome::Done && m_rec.mode == kModeRnd)
        outcome = rndStep(m_rec, m_panel, m_link, m_random);
    if (outcome == Outcome::Done && m_rec.mode == kModeAuto)
        outcome = autoStep(m_rec, m_scanner, m_link);
    // A failed link or an ending program stops the handler before it counts.
    if (outcome == Outcome::Done) m_rec.tickCount = static_cast<int16_t>(m_rec.tickCount + 1);

    m_inTick = false;
    return outcome;
}

Outcome Controller::onBranch() {
    for (int16_t zone = 0; zone < kZones; ++zone) {
        // Read in the order red, green, blue; the slider values go out as they are.
        const int16_t red = m_panel.slR(zone);
        const int16_t green = m_panel.slG(zone);
        const int16_t blue = m_panel.slB(zone);
        if (!m_link.writeZoneFrame(zone, red, green, blue)) return Outcome::LinkFailed;
    }
    return Outcome::Done;
}

}  // namespace monitor
