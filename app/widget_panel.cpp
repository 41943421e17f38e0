#include "app/widget_panel.h"

#include <QCheckBox>
#include <QSlider>

namespace monitor {

namespace {

// The sliders keep their value within their range (0..255, 1..5), so it fits 16 bits.
int16_t valueOf(const QSlider* slider) { return static_cast<int16_t>(slider->value()); }

}  // namespace

int16_t WidgetPanel::slR(int zone) const { return valueOf(m_controls.slR[zone]); }
int16_t WidgetPanel::slG(int zone) const { return valueOf(m_controls.slG[zone]); }
int16_t WidgetPanel::slB(int zone) const { return valueOf(m_controls.slB[zone]); }
int16_t WidgetPanel::slider1() const { return valueOf(m_controls.Slider1); }

int16_t WidgetPanel::chkMark() const {
    // Qt::Unchecked, Qt::PartiallyChecked and Qt::Checked are 0, 1 and 2; the panel speaks
    // 0 clear, 1 ticked, 2 greyed.
    switch (m_controls.chkMark->checkState()) {
        case Qt::Checked: return 1;
        case Qt::PartiallyChecked: return 2;
        case Qt::Unchecked: break;
    }
    return 0;
}

}  // namespace monitor
