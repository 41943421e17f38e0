#pragma once

#include <QObject>
#include <QTimer>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>

#include "engine/controller_record.h"

namespace monitor {

/// One colour per zone, red, green, blue, each 0..255.
using ZoneColours = std::array<std::array<int16_t, 3>, kZones>;

/// How long each strip is lit when the strips are identified.
inline constexpr std::chrono::milliseconds kIdentifyStep{1000};

/// "Identify strips": the left strip red, then the top green, then the right blue, each
/// alone for a step, the others black; then the light goes back to its mode. Every step
/// sends three whole frames, zones 0, 1, 2, while the mode's ticks are held.
class StripIdentifier final : public QObject {
    Q_OBJECT
public:
    /// What it does to the light.
    struct Light {
        /// Held, the mode's ticks pause (one under way gives up); let go, the mode goes on,
        /// and OFF sends its black frames again.
        std::function<void(bool held)> hold;
        /// The three frames, one per zone in zone order.
        std::function<void(const ZoneColours& colours)> show;
    };

    explicit StripIdentifier(Light light, std::chrono::milliseconds step = kIdentifyStep,
                             QObject* parent = nullptr);
    ~StripIdentifier() override;

    /// Starts at the left strip; while it runs, a second start changes nothing.
    void start();
    /// Stops where it is and lets the light go back to its mode.
    void stop();
    bool running() const { return m_next > 0; }

    /// The colours of step 0 (left), 1 (top) and 2 (right).
    static ZoneColours colours(int step);

signals:
    void finished();

private:
    void onStep();

    Light m_light;
    QTimer m_timer;
    int m_next = 0;  // the step to show next; 0 while not running
};

}  // namespace monitor
