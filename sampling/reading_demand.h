#pragma once

namespace monitor {

/// Whether anything reads the screen now, told by whoever holds the mode: a source whose
/// stream costs the desktop work for every frame (a compositor drawing and sending it) rests
/// while nothing reads it, and goes on when AUTO reads again.
class ReadingDemand {
public:
    virtual ~ReadingDemand() = default;
    /// true: AUTO reads from its next tick on; false: nothing reads until told again.
    virtual void setReading(bool reading) = 0;
};

}  // namespace monitor
