// The emulator's window through its real widget on the offscreen platform, its reader on a
// real pseudo-terminal that a client opens as Monitor does, or that the real monitor opens
// when the window's button starts it.

#include <signal.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <optional>

#include "tests/support/monitor_command.h"
#include "tests/support/xvfb_server.h"
#include "tests/tools/serial_client.h"
#include "tools/led-emulator/emulator_window.h"
#include "tools/led-emulator/pty_reader.h"

using monitor::emulator::EmulatorWindow;
using monitor::emulator::PtyReader;
using monitor::test::frame;
using monitor::test::SerialClient;

class EmulatorWindowTest final : public QObject {
    Q_OBJECT

private slots:
    void stateFollowsTheLine_data();
    void stateFollowsTheLine();
    void buttonStartsMonitorOnTheLine();
    void buttonSaysWhenMonitorCannotBeFound();
    void noButtonWhenQuiet();
};

namespace {

QPushButton* startButton(EmulatorWindow& window) {
    return window.findChild<QPushButton*>(QStringLiteral("startMonitor"));
}

}  // namespace

void EmulatorWindowTest::stateFollowsTheLine_data() {
    QTest::addColumn<bool>("quiet");
    QTest::newRow("with the hint") << false;
    QTest::newRow("quiet") << true;
}

// Nobody, a client that opens the line and stays silent (Monitor in OFF at its start), its
// frames, its close: each shows as the state below the strips.
void EmulatorWindowTest::stateFollowsTheLine() {
    QFETCH(bool, quiet);
    PtyReader reader;
    QVERIFY2(reader.open(), qPrintable(reader.errorString()));
    const QString path = reader.slavePath();
    EmulatorWindow window(reader, quiet);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    const QString waiting = quiet ? QStringLiteral("waiting for Monitor")
                                  : QStringLiteral("waiting for Monitor: monitor --port ") + path;
    QTest::qWait(300);  // the line is watched all the while
    QCOMPARE(window.stateText(), waiting);

    std::optional<SerialClient> client(std::in_place, path.toStdString());
    QVERIFY2(client->ok(), client->error().c_str());
    QTRY_COMPARE(window.stateText(), QStringLiteral("connected, no frames yet"));
    QTest::qWait(100);
    QCOMPARE(window.stateText(), QStringLiteral("connected, no frames yet"));

    QVERIFY(client->writeFrames({frame(0, 1, 2, 3), frame(1, 4, 5, 6), frame(2, 7, 8, 9)}));
    QTRY_COMPARE(window.stateText(), QStringLiteral("connected on ") + path);

    client.reset();
    QTRY_COMPARE(window.stateText(), QStringLiteral("Monitor has disconnected"));
}

// The button runs the real monitor on the line, which opens it as its port; once Monitor
// holds the line the button goes, and Monitor's end shows as ever.
void EmulatorWindowTest::buttonStartsMonitorOnTheLine() {
    // Monitor's --screen auto asks the X server for the monitor's size.
    monitor::test::XvfbServer x;
    QVERIFY2(x.ok(), x.error().c_str());
    qputenv("DISPLAY", QByteArray::fromStdString(x.display()));
    // The Monitor the button starts goes on the session bus: never the desktop's in a test.
    const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    PtyReader reader;
    QVERIFY2(reader.open(), qPrintable(reader.errorString()));
    EmulatorWindow window(reader);
    window.setMonitorProgram(QStringLiteral(MONITOR_BINARY));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QPushButton* button = startButton(window);
    QVERIFY(button != nullptr);
    QVERIFY(button->isVisible());
    QCOMPARE(button->text(), QStringLiteral("Start Monitor on ") + reader.slavePath());

    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY2(window.startedPid() > 0, qPrintable(window.noteText()));
    QTRY_COMPARE_WITH_TIMEOUT(window.stateText(), QStringLiteral("connected, no frames yet"),
                              20'000);
    QVERIFY(!button->isVisible());
    QCOMPARE(window.noteText(),
             QStringLiteral("Monitor started: restore its window from the task bar"));

    QCOMPARE(::kill(static_cast<pid_t>(window.startedPid()), SIGTERM), 0);
    QTRY_COMPARE_WITH_TIMEOUT(window.stateText(), QStringLiteral("Monitor has disconnected"),
                              10'000);
    qunsetenv("DISPLAY");
    if (bus.isNull())
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    else
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
}

void EmulatorWindowTest::buttonSaysWhenMonitorCannotBeFound() {
    PtyReader reader;
    QVERIFY2(reader.open(), qPrintable(reader.errorString()));
    EmulatorWindow window(reader);
    window.setMonitorProgram(QString());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::mouseClick(startButton(window), Qt::LeftButton);
    QCOMPARE(
        window.noteText(),
        QStringLiteral("Monitor cannot be found: no monitor next to led-emulator nor on PATH"));
    // Still there, for a try once Monitor is installed.
    QVERIFY(startButton(window)->isVisible());
    QCOMPARE(window.startedPid(), 0);
}

// A script that connects Monitor itself gets no button.
void EmulatorWindowTest::noButtonWhenQuiet() {
    PtyReader reader;
    QVERIFY2(reader.open(), qPrintable(reader.errorString()));
    EmulatorWindow window(reader, true);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(!startButton(window)->isVisible());
}

int main(int argc, char** argv) {
    // A real window, with no display needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("DBUS_SESSION_BUS_ADDRESS", monitor::test::kNoBusAddress);
    QApplication app(argc, argv);
    EmulatorWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "emulator_window_test.moc"
