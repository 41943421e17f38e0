/*
 * Picks the monitor or screen size that the light's areas are laid out for, then keeps both in
 * step as the screen layout changes. The choice is made once from the options and the first known
 * layout, and its result seeds the follower. From then on each layout the geometry reports is
 * compared with the last one kept, and a difference is stored first and passed to the light
 * second, since the placement is read back from what is stored.
 */
#include "app/output_follower.h"

#include "app/failure_report.h"
#include "app/light_control.h"
#include "app/platform_words.h"

namespace monitor {

AreaTarget chooseAreaTarget(ScreenGeometry& geometry, const QString& output, bool screenAuto) {
    AreaTarget target;
    if (output.isEmpty() && !screenAuto) return target;
    const std::optional<ScreenLayout> layout = geometry.layout();
    if (!layout) {
        // No layout and an empty error string means not known yet, which is no failure; only a
        // non-empty one ends the start, with status 1.
        const std::string why = geometry.errorString();
        if (!why.empty()) {
            target.error = QString::fromStdString(why);
            target.status = 1;
            return target;
        }
        // Not known until the source runs: its size is typed then, and no monitor is named.
        target.sizeLater = screenAuto;
        return target;
    }
    const std::string name = output.toStdString();
    const std::optional<MonitorArea> area = autoScreenArea(*layout, name);
    if (!area) {
        target.error = QStringLiteral("unknown monitor '%1' (%2 reports: %3)")
                           .arg(output, QLatin1String(platformWords().monitorsReporter),
                                QString::fromStdString(monitorNames(*layout)));
        // The same status main returns for a command line it cannot parse.
        target.status = 2;
        return target;
    }
    // The size typed for --screen auto is that of one monitor: the areas go where it is, or
    // they would lie across the edge between it and the next. The whole screen (no monitors
    // reported) starts at the top left and has nothing to follow.
    if (!area->name.empty()) target.monitor = area;
    if (screenAuto) target.autoSize = QSize(area->width, area->height);
    return target;
}

// Whether a monitor is followed by name is fixed here, because followSize later fills m_monitor
// too, with an empty name.
OutputFollower::OutputFollower(ScreenGeometry& geometry, std::optional<MonitorArea> monitor,
                               bool sizeFromMonitor, LightControl& light)
    : m_geometry(geometry),
      m_monitor(std::move(monitor)),
      m_named(m_monitor.has_value()),
      m_sizeFromMonitor(sizeFromMonitor),
      m_light(light) {
    m_geometry.watch([this](const ScreenLayout& now) { follow(now); },
                     [this](const std::string& reason) { lost(reason); });
    // A size told before the watch began is followed from here.
    if (!m_named)
        if (const std::optional<ScreenLayout> now = m_geometry.layout()) followSize(*now);
}

OutputFollower::~OutputFollower() {
    // Both callbacks hold this, so empty ones replace them before the members go.
    m_geometry.watch({}, {});
}

AreaPlacement OutputFollower::placement() const {
    if (m_gone) return {0, 0, true};
    if (!m_monitor) return {};
    return {m_monitor->x, m_monitor->y, false};
}

void OutputFollower::lost(const std::string& reason) {
    if (m_named) {
        reportWarning(
            QStringLiteral("%1; monitor %2 is no longer followed")
                .arg(QString::fromStdString(reason), QString::fromStdString(m_monitor->name)));
    } else {
        reportWarning(QStringLiteral("%1; the screen's size is no longer followed")
                          .arg(QString::fromStdString(reason)));
    }
}

void OutputFollower::follow(const ScreenLayout& layout) {
    if (!m_named) {
        followSize(layout);
        return;
    }
    const std::optional<MonitorArea> now = findMonitor(layout, m_monitor->name);
    if (!now) {
        // Further layouts without the monitor neither warn nor set again.
        if (m_gone) return;
        m_gone = true;
        reportWarning(QStringLiteral("monitor %1 is gone; AUTO reads black until it returns")
                          .arg(QString::fromStdString(m_monitor->name)));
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
        // Placed even when nothing moved, as the light still holds the placement that reads black.
        place(*now);
        return;
    }
    if (now->x != m_monitor->x || now->y != m_monitor->y || now->width != m_monitor->width ||
        now->height != m_monitor->height)
        place(*now);
}

void OutputFollower::followSize(const ScreenLayout& layout) {
    const MonitorArea now{{}, 0, 0, layout.width, layout.height, false};
    // With 2560x1440 kept, another layout of 2560x1440 stops here; the first always passes, as
    // m_monitor is still empty.
    if (m_monitor && now.width == m_monitor->width && now.height == m_monitor->height) return;
    m_monitor = now;
    if (m_sizeFromMonitor) m_light.enterScreenSize(now.width, now.height);
}

void OutputFollower::place(const MonitorArea& now) {
    // Compared before m_monitor is overwritten. A 1920x1080 monitor moved from 0,0 to 2560,0 is
    // not resized, so its new place is only set; at 2560x1440 its size is entered instead, unless
    // the size was typed.
    const bool resized = now.width != m_monitor->width || now.height != m_monitor->height;
    m_monitor = now;
    m_light.setAreaPlacement(placement());
    if (m_sizeFromMonitor && resized) {
        m_light.enterScreenSize(now.width, now.height);
    } else {
        m_light.pressSet();
    }
}

}  // namespace monitor
