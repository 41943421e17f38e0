#pragma once

#include <memory>
#include <optional>
#include <string>

#include "sampling/screen_geometry.h"

class QSocketNotifier;

namespace monitor {

class X11Outputs;

/// The monitors of an X screen, told by RandR on a connection of their own; that connection
/// is opened at the first look, so a program that never asks opens none.
class X11Geometry final : public ScreenGeometry {
public:
    /// display empty: $DISPLAY.
    explicit X11Geometry(std::string display = {});
    ~X11Geometry() override;
    X11Geometry(const X11Geometry&) = delete;
    X11Geometry& operator=(const X11Geometry&) = delete;

    std::optional<ScreenLayout> layout() override;
    std::string errorString() const override;
    /// Needs the application's event loop: the connection's descriptor is watched on it.
    void watch(Changed changed, Lost lost) override;

private:
    X11Outputs& outputs();
    void onReadable();

    std::string m_display;
    std::unique_ptr<X11Outputs> m_outputs;
    std::unique_ptr<QSocketNotifier> m_notifier;
    Changed m_changed;
    Lost m_lost;
};

}  // namespace monitor
