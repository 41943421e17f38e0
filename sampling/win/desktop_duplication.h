#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "sampling/grid_cache.h"
#include "sampling/screen_capture.h"

namespace monitor::win {

/// The desktop's picture as a duplication of every monitor hands it out: frames that the
/// compositor gives, held in memory where the CPU reads them.
class DesktopDuplication {
public:
    /// Why a step failed: the call, and what it returned.
    struct Failure {
        std::string step;  // "DuplicateOutput", "AcquireNextFrame", ...
        HRESULT code = S_OK;
    };

    virtual ~DesktopDuplication() = default;
    /// Starts duplicating every monitor; false with failure() set when any cannot be.
    virtual bool open() = 0;
    /// Brings the latest frame of every monitor into memory (a monitor with no new frame
    /// keeps the last one); false with failure() set when the duplication broke, as it does
    /// with DXGI_ERROR_ACCESS_LOST on a desktop switch, the secure desktop or a mode change.
    virtual bool update() = 0;
    /// The rectangle of the virtual screen that the monitors cover together.
    virtual ScreenRect bounds() const = 0;
    /// Fills the cache's points from the frames in memory; points of no frame stay failed.
    virtual void fill(GridCache& cache) const = 0;
    /// The pixel (x, y) of the frames in memory, or kReadFailed off every monitor.
    virtual PixelColour pixel(int32_t x, int32_t y) const = 0;
    virtual const Failure& failure() const = 0;
};

/// The real one, through DXGI Desktop Duplication (IDXGIOutput1::DuplicateOutput) on a
/// Direct3D 11 device per adapter.
std::unique_ptr<DesktopDuplication> makeDxgiDuplication();

}  // namespace monitor::win
