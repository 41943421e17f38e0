#include "app/light_gate.h"

namespace monitor {

void LightGate::start() {
    m_started = true;
    updateTicks();
}

void LightGate::updateTicks() {
    m_outlets.runTicks(!ticksStopped());
}

void LightGate::linkAway() {
    m_linkAway = true;
    updateTicks();
}

bool LightGate::linkBack() {
    if (!m_linkAway) return true;
    m_linkAway = false;
    // Held in OFF, the black waits for the hold's end, which sends it.
    if ((m_dark || (m_outlets.modeOff() && !m_held)) && !m_outlets.sendBlack()) return false;
    updateTicks();
    return true;
}

bool LightGate::setDark(bool dark) {
    if (dark == m_dark) return true;
    m_dark = dark;
    // Put out from inside an AUTO tick's yield, the tick gives up and sends nothing more.
    m_outlets.haltTicks(m_dark || m_held);
    updateTicks();
    return !dark || m_linkAway || m_outlets.sendBlack();
}

bool LightGate::setHeld(bool held) {
    if (held == m_held) return true;
    m_held = held;
    m_outlets.haltTicks(m_dark || m_held);
    updateTicks();
    // OFF sends nothing by itself, and a mode chosen while held sent nothing yet.
    if (held || m_linkAway || m_dark || !m_outlets.modeOff()) return true;
    return m_outlets.sendBlack();
}

}  // namespace monitor
