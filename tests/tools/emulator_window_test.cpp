// The emulator's window through its real widget on the offscreen platform, its reader on a
// real pseudo-terminal that a client opens as Monitor does.

#include <QApplication>
#include <QTest>
#include <optional>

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
};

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

int main(int argc, char** argv) {
    // A real window, with no display needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    EmulatorWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "emulator_window_test.moc"
