// The window through its real widgets, on a private Xvfb, with the link on a real
// pseudo-terminal and the capture reading the same X server. The same executable then runs
// the window over an in-memory screen and a recording link (window_frames_test.cpp).

#include <sys/socket.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QSlider>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "app/failure_report.h"
#include "app/filled_rect.h"
#include "app/form1.h"
#include "app/tray_icon.h"
#include "app/widget_panel.h"
#include "link/serial_link.h"
#include "link/zone_frame.h"
#include "sampling/reading_demand.h"
#include "sampling/x11/x11_screen_capture.h"
#include "sampling/x11/xcb_ptr.h"
#include "tests/app/everyday_window_test.h"
#include "tests/app/record_areas.h"
#include "tests/app/tray_host.h"
#include "tests/app/window_frames_test.h"
#include "tests/support/authority_file.h"
#include "tests/support/frame_stream.h"
#include "tests/support/monitor_command.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/requirements.h"
#include "tests/support/x_connection.h"
#include "tests/support/xvfb_server.h"

using monitor::Form1;
using monitor::XcbPtr;
using monitor::test::FrameStream;
using monitor::test::hex;
using monitor::test::kBlackTick;
using monitor::test::kTickBytes;
using monitor::test::PseudoTerminal;
using monitor::test::TrayHost;
using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<uint8_t>;

std::string g_display;

Bytes frames(std::initializer_list<std::array<int, 4>> list) {
    Bytes out;
    for (const auto& f : list) {
        const monitor::ZoneFrame frame =
            monitor::makeZoneFrame(static_cast<int16_t>(f[0]), static_cast<int16_t>(f[1]),
                                   static_cast<int16_t>(f[2]), static_cast<int16_t>(f[3]));
        out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
}

QString hexOf(const Bytes& bytes) {
    return QString::fromStdString(hex(bytes));
}

/// The socket of this process connected to the server process pid, -1 if none.
int socketTo(pid_t pid) {
    for (int fd = 0; fd < 1024; ++fd) {
        ucred peer{};
        socklen_t size = sizeof peer;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.pid == pid)
            return fd;
    }
    return -1;
}

/// Paints the whole root window in one colour (0xRRGGBB at depth 24); the server keeps it,
/// since it runs with -noreset.
bool paintRoot(uint32_t rgb, const std::string& display = g_display) {
    const monitor::test::XConnection conn(display);
    if (!conn.ok()) return false;
    xcb_change_window_attributes(conn.get(), conn.root(), XCB_CW_BACK_PIXEL, &rgb);
    xcb_clear_area(conn.get(), 0, conn.root(), 0, 0, 0, 0);
    // A round trip, so the picture is in place before we go on.
    conn.sync();
    return true;
}

/// Black pixels on the screen outside the rectangle left out, as another client sees them;
/// -1 when the screen cannot be read.
int blackPixelsOutside(const QRect& leftOut, const std::string& display = g_display) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    int black = -1;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (xcb_connection_has_error(c) == 0 && screen->root_depth == 24) {
        const uint16_t width = screen->width_in_pixels;
        const uint16_t height = screen->height_in_pixels;
        XcbPtr<xcb_get_image_reply_t> image(xcb_get_image_reply(
            c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0, width, height, ~0u),
            nullptr));
        if (image && xcb_get_image_data_length(image.get()) >= width * height * 4) {
            const auto* pixels = reinterpret_cast<const uint32_t*>(xcb_get_image_data(image.get()));
            black = 0;
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    if ((pixels[y * width + x] & 0xFFFFFF) == 0 && !leftOut.contains(x, y)) ++black;
        }
    }
    xcb_disconnect(c);
    return black;
}

}  // namespace

/// Keeps what the window tells the source of whether AUTO reads it.
struct RecordingDemand final : monitor::ReadingDemand {
    std::vector<bool> told;
    void setReading(bool reading) override { told.push_back(reading); }
};

class WindowTest : public QObject {
    Q_OBJECT

private:
    monitor::ReadingDemand* m_demand = nullptr;  // given to the next openForm()
    PseudoTerminal* m_pty = nullptr;
    Form1* m_form = nullptr;
    std::unique_ptr<PseudoTerminal> m_ptyOwner;
    std::unique_ptr<monitor::SerialLink> m_link;
    std::unique_ptr<monitor::X11ScreenCapture> m_capture;
    std::unique_ptr<Form1> m_formOwner;

    /// A loaded window on a fresh pty, its capture reading captureDisplay. QVERIFY-style:
    /// check the result with QVERIFY.
    bool openForm(bool dialogs = false, bool offOnExit = false,
                  const std::string& captureDisplay = g_display,
                  std::chrono::milliseconds renewInterval = monitor::kRenewInterval,
                  std::chrono::microseconds yieldInterval = monitor::kYieldInterval) {
        m_formOwner.reset();
        m_capture.reset();
        m_link.reset();
        m_ptyOwner = std::make_unique<PseudoTerminal>();
        m_pty = m_ptyOwner.get();
        if (!m_pty->ok()) {
            qWarning("pty: %s", m_pty->error().c_str());
            return false;
        }
        m_link = std::make_unique<monitor::SerialLink>(QString::fromStdString(m_pty->slavePath()));
        m_capture = std::make_unique<monitor::X11ScreenCapture>(captureDisplay);
        Form1::Settings settings;
        settings.dialogs = dialogs;
        settings.portName = QString::fromStdString(m_pty->slavePath());
        settings.offOnExit = offOnExit;
        settings.renewInterval = renewInterval;
        settings.yieldInterval = yieldInterval;
        settings.readingDemand = m_demand;
        m_formOwner = std::make_unique<Form1>(settings, *m_capture, *m_link);
        m_form = m_formOwner.get();
        if (!m_form->load()) {
            qWarning("load: %s", qPrintable(m_form->loadError()));
            return false;
        }
        return true;
    }

