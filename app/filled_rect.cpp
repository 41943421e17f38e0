#include "app/filled_rect.h"

#include <QPainter>

namespace monitor {

QColor colourFromBgr(uint32_t bbggrr) {
    return QColor(static_cast<int>(bbggrr & 0xFFu), static_cast<int>((bbggrr >> 8) & 0xFFu),
                  static_cast<int>((bbggrr >> 16) & 0xFFu));
}

FilledRect::FilledRect(uint32_t fill, QWidget* parent) : QWidget(parent), m_fill(fill) {
    // Every pixel is painted each time, so nothing behind needs drawing first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void FilledRect::setFill(uint32_t fill) {
    if (fill == m_fill) return;
    m_fill = fill;
    update();
}

void FilledRect::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), colourFromBgr(m_fill));
}

}  // namespace monitor
