#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>
#include <optional>

#include "sampling/scan_areas.h"
#include "sampling/screen_layout.h"
#include "sampling/x11/x11_outputs.h"

namespace monitor {

class LightControl;

/// Keeps the scan areas on the monitor the light sits behind: when the server says that the
/// monitors changed, the monitor is looked up again and "Set" runs with its new position (and
/// its new size, when the size comes from it). While it is gone the areas lie off the screen,
/// so AUTO reads fail and give black.
class OutputFollower final : public QObject {
    Q_OBJECT
public:
    /// Follows monitor, found in the layout outputs reported, for light. With sizeFromMonitor
    /// the monitor's size is typed into the size boxes whenever it changes.
    OutputFollower(std::unique_ptr<X11Outputs> outputs, MonitorArea monitor, bool sizeFromMonitor,
                   LightControl& light);

    /// Where the rectangles go for the monitor as last seen.
    AreaPlacement placement() const;

private:
    void onReadable();
    void follow(const ScreenLayout& layout);
    void place(const MonitorArea& now);

    std::unique_ptr<X11Outputs> m_outputs;
    MonitorArea m_monitor;
    bool m_sizeFromMonitor;
    bool m_gone = false;
    LightControl& m_light;
    QSocketNotifier m_notifier;
};

}  // namespace monitor
