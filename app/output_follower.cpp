#include "app/output_follower.h"

#include "app/failure_report.h"
#include "app/light_control.h"

namespace monitor {

OutputFollower::OutputFollower(std::unique_ptr<X11Outputs> outputs, MonitorArea monitor,
                               bool sizeFromMonitor, LightControl& light)
    : m_outputs(std::move(outputs)),
      m_monitor(std::move(monitor)),
      m_sizeFromMonitor(sizeFromMonitor),
      m_light(light),
      m_notifier(m_outputs->fd(), QSocketNotifier::Read) {
    connect(&m_notifier, &QSocketNotifier::activated, this, &OutputFollower::onReadable);
    // Notices that came in with the replies of the first look-up are already queued, and the
    // descriptor will not become readable for them.
    onReadable();
}

AreaPlacement OutputFollower::placement() const {
    if (m_gone) return {0, 0, true};
    return {m_monitor.x, m_monitor.y, false};
}

void OutputFollower::onReadable() {
    // Each look-up is a round trip, during which more notices may be queued: read until none.
    while (m_outputs->takeChanges()) {
        const std::optional<ScreenLayout> layout = m_outputs->layout();
        if (!layout) break;
        follow(*layout);
    }
    if (!m_outputs->ok()) {
        // A closed connection stays readable: stop watching it rather than spin.
        m_notifier.setEnabled(false);
        reportWarning(QStringLiteral("%1; monitor %2 is no longer followed")
                          .arg(QString::fromStdString(m_outputs->errorString()),
                               QString::fromStdString(m_monitor.name)));
    }
}

void OutputFollower::follow(const ScreenLayout& layout) {
    const std::optional<MonitorArea> now = findMonitor(layout, m_monitor.name);
    if (!now) {
        if (m_gone) return;
        m_gone = true;
        reportWarning(QStringLiteral("monitor %1 is gone; AUTO reads black until it returns")
                          .arg(QString::fromStdString(m_monitor.name)));
        m_light.setAreaPlacement(placement());
        m_light.pressSet();
        return;
    }
    if (m_gone) {
        m_gone = false;
        reportWarning(QStringLiteral("monitor %1 is back at %2,%3, %4x%5")
                          .arg(QString::fromStdString(now->name))
                          .arg(now->x)
                          .arg(now->y)
                          .arg(now->width)
                          .arg(now->height));
        place(*now);
        return;
    }
    if (now->x != m_monitor.x || now->y != m_monitor.y || now->width != m_monitor.width ||
        now->height != m_monitor.height)
        place(*now);
}

void OutputFollower::place(const MonitorArea& now) {
    const bool resized = now.width != m_monitor.width || now.height != m_monitor.height;
    m_monitor = now;
    m_light.setAreaPlacement(placement());
    if (m_sizeFromMonitor && resized) {
        m_light.enterScreenSize(now.width, now.height);
    } else {
        m_light.pressSet();
    }
}

}  // namespace monitor
