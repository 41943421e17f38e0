#pragma once

#include "app/form1_controls.h"
#include "engine/ports.h"

namespace monitor {

/// The panel values, read from the window's controls at the moment of use.
class WidgetPanel final : public Panel {
public:
    explicit WidgetPanel(const Form1Controls& controls) : m_controls(controls) {}

    int16_t slR(int zone) const override;
    int16_t slG(int zone) const override;
    int16_t slB(int zone) const override;
    int16_t slider1() const override;
    /// 0 clear, 1 ticked, 2 greyed.
    int16_t chkMark() const override;

private:
    const Form1Controls& m_controls;
};

}  // namespace monitor
