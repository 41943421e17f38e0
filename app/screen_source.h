#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <string>

#include "app/command_line.h"
#include "sampling/reading_demand.h"
#include "sampling/screen_capture.h"
#include "sampling/screen_geometry.h"

namespace monitor {

/// One screen source: what tells where its monitors are, and what reads its pixels.
class ScreenSource {
public:
    virtual ~ScreenSource() = default;
    /// May be looked at before the application object exists, so that the options are
    /// checked before the window system is reached.
    virtual ScreenGeometry& geometry() = 0;
    /// Made at the first call, which needs the application object (a source may reach the
    /// session bus as it is made); not yet acquired.
    virtual ScreenCapture& capture() = 0;
    /// Options this source leaves aside, each a sentence to say.
    virtual QStringList warnings() const { return {}; }
    /// What to tell whether AUTO reads the capture, for a source that rests while nothing
    /// does; nothing for one that costs nothing between reads. After capture().
    virtual ReadingDemand* readingDemand() { return nullptr; }
};

/// What the program asks of the source it makes.
struct ScreenSourceOptions {
    QString output;  // --output: the monitor the light sits behind, empty if none
    int frameRate = kDefaultFrameRate;  // --frame-rate: the most frames a second of a stream
    bool asked = false;  // named with --capture rather than taken by auto: a fallback is said
    // The X display the window opens on, as Qt chooses it: -display, else (empty) DISPLAY.
    std::string x11Display;
};

}  // namespace monitor
