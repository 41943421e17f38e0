#pragma once

#include <QSize>
#include <QString>
#include <optional>

#include "engine/scan_areas.h"
#include "sampling/screen_geometry.h"
#include "sampling/screen_layout.h"

namespace monitor {

class LightControl;

/// What the scan areas follow on the screen, as the options and the source's first look say.
struct AreaTarget {
    /// A monitor the source names: the areas go where it is, and follow it by its name.
    std::optional<MonitorArea> monitor;
    /// The size typed for --screen auto, when it is known at the start.
    std::optional<QSize> autoSize;
    /// --screen auto on a source that tells its size only once it runs (a stream).
    bool sizeLater = false;
    QString error;   // the source cannot be used as the options ask
    int status = 0;  // the exit status when error is set
};

/// The target for output (--output, empty when not given) and screenAuto (--screen auto);
/// geometry is looked at only when one of them is given.
AreaTarget chooseAreaTarget(ScreenGeometry& geometry, const QString& output, bool screenAuto);

/// Keeps the scan areas on the monitor the light sits behind: when the source says that the
/// monitors changed, the monitor is looked up again and "Set" runs with its new position (and
/// its new size, when the size comes from it). While it is gone the areas lie off the screen,
/// so AUTO reads fail and give black. Without a monitor it follows the size of the screen
/// alone, as the source tells it.
class OutputFollower final {
public:
    /// Follows monitor on geometry for light, or the screen's size without one. With
    /// sizeFromMonitor the size is typed into the size boxes whenever it changes.
    OutputFollower(ScreenGeometry& geometry, std::optional<MonitorArea> monitor,
                   bool sizeFromMonitor, LightControl& light);
    ~OutputFollower();
    OutputFollower(const OutputFollower&) = delete;
    OutputFollower& operator=(const OutputFollower&) = delete;

    /// Where the rectangles go for the monitor as last seen.
    AreaPlacement placement() const;

private:
    void follow(const ScreenLayout& layout);
    void followSize(const ScreenLayout& layout);
    void place(const MonitorArea& now);
    void lost(const std::string& reason);

    ScreenGeometry& m_geometry;
    std::optional<MonitorArea> m_monitor;  // as last seen; nothing before the screen is known
    bool m_named;
    bool m_sizeFromMonitor;
    bool m_gone = false;
    LightControl& m_light;
};

}  // namespace monitor
