#pragma once

#include <QWidget>
#include <cstdint>

namespace monitor {

/// A borderless rectangle filled with one colour, which can be changed at any time.
class FilledRect final : public QWidget {
    Q_OBJECT
public:
    explicit FilledRect(uint32_t fill, QWidget* parent = nullptr);

    /// Colour 0x00BBGGRR, red in the low byte; the rectangle shows it from then on.
    void setFill(uint32_t fill);
    uint32_t fill() const { return m_fill; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    uint32_t m_fill = 0;
};

/// The QColor of a 0x00BBGGRR value.
QColor colourFromBgr(uint32_t bbggrr);

}  // namespace monitor
