#include "app/strip_identifier.h"

namespace monitor {

StripIdentifier::StripIdentifier(Light light, std::chrono::milliseconds step, QObject* parent)
    : QObject(parent), m_light(std::move(light)) {
    m_timer.setInterval(step);
    connect(&m_timer, &QTimer::timeout, this, &StripIdentifier::onStep);
}

StripIdentifier::~StripIdentifier() {
    m_timer.stop();
}

ZoneColours StripIdentifier::colours(int step) {
    ZoneColours colours{};
    // Red on the left, green on top, blue on the right: each strip lit in the channel of its
    // place, so the three are told apart even by their colour alone.
    if (step >= 0 && step < kZones)
        colours[static_cast<size_t>(step)][static_cast<size_t>(step)] = 255;
    return colours;
}

void StripIdentifier::start() {
    if (running()) return;
    m_light.hold(true);
    m_next = 1;
    m_light.show(colours(0));
    m_timer.start();
}

void StripIdentifier::stop() {
    if (!running()) return;
    m_timer.stop();
    m_next = 0;
    m_light.hold(false);
    emit finished();
}

void StripIdentifier::onStep() {
    if (m_next >= kZones) {
        stop();
        return;
    }
    m_light.show(colours(m_next));
    ++m_next;
}

}  // namespace monitor
