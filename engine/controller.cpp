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

bool Controller::cmdOFF() {
    for (int16_t zone = 0; zone < kZones; ++zone) {
        if (!m_link.writeZoneFrame(zone, 0, 0, 0)) return false;
    }
    m_rec.mode = kModeOff;
    return true;
}

void Controller::tick() {
    // Only the AUTO step yields, so this is the one way a tick can fall due inside another:
    // such a tick is dropped, never run inside the running one.
    if (m_inTick) return;
    m_inTick = true;

    // Three separate tests on the mode as it is at each test, not a chain of alternatives.
    bool ok = true;
    if (m_rec.mode == kModeOn) ok = onBranch();
    if (ok && m_rec.mode == kModeRnd) ok = rndStep(m_rec, m_panel, *this, m_random);
    if (ok && m_rec.mode == kModeAuto) ok = autoStep(m_rec, m_scanner, *this);
    // A failed link or an ending program stops the handler before it counts.
    if (ok) m_rec.tickCount = static_cast<int16_t>(m_rec.tickCount + 1);

    m_inTick = false;
}

bool Controller::onBranch() {
    for (int16_t zone = 0; zone < kZones; ++zone) {
        // Read in the order red, green, blue; the slider values go out as they are.
        const int16_t red = m_panel.slR(zone);
        const int16_t green = m_panel.slG(zone);
        const int16_t blue = m_panel.slB(zone);
        if (!m_link.writeZoneFrame(zone, red, green, blue)) return false;
    }
    return true;
}

bool Controller::clampAndSend(int zone) {
    int16_t& r = m_rec.curR[zone];
    int16_t& g = m_rec.curG[zone];
    int16_t& b = m_rec.curB[zone];
    if (r < 0) r = 0;
    if (g < 0) g = 0;
    if (b < 0) b = 0;
    if (r > 255) r = 255;
    if (g > 255) g = 255;
    if (b > 255) b = 255;
    return m_link.writeZoneFrame(static_cast<int16_t>(zone), r, g, b);
}

}  // namespace monitor