    /// Restores the window and gives it the keyboard.
    bool restoreAndActivate() {
        m_form->showNormal();
        m_form->activateWindow();
        return QTest::qWaitForWindowActive(m_form);
    }

    template <typename T>
    T* control(const QString& name) {
        return m_form->findChild<T*>(name);
    }

    void click(const char* button) {
        QTest::mouseClick(control<QPushButton>(QLatin1String(button)), Qt::LeftButton);
    }

    /// Lets the timers run, then collects everything the window sent meanwhile.
    Bytes runFor(std::chrono::milliseconds wait) {
        QTest::qWait(static_cast<int>(wait.count()));
        return m_pty->readFor(50ms);
    }

    /// Whether a frame with some colour in it comes within 5 s.
    bool colourComes() {
        for (int i = 0; i < 50; ++i)
            if (!FrameStream(runFor(100ms)).allBlack()) return true;
        return false;
    }

private slots:
    void init() { QVERIFY(openForm()); }
    void cleanup() {
        m_formOwner.reset();
        m_capture.reset();
        m_link.reset();
        m_ptyOwner.reset();
        m_form = nullptr;
        m_pty = nullptr;
    }

    // The source hears at the load, and at every mode from a button or the tray alike,
    // whether AUTO reads it.
    void readingToldAtEveryMode() {
        RecordingDemand demand;
        m_demand = &demand;
        QVERIFY(openForm());
        m_demand = nullptr;
        QCOMPARE(demand.told, std::vector<bool>{false});
        click("cmdAuto");
        click("cmdON");
        click("cmdAuto");
        m_form->selectMode(monitor::kModeRnd);
        click("cmdOFF");
        QCOMPARE(demand.told, (std::vector<bool>{false, true, false, true, false, false}));
        m_formOwner.reset();  // before the demand goes
    }

