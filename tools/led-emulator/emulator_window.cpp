#include "tools/led-emulator/emulator_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QPainterPath>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <algorithm>
#include <chrono>
#include <vector>

namespace monitor::emulator {

namespace {

constexpr std::chrono::milliseconds kRateRefresh{250};
constexpr int kStrip = 14;  // strip thickness
constexpr int kGap = 6;     // between a strip and the bezel
constexpr int kTextHeight = 22;
constexpr int kButtonHeight = 30;
constexpr int kStandHeight = 40;
// Room around the bezel for the strips and their glow.
constexpr int kMargin = 5 * kStrip;
// Below this height the text stands beside the drawn monitor, not under it.
constexpr int kWideBelowHeight = 400;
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
    // 42 pixels, which together with the strip (14) and the gap (6) makes 62 and so fits into the
    // 70 of kMargin.
    const int reach = 3 * kStrip;
    QRect area = strip;
    QPointF from;
    QPointF to;
    switch (edge) {
        case Qt::LeftEdge:
            // The area is stretched, not moved, so it still includes the strip. The gradient
            // starts at the strip's outer edge and keeps its inner colour across the strip itself.
            area.setLeft(strip.left() - reach);
            from = QPointF(strip.left(), 0);
            to = QPointF(area.left(), 0);
            break;
        case Qt::TopEdge:
            area.setTop(strip.top() - reach);
            from = QPointF(0, strip.top());
            to = QPointF(0, area.top());
            break;
        // This is the right edge: paintEvent() passes left, top and right only.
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
    // The same colour at alpha 0, so that the glow fades out without a change of hue.
    outer.setAlpha(0);
    gradient.setColorAt(0, inner);
    gradient.setColorAt(1, outer);
    p.fillRect(area, gradient);
}

// Where each part of the window goes. Tall: the monitor on top, the text below it, the zones
// side by side. Wide (a short window, as under Monitor's): the text to the right of the
// monitor, a zone a line.
struct Layout {
    QRect bezel;
    std::vector<QRect> zoneLines;  // left, top, right
    QRect malformedLine;
    QRect stateLine;
    QRect button;
    QRect noteLine;
    Qt::Alignment align;
};

// The button's row and the note's are there only while they show.
Layout layoutFor(const QSize& size, bool buttonRow, bool noteRow) {
    Layout l;
    const int w = size.width();
    const int h = size.height();
    if (h >= kWideBelowHeight) {
        // Always room for the button and the note, and a little below them.
        const int textArea = 3 * kTextHeight + kButtonHeight + kTextHeight + 8;
        // At 640x500 textArea is 126 and the room is 500x264. A width of 500 would need a height
        // of 312, so the height limits: the bezel becomes 422x264, with its left edge at 109.
        const QRect room(kMargin, kMargin, w - 2 * kMargin, h - kMargin - textArea - kStandHeight);
        int bezelWidth = room.width();
        int bezelHeight = bezelWidth * 10 / 16;
        if (bezelHeight > room.height()) {
            bezelHeight = room.height();
            bezelWidth = bezelHeight * 16 / 10;
        }
        l.bezel = QRect(room.left() + (room.width() - bezelWidth) / 2, room.top(), bezelWidth,
                        bezelHeight);
        int y = l.bezel.bottom() + kStandHeight + 6;
        const int column = w / kZoneCount;
        for (int zone = 0; zone < kZoneCount; ++zone)
            l.zoneLines.emplace_back(zone * column, y, column, kTextHeight);
        y += kTextHeight;
        l.malformedLine = QRect(0, y, w, kTextHeight);
        y += kTextHeight;
        l.stateLine = QRect(0, y, w, kTextHeight);
        y += kTextHeight;
        l.button = QRect(0, y + 2, w, kButtonHeight - 4);
        // Without the button the note moves up into its row. The bezel keeps its size either way,
        // because textArea counts both rows whether they show or not; noteRow has no effect in
        // this branch.
        if (buttonRow) y += kButtonHeight;
        l.noteLine = QRect(0, y, w, kTextHeight);
        l.align = Qt::AlignHCenter | Qt::AlignVCenter;
        return l;
    }
    // The glow above the top strip is cut short: height is what this layout lacks.
    const int top = kStrip + kGap + 16;
    int bezelHeight = std::max(1, h - top - kStandHeight - 6);
    int bezelWidth = bezelHeight * 16 / 10;
    // Keeps the text from starting beyond the middle of the window. At 480x180 the height alone
    // would allow a bezel of 156x98, but widest is 100, so it becomes 100x62 and the text starts
    // at 70 + 100 + 70 = 240.
    const int widest = std::max(16, w / 2 - 2 * kMargin);
    if (bezelWidth > widest) {
        bezelWidth = widest;
        bezelHeight = bezelWidth * 10 / 16;
    }
    l.bezel = QRect(kMargin, top, bezelWidth, bezelHeight);
    const int left = l.bezel.right() + 1 + kMargin;
    const int textWidth = std::max(1, w - left - 8);
    // Five lines are always there: three zones, the malformed count and the state. Here the
    // optional rows do count, so the whole block shifts up when one appears: at a height of 180 it
    // starts at 35 with neither row and at 9 with both.
    const int textHeight =
        5 * kTextHeight + (buttonRow ? kButtonHeight : 0) + (noteRow ? kTextHeight : 0);
    int y = std::max(4, (h - textHeight) / 2);
    for (int zone = 0; zone < kZoneCount; ++zone) {
        l.zoneLines.emplace_back(left, y, textWidth, kTextHeight);
        y += kTextHeight;
    }
    l.malformedLine = QRect(left, y, textWidth, kTextHeight);
    y += kTextHeight;
    l.stateLine = QRect(left, y, textWidth, kTextHeight);
    y += kTextHeight;
    l.button = QRect(left, y + 2, textWidth, kButtonHeight - 4);
    if (buttonRow) y += kButtonHeight;
    l.noteLine = QRect(left, y, textWidth, kTextHeight);
    l.align = Qt::AlignLeft | Qt::AlignVCenter;
    return l;
}

}  // namespace

QString findMonitorProgram() {
    const QFileInfo beside(
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("monitor")));
    if (beside.isFile() && beside.isExecutable()) return beside.absoluteFilePath();
#if defined(MONITOR_BUILD_TREE_PROGRAM) && defined(MONITOR_BUILD_TREE_EMULATOR_DIR)
    // Run from a source build, the emulator stands in tools/ and Monitor in app/: the one
    // built beside it, not an older one on PATH.
    if (QDir(QCoreApplication::applicationDirPath()) ==
        QDir(QStringLiteral(MONITOR_BUILD_TREE_EMULATOR_DIR))) {
        const QFileInfo built(QStringLiteral(MONITOR_BUILD_TREE_PROGRAM));
        if (built.isFile() && built.isExecutable()) return built.absoluteFilePath();
    }
#endif
    return QStandardPaths::findExecutable(QStringLiteral("monitor"));
}

