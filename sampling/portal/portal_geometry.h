#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sampling/screen_geometry.h"

namespace monitor {

/// The one monitor the desktop's share dialog chose, of the size its stream's format gives;
/// the stream's top left corner is the monitor's. Its name and place on the desktop are not
/// told, and before the first stream nothing is known.
class PortalGeometry final : public ScreenGeometry {
public:
    std::optional<ScreenLayout> layout() override { return m_layout; }
    std::string errorString() const override { return {}; }
    void watch(Changed changed, Lost lost) override;

    /// The stream's size, as PortalScreenCapture::setStreamSizeHandler tells it.
    void tellSize(int32_t width, int32_t height);

private:
    std::optional<ScreenLayout> m_layout;
    Changed m_changed;
};

}  // namespace monitor