    // A failure's dialog keeps each option with its value, and each path, on one line: as
    // plain text it would be broken at a hyphen ("--" / "port PATH"). What it holds is
    // escaped, not read as markup.
    void failureDialogKeepsEachOptionWhole() {
        QString shown;
        Qt::TextFormat format = Qt::AutoText;
        QTimer poll;
        connect(&poll, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                shown = box->text();
                format = box->textFormat();
                box->done(QMessageBox::Ok);
            }
        });
        poll.start(10);
        monitor::reportFailure(QStringLiteral("cannot open /dev/serial/by-id/usb-a-if00 <x>; "
                                              "choose the port with --port PATH, or --no-dialog"),
                               true);
        QCOMPARE(format, Qt::RichText);
        QCOMPARE(shown, QStringLiteral("cannot open <nobr>/dev/serial/by-id/usb-a-if00</nobr> "
                                       "&lt;x&gt;; choose the port with "
                                       "<nobr>--port PATH</nobr>, or <nobr>--no-dialog</nobr>"));
    }

    void controls_data() {
        QTest::addColumn<QString>("parentName");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("text");
        // Sliders: minimum, maximum, single step, page step, tick interval, value.
        QTest::addColumn<QList<int>>("range");
        QTest::addColumn<int>("fill");  // 0x00BBGGRR of a filled square, -1 for none

        const QList<int> none;
        const auto button = [&](const char* name, const char* text, QRect r) {
            QTest::newRow(name) << "Form1" << r << text << none << -1;
        };
        button("cmdON", "ON", {8, 88, 105, 25});
        button("cmdRND", "RND", {8, 112, 105, 25});
        button("cmdAuto", "AUTO", {8, 136, 105, 25});
        button("cmdOFF", "OFF", {8, 160, 105, 25});
        button("cmdSet", "Set", {48, 240, 73, 17});
        QTest::newRow("Slider1") << "Form1" << QRect(160, 88, 201, 33) << ""
                                 << QList<int>{1, 5, 1, 1, 1, 1} << -1;
        QTest::newRow("txtResX") << "Form1" << QRect(40, 216, 41, 19) << "1280" << none << -1;
        QTest::newRow("txtResY") << "Form1" << QRect(88, 216, 41, 19) << "1024" << none << -1;
        QTest::newRow("chkMark") << "Form1" << QRect(8, 272, 145, 17) << "Check1" << none << -1;
        QTest::newRow("txtFPS") << "Form1" << QRect(56, 32, 65, 25) << "Label1" << none << -1;
        QTest::newRow("col_U") << "Form1" << QRect(16, 8, 137, 17) << "" << none << -1;
        QTest::newRow("col_L") << "Form1" << QRect(0, 24, 17, 41) << "" << none << -1;
        QTest::newRow("col_R") << "Form1" << QRect(152, 24, 17, 41) << "" << none << -1;
        QTest::newRow("col_D") << "Form1" << QRect(16, 64, 137, 17) << "" << none << -1;
        const std::array<QPoint, 3> frames{QPoint(24, 312), QPoint(176, 176), QPoint(320, 312)};
        const QList<int> colour{0, 255, 1, 5, 10, 0};
        for (int z = 0; z < 3; ++z) {
            const QString frame = QStringLiteral("frmColor(%1)").arg(z);
            const auto row = [&](const char* name) {
                return QStringLiteral("%1(%2)").arg(QLatin1String(name)).arg(z).toUtf8();
            };
            QTest::newRow(frame.toUtf8())
                << "Form1" << QRect(frames[z], QSize(273, 121)) << " Select color " << none << -1;
            QTest::newRow(row("slR")) << frame << QRect(40, 16, 225, 33) << "" << colour << -1;
            QTest::newRow(row("slG")) << frame << QRect(40, 48, 225, 33) << "" << colour << -1;
            QTest::newRow(row("slB")) << frame << QRect(40, 80, 225, 33) << "" << colour << -1;
            QTest::newRow(row("Shape1")) << frame << QRect(8, 16, 25, 25) << "" << none << 0xFF;
            QTest::newRow(row("Shape2")) << frame << QRect(8, 48, 25, 25) << "" << none << 0xFF00;
            QTest::newRow(row("Shape3")) << frame << QRect(8, 80, 25, 25) << "" << none << 0xFF0000;
        }
    }

    void controls() {
        QFETCH(QString, parentName);
        QFETCH(QRect, geometry);
        QFETCH(QString, text);
        QFETCH(QList<int>, range);
        QFETCH(int, fill);

        QWidget* widget = control<QWidget>(QString::fromUtf8(QTest::currentDataTag()));
        QVERIFY(widget != nullptr);
        QCOMPARE(widget->parentWidget()->objectName(), parentName);
        QCOMPARE(widget->geometry(), geometry);
        if (auto* b = qobject_cast<QPushButton*>(widget)) QCOMPARE(b->text(), text);
        if (auto* e = qobject_cast<QLineEdit*>(widget)) {
            QCOMPARE(e->text(), text);
            QCOMPARE(e->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
        }
        if (auto* c = qobject_cast<QCheckBox*>(widget)) {
            QCOMPARE(c->text(), text);
            QCOMPARE(c->checkState(), Qt::Unchecked);
        }
        if (auto* g = qobject_cast<QGroupBox*>(widget)) QCOMPARE(g->title(), text);
        if (auto* l = qobject_cast<QLabel*>(widget)) {
            QCOMPARE(l->text(), text);
            QCOMPARE(l->alignment(), Qt::AlignCenter);
            QVERIFY(l->autoFillBackground());
            QCOMPARE(l->palette().color(QPalette::Window), QColor(0, 0, 0));
            QCOMPARE(l->palette().color(QPalette::WindowText), QColor(0, 255, 0));
            QVERIFY(l->font().bold());
            QCOMPARE(l->font().pointSizeF(), 13.5);
            QCOMPARE(l->font().families().value(0), QStringLiteral("MS Sans Serif"));
        }
        if (auto* s = qobject_cast<QSlider*>(widget)) {
            QCOMPARE(s->orientation(), Qt::Horizontal);
            const QList<int> actual{s->minimum(),  s->maximum(),      s->singleStep(),
                                    s->pageStep(), s->tickInterval(), s->value()};
            QCOMPARE(actual, range);
            QVERIFY(s->tickPosition() != QSlider::NoTicks);
        }
        if (fill >= 0) {
            auto* rect = qobject_cast<monitor::FilledRect*>(widget);
            QVERIFY(rect != nullptr);
            QCOMPARE(rect->fill(), static_cast<uint32_t>(fill));
        }
    }

    void startState() {
        // Right after the load, before any event has run.
        QCOMPARE(control<QLabel>("txtFPS")->text(), QStringLiteral("Label1"));
        QVERIFY(m_form->isVisible());
        QVERIFY(m_form->isMinimized());
        QCOMPARE(m_form->windowTitle(), QStringLiteral("Monitor"));
        QCOMPARE(m_form->size(), QSize(613, 467));
        QCOMPARE(m_form->minimumSize(), m_form->maximumSize());
        QVERIFY(!(m_form->windowFlags() & Qt::WindowMaximizeButtonHint));
        QCOMPARE(m_form->record().mode, monitor::kModeOff);
        QCOMPARE(m_form->record().areaX2[0], 140);  // the default rectangles are in place

        // OFF from the start: the tick runs and counts, yet nothing is sent.
        QCOMPARE(hexOf(runFor(250ms)), QString());
        QVERIFY(m_form->record().tickCount > 0);
        QTRY_VERIFY_WITH_TIMEOUT(control<QLabel>("txtFPS")->text() != QLatin1String("Label1"),
                                 5000);
        const QString rate = control<QLabel>("txtFPS")->text();
        QVERIFY2(QRegularExpression(QStringLiteral("^[0-9]+$")).match(rate).hasMatch(),
                 qPrintable(rate));
        QCOMPARE(rate.toInt() % 2, 0);

        // Restored, the whole window, its frame included, is shown centred on the screen.
        QVERIFY(restoreAndActivate());
        const QPoint centre = m_form->screen()->availableGeometry().center();
        QTRY_VERIFY2((m_form->frameGeometry().center() - centre).manhattanLength() <= 2,
                     qPrintable(QStringLiteral("frame at %1,%2 %3x%4")
                                    .arg(m_form->frameGeometry().x())
                                    .arg(m_form->frameGeometry().y())
                                    .arg(m_form->frameGeometry().width())
                                    .arg(m_form->frameGeometry().height())));
    }

    void sliderTicksLookTheSameWithAndWithoutFocus() {
        QVERIFY(restoreAndActivate());
        auto* focused = control<QSlider>("slR(0)");
        auto* other = control<QSlider>("slG(0)");
        focused->setValue(100);
        other->setValue(100);
        // Reached by the keyboard, as a focus ring is drawn then.
        control<QPushButton>("cmdAuto")->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTRY_COMPARE(QApplication::focusWidget(), focused);
        // The tick marks lie below the groove, in the bottom rows of the slider.
        const auto tickRows = [](QSlider* slider) {
            const QImage image = slider->grab().toImage();
            return image.copy(0, image.height() - 8, image.width(), 8);
        };
        const QImage withFocus = tickRows(focused);
        QCOMPARE(withFocus, tickRows(other));
        // And it stays so across repaints.
        focused->repaint();
        other->repaint();
        QCOMPARE(tickRows(focused), withFocus);
    }

    void focusOrder() {
        QVERIFY(restoreAndActivate());
        const QStringList expected{"Slider1", "cmdOFF", "cmdON",   "cmdRND", "cmdAuto",
                                   "slR(0)",  "slG(0)", "slB(0)",  "slR(1)", "slG(1)",
                                   "slB(1)",  "slR(2)", "slG(2)",  "slB(2)", "txtResX",
                                   "txtResY", "cmdSet", "chkMark", "Slider1"};
        QStringList seen;
        for (int i = 0; i < expected.size(); ++i) {
            QWidget* focused = QApplication::focusWidget();
            seen << (focused != nullptr ? focused->objectName() : QStringLiteral("(none)"));
            if (i + 1 < expected.size()) {
                QTest::keyClick(focused != nullptr ? focused : m_form, Qt::Key_Tab);
            }
        }
        QCOMPARE(seen, expected);

        // Before anything is clicked the arrow keys move Slider1, which has the first focus.
        auto* speed = control<QSlider>("Slider1");
        QCOMPARE(QApplication::focusWidget(), speed);
        QTest::keyClick(speed, Qt::Key_Right);
        QTest::keyClick(speed, Qt::Key_Right);
        QCOMPARE(speed->value(), 3);
        QTest::keyClick(speed, Qt::Key_End);
        QTest::keyClick(speed, Qt::Key_PageUp);
        QCOMPARE(speed->value(), 5);  // kept within its range
    }

    void onFramesFromKeyboard_data() {
        QTest::addColumn<QString>("slider");
        QTest::addColumn<QTestEventList>("keys");
        QTest::addColumn<QByteArray>("expected");  // the frames of one ON tick

        const auto tick = [](std::initializer_list<std::array<int, 4>> list) {
            const Bytes b = frames(list);
            return QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<int>(b.size()));
        };
        QTestEventList arrows;
        arrows.addKeyClick(Qt::Key_Right);
        arrows.addKeyClick(Qt::Key_Right);
        arrows.addKeyClick(Qt::Key_Right);
        QTest::newRow("zone 1 red, three arrows")
            << "slR(1)" << arrows << tick({{0, 0, 0, 0}, {1, 3, 0, 0}, {2, 0, 0, 0}});
        QTestEventList pages;
        pages.addKeyClick(Qt::Key_PageUp);
        pages.addKeyClick(Qt::Key_PageUp);
        pages.addKeyClick(Qt::Key_Left);
        QTest::newRow("zone 0 green, two pages and back one")
            << "slG(0)" << pages << tick({{0, 0, 9, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}});
        QTestEventList end;
        end.addKeyClick(Qt::Key_End);
        QTest::newRow("zone 2 blue to the end")
            << "slB(2)" << end << tick({{0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 255}});
        QTestEventList carriage;  // 13 is also the terminator; it goes out as it is
        for (int i = 0; i < 13; ++i) carriage.addKeyClick(Qt::Key_Right);
        QTest::newRow("zone 1 blue at 13")
            << "slB(1)" << carriage << tick({{0, 0, 0, 0}, {1, 0, 0, 13}, {2, 0, 0, 0}});
    }

    void onFramesFromKeyboard() {
        QFETCH(QString, slider);
        QFETCH(QTestEventList, keys);
        QFETCH(QByteArray, expected);

        QVERIFY(restoreAndActivate());
        auto* target = control<QSlider>(slider);
        target->setFocus();
        QTRY_VERIFY(target->hasFocus());
        keys.simulate(target);
        // In mode OFF a moved slider sends nothing.
        QCOMPARE(hexOf(runFor(150ms)), QString());

        click("cmdON");
        const Bytes sent = runFor(200ms);
        QVERIFY2(sent.size() >= kTickBytes && sent.size() % kTickBytes == 0,
                 qPrintable(hexOf(sent)));
        const Bytes want(expected.begin(), expected.end());
        // Every ON tick sends the same three frames.
        const FrameStream ticks(sent);
        for (size_t t = 0; t < ticks.ticks(); ++t) QCOMPARE(hexOf(ticks.tickBytes(t)), hexOf(want));
    }

    void offDuringAutoTick() {
        QVERIFY(paintRoot(0xC89664));  // (200, 150, 100): bright, not grey, every channel lit
        click("cmdAuto");
        const Bytes automatic = runFor(300ms);
        for (const auto& last : FrameStream(automatic).lastPerZone())
            QVERIFY2(last && !monitor::test::isBlack(*last), qPrintable(hexOf(automatic)));

        // OFF clicked from inside the first yield of the tick, while zone 0 is sampled.
        QTimer::singleShot(0, m_form, [this] { click("cmdOFF"); });
        m_form->controller().tick();
        QCOMPARE(m_form->record().mode, monitor::kModeOff);

        const Bytes after = runFor(200ms);
        // The black frames and nothing after them: every strip stays black.
        QCOMPARE(hexOf(after), hexOf(kBlackTick));
    }

    void closeDuringAutoTick() {
        QVERIFY(paintRoot(0x64C896));
        click("cmdAuto");
        QVERIFY(!runFor(200ms).empty());
        QSignalSpy ended(m_form, &Form1::ended);
        const monitor::ControllerRecord before = m_form->record();

        QTimer::singleShot(0, m_form, [this] { m_form->close(); });
        m_form->controller().tick();

        QCOMPARE(ended.count(), 1);
        QCOMPARE(ended.at(0).at(0).toInt(), 0);  // a plain close, not a failure
        QVERIFY(!m_link->hasFailed());
        QVERIFY(!m_link->isOpen());
        // The interrupted tick was abandoned: no colour moved, it did not count.
        QCOMPARE(m_form->record().curR, before.curR);
        QCOMPARE(m_form->record().curG, before.curG);
        QCOMPARE(m_form->record().curB, before.curB);
        QCOMPARE(m_form->record().tickCount, before.tickCount);
        // Nothing after the close, not even black frames; and no tick runs any more.
        QCOMPARE(hexOf(runFor(200ms)), QString());
        QCOMPARE(m_form->record().tickCount, before.tickCount);
    }

    void marksComeOffTheScreenWhenUntickedAndAtTheEnd() {
        QVERIFY(paintRoot(0xC89664));  // bright everywhere: every grid point is marked
        // The window's own text is black, and its frame; the rest of the screen is not.
        const QRect window = m_form->frameGeometry().adjusted(-2, -2, 2, 2);
        QCOMPARE(blackPixelsOutside(window), 0);
        auto* mark = control<QCheckBox>("chkMark");
        mark->setCheckState(Qt::Checked);
        click("cmdAuto");
        runFor(300ms);
        QVERIFY(blackPixelsOutside(window) > 100);

        mark->setCheckState(Qt::Unchecked);
        QCOMPARE(blackPixelsOutside(window), 0);
        runFor(200ms);  // AUTO goes on without marking
        QCOMPARE(blackPixelsOutside(window), 0);

        // Greyed marks nothing either, and takes off what the ticked box left.
        mark->setCheckState(Qt::Checked);
        runFor(200ms);
        QVERIFY(blackPixelsOutside(window) > 100);
        mark->setCheckState(Qt::PartiallyChecked);
        QCOMPARE(blackPixelsOutside(window), 0);

        mark->setCheckState(Qt::Checked);
        runFor(200ms);
        QVERIFY(blackPixelsOutside(window) > 100);
        m_form->close();
        QCOMPARE(blackPixelsOutside(window), 0);
    }

    void marksComeOffTheScreenWhenAutoEnds_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("inTick");  // clicked from inside a tick's yield
        QTest::newRow("ON") << "cmdON" << false;
        QTest::newRow("RND") << "cmdRND" << false;
        QTest::newRow("OFF") << "cmdOFF" << false;
        // The rest of the zone's walk still marks after the click.
        QTest::newRow("ON inside a tick") << "cmdON" << true;
    }

    void marksComeOffTheScreenWhenAutoEnds() {
        QFETCH(QString, button);
        QFETCH(bool, inTick);
        // No wait between the yields' event handling, so a click lands inside a walk.
        QVERIFY(openForm(false, false, g_display, monitor::kRenewInterval, 0us));
        QVERIFY(paintRoot(0xC89664));  // bright everywhere: every grid point is marked
        const QRect window = m_form->frameGeometry().adjusted(-2, -2, 2, 2);
        auto* mark = control<QCheckBox>("chkMark");
        mark->setCheckState(Qt::Checked);
        click("cmdAuto");
        runFor(300ms);
        QVERIFY(blackPixelsOutside(window) > 100);

        if (inTick) {
            QTimer watch;
            watch.setInterval(0);
            connect(&watch, &QTimer::timeout, m_form, [&] {
                if (!m_form->controller().inTick()) return;
                watch.stop();
                click(button.toLatin1().constData());
            });
            watch.start();
            QTRY_VERIFY_WITH_TIMEOUT(!watch.isActive(), 5000);
            QTest::qWait(100);  // the tick under way ends
        } else {
            click(button.toLatin1().constData());
        }
        QCOMPARE(blackPixelsOutside(window), 0);
        runFor(200ms);
        QCOMPARE(blackPixelsOutside(window), 0);

        // The box stays ticked: back in AUTO, the marks are painted again.
        QVERIFY(mark->isChecked());
        click("cmdAuto");
        runFor(200ms);
        QVERIFY(blackPixelsOutside(window) > 100);
    }

    void refresh_data() {
        QTest::addColumn<QList<int>>("colours");  // r, g, b of zones 0, 1, 2
        QTest::addColumn<int>("ticks");
        QTest::addColumn<QString>("rate");
        QTest::newRow("all 20 ticks ran")
            << QList<int>{1, 2, 3, 255, 0, 128, 0, 255, 0} << 20 << "40";
        QTest::newRow("no tick finished") << QList<int>{0, 0, 0, 0, 0, 0, 0, 0, 0} << 0 << "0";
        QTest::newRow("slow AUTO") << QList<int>{255, 255, 255, 13, 10, 0, 0, 0, 254} << 7 << "14";
    }

    void refresh() {
        QFETCH(QList<int>, colours);
        QFETCH(int, ticks);
        QFETCH(QString, rate);

        auto* bottom = control<monitor::FilledRect>("col_D");
        const uint32_t bottomBefore = bottom->fill();
        monitor::ControllerRecord& rec = m_form->record();
        for (int z = 0; z < 3; ++z) {
            rec.curR[z] = static_cast<int16_t>(colours[3 * z]);
            rec.curG[z] = static_cast<int16_t>(colours[3 * z + 1]);
            rec.curB[z] = static_cast<int16_t>(colours[3 * z + 2]);
        }
        rec.tickCount = static_cast<int16_t>(ticks);
        m_form->refresh();

        const auto bar = [&](int z) {
            return static_cast<uint32_t>(colours[3 * z] + 256 * colours[3 * z + 1] +
                                         65536 * colours[3 * z + 2]);
        };
        QCOMPARE(control<monitor::FilledRect>("col_L")->fill(), bar(0));
        QCOMPARE(control<monitor::FilledRect>("col_U")->fill(), bar(1));
        QCOMPARE(control<monitor::FilledRect>("col_R")->fill(), bar(2));
        QCOMPARE(bottom->fill(), bottomBefore);
        QCOMPARE(control<QLabel>("txtFPS")->text(), rate);
        QCOMPARE(rec.tickCount, 0);
        // And the bar shows it on the screen.
        const QImage top = control<QWidget>("col_U")->grab().toImage();
        QCOMPARE(QColor(top.pixel(60, 8)), QColor(colours[3], colours[4], colours[5]));
    }

    void setButton() {
        QVERIFY(openForm(true));  // the refusal's box is a dialog
        monitor::ControllerRecord& rec = m_form->record();
        QVERIFY(restoreAndActivate());
        // Typing alone changes nothing.
        auto* width = control<QLineEdit>("txtResX");
        width->setFocus();
        QTest::keyClick(width, Qt::Key_End);
        QTest::keyClicks(width, "0");
        QCOMPARE(width->text(), QStringLiteral("12800"));
        QCOMPARE(rec.areaX2[1], 1275);
        width->setText(QStringLiteral("1280"));

        click("cmdSet");
        const std::array<int16_t, 12> recomputed{5, 213, 5,    1019, 5, 1275,
                                                 5, 171, 1067, 1275, 5, 1019};
        const auto areas = [&] { return monitor::test::areasOf(rec); };
        QCOMPARE(areas(), recomputed);
        QVERIFY(m_form->findChild<QMessageBox*>("setRefusal") == nullptr);

        // A width whose bounds do not fit 16 bits is refused as a whole, with a message that
        // does not hold up the handler.
        width->setText(QStringLiteral("40000"));
        click("cmdSet");
        QCOMPARE(areas(), recomputed);
        auto* box = m_form->findChild<QMessageBox*>("setRefusal");
        QVERIFY(box != nullptr);
        QVERIFY(box->isVisible());
        QVERIFY(!box->isModal());
        QCOMPARE(box->text(),
                 QStringLiteral("Screen size 40000 x 1024 is too large: use a width and height "
                                "up to 32772"));
        const int16_t ticks = rec.tickCount;
        QTRY_VERIFY(rec.tickCount > ticks || control<QLabel>("txtFPS")->text() != "Label1");

        // Pressed again, the same box comes forward with the latest text: never a stack.
        for (int press = 0; press < 5; ++press) click("cmdSet");
        width->setText(QStringLiteral("50000"));
        click("cmdSet");
        QCOMPARE(m_form->findChildren<QMessageBox*>("setRefusal").size(), 1);
        QVERIFY(box->text().startsWith(QStringLiteral("Screen size 50000 x 1024")));
        box->close();
        QTRY_VERIFY(m_form->findChild<QMessageBox*>("setRefusal") == nullptr);

        // Without dialogs the refusal goes to stderr alone.
        QVERIFY(openForm(false));
        control<QLineEdit>("txtResX")->setText(QStringLiteral("40000"));
        click("cmdSet");
        QTest::qWait(50);
        QVERIFY(m_form->findChild<QMessageBox*>("setRefusal") == nullptr);
    }

    void trayMenuDrivesTheSameFramesAsTheButtons() {
        QVERIFY2(m_form->tray() == nullptr, "no tray on the desktop, no icon");
        TrayHost host(g_display);
        QVERIFY(host.ok());
        QTRY_VERIFY(QSystemTrayIcon::isSystemTrayAvailable());
        QVERIFY(openForm());
        monitor::TrayIcon* tray = m_form->tray();
        QVERIFY(tray != nullptr);
        QVERIFY(tray->icon()->isVisible());
        QMap<QString, QAction*> actions;
        for (QAction* action : tray->menu()->actions())
            if (!action->isSeparator()) actions[action->text()] = action;
        QCOMPARE(actions.keys(), (QStringList{"AUTO", "OFF", "ON", "Quit", "RND", "Show window"}));
        const auto ticked = [&] {
            QStringList on;
            for (QAction* action : tray->menu()->actions())
                if (action->isChecked()) on << action->text();
            return on.join(u',');
        };
        QCOMPARE(ticked(), QStringLiteral("OFF"));
        const QString port = QString::fromStdString(m_pty->slavePath());
        QCOMPARE(tray->icon()->toolTip(), QStringLiteral("Monitor: OFF on ") + port);

        control<QSlider>("slR(0)")->setValue(7);
        control<QSlider>("slB(2)")->setValue(13);
        click("cmdON");
        const Bytes fromButton = runFor(100ms);
        click("cmdOFF");
        QCOMPARE(hexOf(runFor(60ms)).right(44), hexOf(kBlackTick));
        actions["ON"]->trigger();
        QCOMPARE(ticked(), QStringLiteral("ON"));
        QCOMPARE(tray->icon()->toolTip(), QStringLiteral("Monitor: ON on ") + port);
        const Bytes fromMenu = runFor(100ms);
        QVERIFY(fromButton.size() >= kTickBytes && fromMenu.size() >= kTickBytes);
        QCOMPARE(hexOf(FrameStream(fromMenu).tickBytes(0)),
                 hexOf(FrameStream(fromButton).tickBytes(0)));
        actions["OFF"]->trigger();
        QCOMPARE(hexOf(runFor(60ms)).right(44), hexOf(kBlackTick));
        // A button pressed in the window ticks its mode in the menu.
        click("cmdRND");
        QCOMPARE(ticked(), QStringLiteral("RND"));

        actions["Show window"]->trigger();
        QTRY_VERIFY(!m_form->isMinimized());
        // Quit without --off-on-exit sends nothing, on the way out or after: the strips keep
        // the colour of the last tick.
        QVERIFY(runFor(100ms).size() >= kTickBytes);
        QSignalSpy ended(m_form, &Form1::ended);
        actions["Quit"]->trigger();
        QCOMPARE(ended.count(), 1);
        QCOMPARE(ended.front().front().toInt(), 0);
        QCOMPARE(hexOf(runFor(100ms)), QString());
    }

    void trayShowsALostControllerAndQuitTurnsTheStripsOffWhenAsked() {
        TrayHost host(g_display);
        QVERIFY(host.ok());
        QTRY_VERIFY(QSystemTrayIcon::isSystemTrayAvailable());
        QVERIFY(openForm(false, true));
        monitor::TrayIcon* tray = m_form->tray();
        QVERIFY(tray != nullptr);
        const QString port = QString::fromStdString(m_pty->slavePath());
        const QString waiting = QStringLiteral("LED controller disconnected: waiting for ") + port;

        // Away: the wait in the title and the tooltip; back in OFF: the black frames again,
        // though OFF had sent nothing yet.
        m_form->linkAway(waiting);
        QCOMPARE(tray->icon()->toolTip(),
                 QStringLiteral("Monitor: OFF on %1\n%2").arg(port, waiting));
        QCOMPARE(m_form->windowTitle(), QStringLiteral("Monitor (%1)").arg(waiting));
        QCOMPARE(hexOf(runFor(100ms)), QString());
        m_form->linkBack();
        QCOMPARE(tray->icon()->toolTip(), QStringLiteral("Monitor: OFF on ") + port);
        QCOMPARE(m_form->windowTitle(), QStringLiteral("Monitor"));
        QCOMPARE(hexOf(runFor(50ms)), hexOf(kBlackTick));

        control<QSlider>("slG(1)")->setValue(9);
        click("cmdON");
        QVERIFY(runFor(100ms).size() >= kTickBytes);
        QMap<QString, QAction*> actions;
        for (QAction* action : tray->menu()->actions()) actions[action->text()] = action;
        QSignalSpy ended(m_form, &Form1::ended);
        actions["Quit"]->trigger();
        QCOMPARE(ended.count(), 1);
        // Every tick before Quit was read: the black frames are all it sends, and the last.
        QCOMPARE(hexOf(runFor(100ms)), hexOf(kBlackTick));
    }

    // A screen that cannot be read shows, with what AUTO does meanwhile, in the title and the
    // tooltip until a renewal reads it again: the capture's own display here, with an
    // authority file that can be taken away, so that a new connection is refused.
    void captureProblemsShowUntilTheScreenCanBeReadAgain() {
        TrayHost host(g_display);
        QVERIFY(host.ok());
        QTRY_VERIFY(QSystemTrayIcon::isSystemTrayAvailable());
        monitor::test::AuthorityFile auth;
        monitor::test::XvfbServer screen(monitor::test::XvfbServer::Options{}, auth.path());
        QVERIFY2(screen.ok(), screen.error().c_str());
        QVERIFY(paintRoot(0xC89664, screen.display()));
        const QString display = QString::fromStdString(screen.display());
        const QString refused = QStringLiteral(
                                    "cannot connect to X display %1: no X server answered or "
                                    "it refused the connection")
                                    .arg(display);
        const QString black =
            refused + QStringLiteral("; AUTO shows black until the screen can be read");
        const QString held = QStringLiteral(
            "; AUTO sends nothing and the strips keep their colour until the screen can be read");

        // No handle from the start: every read fails, and AUTO sends black.
        QVERIFY(auth.takeAway());
        QVERIFY(openForm(false, false, screen.display(), 100ms));
        monitor::TrayIcon* tray = m_form->tray();
        QVERIFY(tray != nullptr);
        const QString port = QString::fromStdString(m_pty->slavePath());
        QCOMPARE(m_form->windowTitle(), QStringLiteral("Monitor (%1)").arg(black));
        QCOMPARE(tray->icon()->toolTip(),
                 QStringLiteral("Monitor: OFF on %1\n%2").arg(port, black));
        click("cmdAuto");
        Bytes sent = runFor(300ms);
        QVERIFY(sent.size() >= kTickBytes);
        QVERIFY2(FrameStream(sent).allBlack(), qPrintable(hexOf(sent)));
        QCOMPARE(m_form->windowTitle(), QStringLiteral("Monitor (%1)").arg(black));

        // A renewal that connects clears it, and AUTO follows the screen.
        QVERIFY(auth.putBack());
        QTRY_COMPARE(m_form->windowTitle(), QStringLiteral("Monitor"));
        QCOMPARE(tray->icon()->toolTip(), QStringLiteral("Monitor: AUTO on ") + port);
        QVERIFY(colourComes());

        // The connection breaks and a new one is refused: the broken one stays, every scan is
        // lost, and nothing is sent.
        QVERIFY(auth.takeAway());
        const int socket = socketTo(screen.pid());
        QVERIFY(socket >= 0);
        QCOMPARE(::shutdown(socket, SHUT_RDWR), 0);
        QTRY_COMPARE(m_form->windowTitle(), QStringLiteral("Monitor (%1%2)").arg(refused, held));
        QCOMPARE(tray->icon()->toolTip(),
                 QStringLiteral("Monitor: AUTO on %1\n%2%3").arg(port, refused, held));
        m_pty->readFor(50ms);
        QCOMPARE(hexOf(runFor(300ms)), QString());

        // The link's status goes first while both are there; the capture's comes back after.
        const QString waiting = QStringLiteral("LED controller disconnected: waiting for ") + port;
        m_form->linkAway(waiting);
        QCOMPARE(m_form->windowTitle(), QStringLiteral("Monitor (%1)").arg(waiting));
        QCOMPARE(tray->icon()->toolTip(),
                 QStringLiteral("Monitor: AUTO on %1\n%2").arg(port, waiting));
        m_form->linkBack();
        QCOMPARE(m_form->windowTitle(), QStringLiteral("Monitor (%1%2)").arg(refused, held));

        QVERIFY(auth.putBack());
        QTRY_COMPARE(m_form->windowTitle(), QStringLiteral("Monitor"));
        QCOMPARE(tray->icon()->toolTip(), QStringLiteral("Monitor: AUTO on ") + port);
        QVERIFY(colourComes());
        cleanup();
    }

    void panelReadsControls() {
        const monitor::WidgetPanel panel(m_form->controls());
        control<QSlider>("slR(2)")->setValue(200);
        control<QSlider>("slG(2)")->setValue(300);  // kept within 0..255
        control<QSlider>("slB(0)")->setValue(-4);
        control<QSlider>("Slider1")->setValue(4);
        QCOMPARE(panel.slR(2), 200);
        QCOMPARE(panel.slG(2), 255);
        QCOMPARE(panel.slB(0), 0);
        QCOMPARE(panel.slider1(), 4);

        // The mark box speaks 0 clear, 1 ticked, 2 greyed, unlike Qt's own numbering.
        auto* mark = control<QCheckBox>("chkMark");
        QCOMPARE(panel.chkMark(), 0);
        mark->setCheckState(Qt::Checked);
        QCOMPARE(panel.chkMark(), 1);
        mark->setCheckState(Qt::PartiallyChecked);
        QCOMPARE(panel.chkMark(), 2);
    }
};

int main(int argc, char** argv) {
    if (const int status = monitor::test::missingExitStatus(monitor::test::firstMissing({"Xvfb"})))
        return status;
    monitor::test::XvfbServer xvfb;
    if (!xvfb.ok()) {
        std::fprintf(stderr, "FAIL: %s\n", xvfb.error().c_str());
        return 1;
    }
    g_display = xvfb.display();
    ::setenv("DISPLAY", g_display.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    // No session bus: a desktop's tray there would take the window's icon.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", monitor::test::kNoBusAddress, 1);
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    WindowTest test;
    const int endToEnd = QTest::qExec(&test, argc, argv);
    const int overMemory = runWindowFramesTests(argc, argv);
    const int everyday = runEverydayWindowTests(argc, argv);
    return endToEnd != 0 ? endToEnd : overMemory != 0 ? overMemory : everyday;
}

#include "window_test.moc"
