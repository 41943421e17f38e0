#include "tools/led-emulator/emulator_window.h"

#include <QCloseEvent>
#include <QPainter>
#include <QPainterPath>
#include <chrono>

namespace monitor::emulator {

namespace {

constexpr std::chrono::milliseconds kRateRefresh{250};
constexpr int kStrip = 14;  // strip thickness
constexpr int kGap = 6;     // between a strip and the bezel
constexpr int kTextHeight = 22;
const QColor kBackground(0x20, 0x22, 0x26);
const QColor kBezel(0x0d, 0x0d, 0x0f);
const QColor kScreen(0x30, 0x34, 0x3a);
const QColor kUnlit(0x44, 0x47, 0x4d);
const QColor kText(0xdd, 0xdd, 0xdd);
const char* const kZoneNames[kZoneCount] = {"left", "top", "right"};

QColor stripColour(const std::optional<Rgb>& c) {
    return c ? QColor(c->red, c->green, c->blue) : kUnlit;
}

QString zoneText(const FrameDecoder& decoder, int zone, FrameDecoder::Clock::time_point now) {
    const std::optional<Rgb> c = decoder.colour(zone);
    const QString colour =
        c ? QStringLiteral("%1 %2 %3").arg(c->red).arg(c->green).arg(c->blue) : QStringLiteral("-");
    return QStringLiteral("%1: %2  ·  %3 fps")
        .arg(QString::fromLatin1(kZoneNames[zone]), colour)
        .arg(decoder.framesPerSecond(zone, now));
}

// A soft glow on the wall behind a lit strip.
void paintGlow(QPainter& p, const QRect& strip, const QColor& colour, Qt::Edge edge) {
    const int reach = 3 * kStrip;
    QRect area = strip;
    QPointF from;
    QPointF to;
    switch (edge) {
        case Qt::LeftEdge:
            area.setLeft(strip.left() - reach);
            from = QPointF(strip.left(), 0);
            to = QPointF(area.left(), 0);
            break;
        case Qt::TopEdge:
            area.setTop(strip.top() - reach);
            from = QPointF(0, strip.top());
            to = QPointF(0, area.top());
            break;
        default:
            area.setRight(strip.right() + reach);
            from = QPointF(strip.right(), 0);
            to = QPointF(area.right(), 0);
            break;
    }
    QLinearGradient gradient(from, to);
    QColor inner = colour;
    inner.setAlpha(150);
    QColor outer = colour;
    outer.setAlpha(0);
    gradient.setColorAt(0, inner);
    gradient.setColorAt(1, outer);
    p.fillRect(area, gradient);
}

}  // namespace

EmulatorWindow::EmulatorWindow(const PtyReader& reader, bool quiet, QWidget* parent)
    : QWidget(parent), m_reader(reader), m_quiet(quiet) {
    setWindowTitle(QStringLiteral("LED emulator – %1").arg(reader.slavePath()));
    setMinimumSize(600, 440);
    resize(640, 500);
    connect(&reader, &PtyReader::framesDecoded, this, qOverload<>(&QWidget::update));
    connect(&reader, &PtyReader::peerConnected, this, qOverload<>(&QWidget::update));
    connect(&m_rateTimer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    m_rateTimer.start(kRateRefresh);
}

void EmulatorWindow::paintEvent(QPaintEvent*) {
    const FrameDecoder& decoder = m_reader.decoder();
    const auto now = FrameDecoder::Clock::now();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), kBackground);

    // Room for the strips and glow around the monitor and for the text below it.
    const int margin = 5 * kStrip;
    const int textArea = 4 * kTextHeight;
    const int standHeight = 40;
    const QRect room(margin, margin, width() - 2 * margin,
                     height() - margin - textArea - standHeight);
    int bezelWidth = room.width();
    int bezelHeight = bezelWidth * 10 / 16;
    if (bezelHeight > room.height()) {
        bezelHeight = room.height();
        bezelWidth = bezelHeight * 16 / 10;
    }
    const QRect bezel(room.left() + (room.width() - bezelWidth) / 2, room.top(), bezelWidth,
                      bezelHeight);

    const QRect left(bezel.left() - kGap - kStrip, bezel.top() + kStrip, kStrip,
                     bezel.height() - 2 * kStrip);
    const QRect top(bezel.left() + kStrip, bezel.top() - kGap - kStrip, bezel.width() - 2 * kStrip,
                    kStrip);
    const QRect right(bezel.right() + 1 + kGap, bezel.top() + kStrip, kStrip,
                      bezel.height() - 2 * kStrip);
    const QRect strips[kZoneCount] = {left, top, right};
    const Qt::Edge edges[kZoneCount] = {Qt::LeftEdge, Qt::TopEdge, Qt::RightEdge};
    for (int zone = 0; zone < kZoneCount; ++zone) {
        const std::optional<Rgb> c = decoder.colour(zone);
        if (c) paintGlow(p, strips[zone], stripColour(c), edges[zone]);
    }
    for (int zone = 0; zone < kZoneCount; ++zone) {
        p.setPen(Qt::NoPen);
        p.setBrush(stripColour(decoder.colour(zone)));
        p.drawRoundedRect(strips[zone], 4, 4);
    }

    // Stand, bezel and screen.
    p.setPen(Qt::NoPen);
    p.setBrush(kBezel);
    const int neck = bezel.width() / 10;
    p.drawRect(bezel.center().x() - neck / 2, bezel.bottom(), neck, standHeight - 8);
    p.drawRoundedRect(bezel.center().x() - 2 * neck, bezel.bottom() + standHeight - 10, 4 * neck, 8,
                      3, 3);
    p.setPen(QPen(QColor(0x60, 0x60, 0x66), 1));
    p.drawRoundedRect(bezel, 6, 6);
    p.setPen(Qt::NoPen);
    p.setBrush(kScreen);
    p.drawRect(bezel.adjusted(10, 10, -10, -10));

    // Values, rates and the state of the line.
    p.setPen(kText);
    QFont font = p.font();
    font.setPointSize(10);
    p.setFont(font);
    int y = bezel.bottom() + standHeight + 6;
    const int column = width() / kZoneCount;
    for (int zone = 0; zone < kZoneCount; ++zone) {
        p.drawText(QRect(zone * column, y, column, kTextHeight), Qt::AlignCenter,
                   zoneText(decoder, zone, now));
    }
    y += kTextHeight;
    p.drawText(QRect(0, y, width(), kTextHeight), Qt::AlignHCenter | Qt::AlignVCenter,
               QStringLiteral("malformed frames: %1 (%2 bytes skipped)")
                   .arg(decoder.malformed())
                   .arg(decoder.skippedBytes()));
    y += kTextHeight;
    p.setPen(QColor(0x99, 0x99, 0xa0));
    p.drawText(QRect(0, y, width(), kTextHeight), Qt::AlignHCenter | Qt::AlignVCenter, stateText());
}

QString EmulatorWindow::stateText() const {
    if (m_reader.isFinished()) return QStringLiteral("Monitor has disconnected");
    if (m_reader.isPeerOpen() && m_reader.decoder().framesTotal() == 0) {
        return QStringLiteral("connected, no frames yet");  // as Monitor in OFF at its start
    }
    if (m_reader.isPeerOpen()) return QStringLiteral("connected on %1").arg(m_reader.slavePath());
    if (m_quiet) return QStringLiteral("waiting for Monitor");
    return QStringLiteral("waiting for Monitor: monitor --port %1").arg(m_reader.slavePath());
}

void EmulatorWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    emit closed();
}

}  // namespace monitor::emulator
