// The built monitor program as a subprocess: its command line and how it ends on a failure.

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <cstdio>

#include "tests/support/pseudo_terminal.h"

using monitor::test::hex;
using monitor::test::PseudoTerminal;
using namespace std::chrono_literals;

namespace {

// Generous: only here to tell a hang from a slow machine.
constexpr int kHangLimitMs = 20000;

struct Run {
    int exitCode = -1;
    QProcess::ExitStatus status = QProcess::CrashExit;
    QString out;
    QString err;
    qint64 elapsedMs = 0;
};

QProcessEnvironment offscreenEnvironment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // No X server: the capture fails, which must not stop the program.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("MONITOR_PORT"));
    // Nor a Wayland session: run from one, AUTO would ask its portal to share the screen.
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("XDG_SESSION_TYPE"));
    return env;
}

void startMonitor(QProcess& process, const QStringList& arguments) {
    process.setProgram(QStringLiteral(MONITOR_BINARY));
    process.setArguments(arguments);
    process.setProcessEnvironment(offscreenEnvironment());
    process.start();
}

/// Waits for the end; kills it on a hang so the test can fail instead of time out.
Run finish(QProcess& process, const QElapsedTimer& clock) {
    Run run;
    if (!process.waitForFinished(kHangLimitMs)) {
        process.kill();
        process.waitForFinished(5000);
        run.err = QStringLiteral("(did not end within %1 ms) ").arg(kHangLimitMs);
    }
    run.elapsedMs = clock.elapsed();
    run.exitCode = process.exitCode();
    run.status = process.exitStatus();
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err += QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

Run runMonitor(const QStringList& arguments) {
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    startMonitor(process, arguments);
    return finish(process, clock);
}

}  // namespace

