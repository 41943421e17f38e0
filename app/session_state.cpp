/*
 * Folds the lock and sleep flags into one dark state and tells the light only when that state
 * changes; each setter stores its input, then calls update().
 */
#include "app/session_state.h"

#include "app/light_control.h"

namespace monitor {

void SessionState::follow(LightControl& light) {
    m_light = &light;
    update();
}

void SessionState::setLocked(bool locked) {
    m_locked = locked;
    update();
}

void SessionState::sleepStarts() {
    m_asleep = true;
    update();
}

void SessionState::resumed() {
    m_asleep = false;
    m_resumedAt = std::chrono::steady_clock::now();
    update();
}

void SessionState::forgetSleep() {
    m_asleep = false;
    update();
}

bool SessionState::darkOrJustResumed(std::chrono::steady_clock::duration grace) const {
    return m_dark || (m_resumedAt && std::chrono::steady_clock::now() - *m_resumedAt < grace);
}

void SessionState::update() {
    const bool dark = m_locked || m_asleep;
    // With no light yet, m_dark stays as it was, so follow() can still pass on a lock that came
    // earlier.
    if (dark == m_dark || m_light == nullptr) return;
    m_dark = dark;
    m_light->setSessionDark(dark);
}

}  // namespace monitor