// The reader is kept by reference and has to outlive the window.
EmulatorWindow::EmulatorWindow(const PtyReader& reader, bool quiet, QWidget* parent)
    : QWidget(parent), m_reader(reader), m_quiet(quiet), m_monitorProgram(findMonitorProgram()) {
    setWindowTitle(QStringLiteral("LED emulator – %1").arg(reader.slavePath()));
    setMinimumSize(480, 180);
    resize(640, 500);
    m_startButton =
        new QPushButton(QStringLiteral("Start Monitor on %1").arg(reader.slavePath()), this);
    m_startButton->setObjectName(QStringLiteral("startMonitor"));
    connect(m_startButton, &QPushButton::clicked, this, &EmulatorWindow::startMonitor);
    // update() only schedules a repaint and merges requests, so a burst of frames does not cost
    // one painting each. qOverload<>() picks the overload without arguments.
    connect(&reader, &PtyReader::framesDecoded, this, qOverload<>(&QWidget::update));
    connect(&reader, &PtyReader::peerConnected, this, &EmulatorWindow::updateButton);
    connect(&reader, &PtyReader::peerClosed, this, &EmulatorWindow::updateButton);
    connect(&reader, &PtyReader::failed, this, &EmulatorWindow::updateButton);
    connect(&m_rateTimer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    m_rateTimer.start(kRateRefresh);
    updateButton();
}

void EmulatorWindow::updateButton() {
    // Only while nobody holds the line: Monitor may as well have been started by hand.
    m_startButton->setVisible(!m_quiet && !m_started && !m_reader.hasPeer() &&
                              !m_reader.isFinished());
    placeButton();
}

void EmulatorWindow::startMonitor() {
    if (m_monitorProgram.isEmpty()) {
        m_note = QStringLiteral(
            "Monitor cannot be found: no monitor next to led-emulator"
            " nor on PATH");
        placeButton();
        return;
    }
    // No shell in between: the path goes to Monitor as one argument, whatever it holds. The
    // scan areas fit the screen, as from the desktop's menu.
    const QStringList arguments{QStringLiteral("--port"), m_reader.slavePath(),
                                QStringLiteral("--screen"), QStringLiteral("auto")};
    QProcess process;
    process.setProgram(m_monitorProgram);
    process.setArguments(arguments);
    // This line is a light of its own: a Monitor running for another port is left alone, and
    // this one is reached on the session bus as any other.
    qint64 pid = 0;
    if (!process.startDetached(&pid)) {
        m_note = QStringLiteral("cannot start %1: %2").arg(m_monitorProgram, process.errorString());
        placeButton();
        return;
    }
    m_started = true;
    m_monitorPid = pid;
    m_note = QStringLiteral("Monitor started: restore its window from the task bar");
    updateButton();
}

void EmulatorWindow::placeButton() {
    // isHidden() tells whether the button itself was hidden. isVisible() would also be false while
    // the window is not yet shown, as during the constructor's call.
    const Layout layout = layoutFor(size(), !m_startButton->isHidden(), !m_note.isEmpty());
    QRect button = layout.button;
    button.setWidth(std::min(button.width(), m_startButton->sizeHint().width() + 24));
    // Narrowing the rectangle kept its left edge, so the tall layout has to centre it again; in
    // the wide one it stays in line with the text.
    if (layout.align & Qt::AlignHCenter) button.moveCenter(layout.button.center());
    m_startButton->setGeometry(button);
    // The text and the drawn monitor are painted, not widgets, so they need a repaint of their own
    // when the layout shifts.
    update();
}

void EmulatorWindow::resizeEvent(QResizeEvent* event) {
    placeButton();
    QWidget::resizeEvent(event);
}

void EmulatorWindow::paintEvent(QPaintEvent*) {
    const FrameDecoder& decoder = m_reader.decoder();
    // One time for the whole painting, so that the three rates cover the same second.
    const auto now = FrameDecoder::Clock::now();
    const Layout layout = layoutFor(size(), !m_startButton->isHidden(), !m_note.isEmpty());
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), kBackground);

    const QRect& bezel = layout.bezel;
    // The side strips stop kStrip short of the bezel's corners, as the top one does.
    // QRect::right() is the last column inside the rectangle, hence the + 1 for the right strip:
    // with a bezel from 109 to 530 the strips take 89 to 102 and 537 to 550, each six pixels away.
    const QRect left(bezel.left() - kGap - kStrip, bezel.top() + kStrip, kStrip,
                     bezel.height() - 2 * kStrip);
    const QRect top(bezel.left() + kStrip, bezel.top() - kGap - kStrip, bezel.width() - 2 * kStrip,
                    kStrip);
    const QRect right(bezel.right() + 1 + kGap, bezel.top() + kStrip, kStrip,
                      bezel.height() - 2 * kStrip);
    const QRect strips[kZoneCount] = {left, top, right};
    const Qt::Edge edges[kZoneCount] = {Qt::LeftEdge, Qt::TopEdge, Qt::RightEdge};
    // The glows come first because each one's area includes its strip, which the next loop paints
    // over it. A zone without a frame so far gets no glow.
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
    // The neck goes 32 pixels down and the foot covers 30 to 38, so they overlap and stay within
    // kStandHeight. The bezel is drawn afterwards and covers the join.
    p.drawRect(bezel.center().x() - neck / 2, bezel.bottom(), neck, kStandHeight - 8);
    p.drawRoundedRect(bezel.center().x() - 2 * neck, bezel.bottom() + kStandHeight - 10, 4 * neck,
                      8, 3, 3);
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
    for (int zone = 0; zone < kZoneCount; ++zone) {
        p.drawText(layout.zoneLines[static_cast<size_t>(zone)], layout.align,
                   zoneText(decoder, zone, now));
    }
    p.drawText(layout.malformedLine, layout.align,
               QStringLiteral("malformed frames: %1 (%2 bytes skipped)")
                   .arg(decoder.malformed())
                   .arg(decoder.skippedBytes()));
    p.setPen(QColor(0x99, 0x99, 0xa0));
    p.drawText(layout.stateLine, layout.align, stateText());
    if (!m_note.isEmpty()) p.drawText(layout.noteLine, layout.align, m_note);
}

QString EmulatorWindow::stateText() const {
    // The first test that holds wins, so a finished line reads as disconnected whatever
    // isPeerOpen() says.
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
    // main() answers this signal by finishing the reader, printing the summary and leaving the
    // event loop.
    emit closed();
}

}  // namespace monitor::emulator