class ProgramTest : public QObject {
    Q_OBJECT

private slots:
    void commandLine_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("stdoutHas");
        QTest::addColumn<QString>("stderrHas");
        QTest::newRow("help") << QStringList{"--help"} << 0 << "--port <PATH>" << "";
        QTest::newRow("version") << QStringList{"--version"} << 0 << "monitor 0." << "";
        QTest::newRow("list ports") << QStringList{"--list-ports"} << 0 << "" << "";
        QTest::newRow("unknown mode") << QStringList{"--mode", "blue"} << 2 << ""
                                      << "unknown mode 'blue'";
        QTest::newRow("unknown option") << QStringList{"--colour"} << 2 << ""
                                        << "Unknown option 'colour'";
        QTest::newRow("port without a path") << QStringList{"--port"} << 2 << ""
                                             << "Missing value after '--port'";
        QTest::newRow("empty port") << QStringList{"--port", ""} << 2 << ""
                                    << "--port needs a path";
        QTest::newRow("stray argument") << QStringList{"auto"} << 2 << ""
                                        << "unexpected argument 'auto'";
        QTest::newRow("help names the measuring options")
            << QStringList{"--help"} << 0 << "--screen <WxH|auto>"
            << "";
        QTest::newRow("print rate takes no value") << QStringList{"--print-rate=yes"} << 2 << ""
                                                   << "Unexpected value after '--print-rate'";
        QTest::newRow("screen without height") << QStringList{"--screen", "1920"} << 2 << ""
                                               << "bad screen size '1920'";
        QTest::newRow("screen of zero width") << QStringList{"--screen", "0x1080"} << 2 << ""
                                              << "bad screen size '0x1080'";
        QTest::newRow("screen beyond 16 bits") << QStringList{"--screen", "32768x1080"} << 2 << ""
                                               << "each 1 to 32767";
        QTest::newRow("empty output") << QStringList{"--output", ""} << 2 << ""
                                      << "--output needs a monitor's name";
        QTest::newRow("screen with a sign") << QStringList{"--screen", "-1920x1080"} << 2 << ""
                                            << "bad screen size '-1920x1080'";
        QTest::newRow("unknown capture source")
            << QStringList{"--capture", "screen"} << 2 << ""
            << "unknown capture source 'screen' (use x11, portal or auto)";
        QTest::newRow("a Windows capture source")
            << QStringList{"--capture", "DXGI"} << 2 << ""
            << "capture source 'dxgi' is for Windows (use x11, portal or auto)";
        // A left-out value does not take the option after it, in any of its spellings.
        const struct {
            const char* option;
            const char* next;
        } missing[] = {
            {"--port", "--no-dialog"},
            {"--mode", "-h"},
            {"--screen", "--list-outputs"},
            {"--output", "--no-dialog"},
            {"--capture", "--print-rate=yes"},
            {"--port", "-platform"},
            {"--port", "--"},
            {"-mode", "--version"},
        };
        for (const auto& m : missing) {
            QTest::newRow(qPrintable(QStringLiteral("%1 then %2").arg(m.option, m.next)))
                << QStringList{m.option, m.next, "--no-dialog"} << 2 << ""
                << QStringLiteral("monitor: %1 needs a value\n").arg(m.option);
        }
        // What only looks like an option is a value, as before.
        QTest::newRow("port named like an option")
            << QStringList{"--port", "--colour", "--no-dialog"} << 1 << ""
            << "cannot open /dev/--colour";
        QTest::newRow("value given with =") << QStringList{"--capture=--no-dialog"} << 2 << ""
                                            << "unknown capture source '--no-dialog'";
    }

    // --help says which source auto would take in this session, and why.
    void captureChoiceInHelp_data() {
        QTest::addColumn<QString>("waylandDisplay");
        QTest::addColumn<QString>("sessionType");
        QTest::addColumn<QString>("said");
        const QString x11 = QStringLiteral(
            "\nScreen capture here: x11, since neither WAYLAND_DISPLAY nor "
            "XDG_SESSION_TYPE=wayland says Wayland.\n");
        QTest::newRow("x11 session") << ""
                                     << "x11" << x11;
        QTest::newRow("nothing set") << ""
                                     << "" << x11;
        QTest::newRow("wayland display")
            << "wayland-0"
            << "x11"
            << "\nScreen capture here: portal, since WAYLAND_DISPLAY is set (a Wayland session).\n";
        QTest::newRow("wayland session type")
            << ""
            << "wayland"
            << "\nScreen capture here: portal, since XDG_SESSION_TYPE is wayland.\n";
    }

    void captureChoiceInHelp() {
        QFETCH(QString, waylandDisplay);
        QFETCH(QString, sessionType);
        QFETCH(QString, said);
        QProcessEnvironment env = offscreenEnvironment();
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("XDG_SESSION_TYPE"));
        if (!waylandDisplay.isEmpty())
            env.insert(QStringLiteral("WAYLAND_DISPLAY"), waylandDisplay);
        if (!sessionType.isEmpty()) env.insert(QStringLiteral("XDG_SESSION_TYPE"), sessionType);
        QProcess process;
        process.setProgram(QStringLiteral(MONITOR_BINARY));
        process.setArguments({QStringLiteral("--help")});
        process.setProcessEnvironment(env);
        QElapsedTimer clock;
        clock.start();
        process.start();
        const Run run = finish(process, clock);
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.out.contains(said), qPrintable(run.out));
    }

    void commandLine() {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, stdoutHas);
        QFETCH(QString, stderrHas);
        const Run run = runMonitor(arguments);
        QCOMPARE(run.status, QProcess::NormalExit);
        QVERIFY2(run.exitCode == exitCode, qPrintable(run.err));
        QVERIFY2(run.out.contains(stdoutHas), qPrintable(run.out));
        QVERIFY2(run.err.contains(stderrHas), qPrintable(run.err));
    }

    void printRateWritesEachRefresh() {
        PseudoTerminal pty;
        QVERIFY2(pty.ok(), pty.error().c_str());
        QProcess process;
        startMonitor(process, {"--port", QString::fromStdString(pty.slavePath()), "--print-rate",
                               "--screen", "1920x1080", "--no-dialog"});
        QVERIFY(process.waitForStarted(kHangLimitMs));
        QStringList lines;
        QElapsedTimer clock;
        clock.start();
        // Two refreshes: the second covers a whole half second of ticks.
        while (lines.size() < 2 && clock.elapsed() < kHangLimitMs) {
            process.waitForReadyRead(1000);
            while (process.canReadLine())
                lines << QString::fromLocal8Bit(process.readLine()).trimmed();
        }
        process.kill();
        process.waitForFinished(5000);
        QVERIFY2(lines.size() >= 2, qPrintable(lines.join(u'|')));
        for (const QString& line : lines) {
            bool isNumber = false;
            const int rate = line.toInt(&isNumber);
            // Twice the ticks of one refresh period; a late refresh can count 21 ticks.
            QVERIFY2(isNumber && rate >= 0 && rate % 2 == 0, qPrintable(line));
        }
        // Mode OFF sends nothing, with or without these options.
        QVERIFY(pty.readFor(50ms).empty());
    }

    void missingPort() {
        const QString path = QStringLiteral("/dev/monitor-test-no-such-port");
        const Run run = runMonitor({"--port", path, "--mode", "on", "--no-dialog"});
        std::printf("missing port: ended after %lld ms\n", static_cast<long long>(run.elapsedMs));
        QCOMPARE(run.status, QProcess::NormalExit);
        QVERIFY2(run.exitCode != 0, qPrintable(run.err));
        QVERIFY2(run.err.contains(QStringLiteral("monitor: cannot open ") + path +
                                  QStringLiteral(": No such file or directory")),
                 qPrintable(run.err));
    }

    void farEndClosedMidRun() {
        PseudoTerminal pty;
        QVERIFY2(pty.ok(), pty.error().c_str());
        QProcess process;
        QElapsedTimer clock;
        clock.start();
        startMonitor(process, {"--port", QString::fromStdString(pty.slavePath()), "--mode",
                               "on", "--no-dialog"});
        QVERIFY(process.waitForStarted(kHangLimitMs));
        // Running without a screen: ON ticks with every slider at 0.
        const std::vector<uint8_t> first = pty.readExactly(15, 10s);
        QCOMPARE(QString::fromStdString(hex(first)),
                 QStringLiteral("00 00 00 00 0D 01 00 00 00 0D 02 00 00 00 0D"));

        pty.closeMaster();
        clock.restart();
        const Run run = finish(process, clock);
        std::printf("far end closed: ended after %lld ms\n", static_cast<long long>(run.elapsedMs));
        QCOMPARE(run.status, QProcess::NormalExit);
        QVERIFY2(run.exitCode == 1, qPrintable(run.err));
        QVERIFY2(run.err.contains(QStringLiteral("Input/output error")), qPrintable(run.err));
        QVERIFY2(run.err.contains(QString::fromStdString(pty.slavePath())), qPrintable(run.err));
        // The missing screen was only a warning.
        QVERIFY2(run.err.contains(QStringLiteral("monitor: warning: ")), qPrintable(run.err));
        // One report, not one per failed write.
        QCOMPARE(run.err.count(QStringLiteral("Input/output error")), 1);
    }
};

QTEST_GUILESS_MAIN(ProgramTest)

#include "program_test.moc"
