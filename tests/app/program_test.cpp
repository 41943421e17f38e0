// The built monitor program as a subprocess: its command line and how it ends on a failure.

#include <sys/stat.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/frame_stream.h"
#include "tests/support/monitor_command.h"
#include "tests/support/pseudo_terminal.h"

using monitor::test::ChildProcess;
using monitor::test::hex;
using monitor::test::PseudoTerminal;
using namespace std::chrono_literals;

namespace {

// Generous: only here to tell a hang from a slow machine.
constexpr auto kHangLimit = 20s;

// The defaults describe a failed run, so a result that was never filled in cannot pass for a clean
// exit with status 0.
struct Run {
    int exitCode = -1;
    bool signalled = true;
    QString out;
    QString err;
    long long elapsedMs = 0;
};

/// The monitor binary with arguments, without a display: no X server, so the capture fails,
/// which must not stop the program.
std::unique_ptr<ChildProcess> startMonitor(const std::vector<std::string>& arguments,
                                           std::vector<std::string> env = {}) {
    // By convention the first argument is the program itself, so the binary's path goes in front
    // of the options.
    std::vector<std::string> argv{MONITOR_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environment = monitor::test::offscreenEnvironment();
    // The caller's variables are added after those of the base environment, so a test can describe
    // a session without touching the environment of the test process.
    environment.insert(environment.end(), env.begin(), env.end());
    return std::make_unique<ChildProcess>(argv, environment);
}

/// Waits for the end; kills it on a hang so the test can fail instead of time out.
Run finish(ChildProcess& process, std::chrono::steady_clock::time_point since) {
    Run run;
    // A wait that ends without a status means that the program is still running. It is then
    // stopped here, and the note put into err appears in the message of whichever check fails.
    if (!process.waitFor(kHangLimit)) {
        process.terminate();
        run.err = QStringLiteral("(did not end within %1 ms) ")
                      .arg(std::chrono::milliseconds(kHangLimit).count());
    }
    run.elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - since)
                        .count();
    // The process has ended by now, so a wait of 0 ms just fetches its status; -1 stands for
    // having none.
    run.exitCode = process.waitFor(0ms).value_or(-1);
    run.signalled = process.signalled();
    run.out = QString::fromStdString(process.out());
    // Appended, not assigned, so the note about a hang stays in front of what the program wrote
    // itself.
    run.err += QString::fromStdString(process.err());
    return run;
}

Run runMonitor(const std::vector<std::string>& arguments, std::vector<std::string> env = {}) {
    // The time is taken before the start, so elapsedMs includes loading the program as well as
    // running it.
    const auto since = std::chrono::steady_clock::now();
    const std::unique_ptr<ChildProcess> process = startMonitor(arguments, std::move(env));
    return finish(*process, since);
}

std::vector<std::string> strings(const QStringList& list) {
    std::vector<std::string> out;
    for (const QString& s : list) out.push_back(s.toStdString());
    return out;
}

}  // namespace

// Each test starts the real binary and judges it from outside: by its exit status, its two output
// streams, the files it writes and the bytes that reach a pseudo terminal standing in for the
// controller.
class ProgramTest : public QObject {
    Q_OBJECT

private slots:
    // One row for each command line, with the exit status and a piece of text that each stream
    // must contain. The statuses follow what --help says: 0 for done, 1 for something that could
    // not be done, 2 for a wrong command line.
    void commandLine_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("stdoutHas");
        QTest::addColumn<QString>("stderrHas");
        QTest::newRow("help") << QStringList{"--help"} << 0 << "--port <PATH>"
                              << "";
        QTest::newRow("version") << QStringList{"--version"} << 0 << "monitor 0."
                                 << "";
        // Checks the status but no particular device, since the list depends on the machine the
        // test runs on.
        QTest::newRow("list ports") << QStringList{"--list-ports"} << 0 << ""
                                    << "";
        QTest::newRow("unknown mode") << QStringList{"--mode", "blue"} << 2 << ""
                                      << "unknown mode 'blue'";
        QTest::newRow("unknown option") << QStringList{"--colour"} << 2 << ""
                                        << "Unknown option 'colour'";
        QTest::newRow("port without a path") << QStringList{"--port"} << 2 << ""
                                             << "Missing value after '--port'";
        QTest::newRow("empty port") << QStringList{"--port", ""} << 2 << ""
                                    << "monitor: --port needs a path, such as /dev/ttyUSB0\n";
        QTest::newRow("help names the port's variable")
            << QStringList{"--help"} << 0 << "$MONITOR_PORT, else the one USB serial device"
            << "";
        QTest::newRow("help states the exit statuses")
            << QStringList{"--help"} << 0
            << "\nExit status: 0 when it ends normally or has done what was asked; 1 when the "
               "light cannot start or goes out, or what was asked cannot be done (a listing "
               "that cannot be made, a request the running Monitor refuses, no Monitor running "
               "for --status or --quit); 2 when the command line is wrong.\n"
            << "";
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
        // 32767 is the largest signed 16-bit number, so 32768 is the first width past the range.
        QTest::newRow("screen beyond 16 bits") << QStringList{"--screen", "32768x1080"} << 2 << ""
                                               << "each 1 to 32767";
        QTest::newRow("empty output") << QStringList{"--output", ""} << 2 << ""
                                      << "--output needs a monitor's name";
        QTest::newRow("screen with a sign") << QStringList{"--screen", "-1920x1080"} << 2 << ""
                                            << "bad screen size '-1920x1080'";
        // This row and the next are the nearest values outside the range on either side: 0 and
        // 101, for a limit of 1 to 100.
        QTest::newRow("brightness of zero") << QStringList{"--max-brightness", "0"} << 2 << ""
                                            << "bad brightness '0' (use a percentage, 1 to 100)";
        QTest::newRow("brightness past full") << QStringList{"--max-brightness", "101"} << 2 << ""
                                              << "bad brightness '101'";
        // The sign is refused although +50 would read as a valid number: the value has to be plain
        // digits.
        QTest::newRow("brightness with a sign") << QStringList{"--max-brightness", "+50"} << 2 << ""
                                                << "bad brightness '+50'";
        QTest::newRow("help names the limit")
            << QStringList{"--help"} << 0 << "--max-brightness <PERCENT>"
            << "";
        QTest::newRow("help states the limit's rounding")
            << QStringList{"--help"} << 0 << "number, halves up, so black stays black"
            << "";
        // A running instance is reached over the session bus only.
        QTest::newRow("status without a session bus")
            << QStringList{"--status"} << 1 << ""
            << "monitor: no D-Bus session bus (Failed to connect to socket /nonexistent/bus: No "
               "such file or directory): no running Monitor can be reached\n";
        QTest::newRow("quit without a session bus") << QStringList{"--quit"} << 1 << ""
                                                    << "no running Monitor can be reached";
        QTest::newRow("unknown capture source")
            << QStringList{"--capture", "screen"} << 2 << ""
            << "unknown capture source 'screen' (use x11, portal, wlr or auto)";
        // The name is given in capitals and reported in lower case, so case does not matter when a
        // source is looked up. A source known from another platform gets a message of its own
        // instead of being called unknown.
        QTest::newRow("a Windows capture source")
            << QStringList{"--capture", "DXGI"} << 2 << ""
            << "capture source 'dxgi' is for Windows (use x11, portal, wlr or auto)";
        QTest::newRow("help names the frame rate")
            << QStringList{"--help"} << 0 << "--frame-rate <N>"
            << "";
        // 0 and 61 lie just outside the range. 4294967297 is 2^32 + 1, which would turn into a
        // valid 1 if it were cut to 32 bits. The others have a sign, a fraction, a leading space
        // or letters where plain digits are needed.
        for (const char* rate : {"0", "61", "+20", "2.5", " 20", "ten", "4294967297"}) {
            // newRow copies the name, so the temporary text behind qPrintable need only last until
            // the end of this statement.
            QTest::newRow(qPrintable(QStringLiteral("frame rate '%1'").arg(rate)))
                << QStringList{"--frame-rate", rate} << 2 << ""
                << QStringLiteral("bad frame rate '%1' (use a whole number, 1 to 60)").arg(rate);
        }
        // A left-out value does not take the option after it, in any of its spellings.
        const struct {
            // An option left without its value, and what comes after it on the command line. The
            // second must not be swallowed as the value of the first.
            const char* option;
            const char* next;
        } missing[] = {
            {"--port", "--no-dialog"},
            {"--mode", "-h"},
            {"--screen", "--list-outputs"},
            {"--output", "--no-dialog"},
            {"--capture", "--print-rate=yes"},
            {"--frame-rate", "--no-dialog"},
            {"--port", "-platform"},
            {"--port", "--"},
            {"-mode", "--version"},
        };
        // The message has to name the option just as it was typed, with one dash or two: -mode
        // followed by --version says that -mode needs a value.
        for (const auto& m : missing) {
            QTest::newRow(qPrintable(QStringLiteral("%1 then %2").arg(m.option, m.next)))
                << QStringList{m.option, m.next, "--no-dialog"} << 2 << ""
                << QStringLiteral("monitor: %1 needs a value\n").arg(m.option);
        }
        // What only looks like an option is a value, as before.
        QTest::newRow("port named like an option")
            << QStringList{"--port", "--colour", "--no-dialog"} << 1 << ""
            << "cannot open /dev/--colour";
        // An equals sign ties the value to its option, so even text that is a real option is read
        // as a value here, and is then refused as a capture source.
        QTest::newRow("value given with =") << QStringList{"--capture=--no-dialog"} << 2 << ""
                                            << "unknown capture source '--no-dialog'";
    }

    // --help says which source auto would take in this session, and why.
    void captureChoiceInHelp_data() {
        QTest::addColumn<QString>("waylandDisplay");
        QTest::addColumn<QString>("sessionType");
        QTest::addColumn<QString>("said");
        // Shared by the first two rows: a session type of x11 and no session type at all lead to
        // the same choice for the same reason.
        const QString x11 = QStringLiteral(
            "\nScreen capture here: x11, since neither WAYLAND_DISPLAY nor "
            "XDG_SESSION_TYPE=wayland says Wayland.\n");
        QTest::newRow("x11 session") << ""
                                     << "x11" << x11;
        QTest::newRow("nothing set") << ""
                                     << "" << x11;
        // The two variables disagree on purpose: a Wayland display outweighs a session type of
        // x11.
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
        std::vector<std::string> env;
        // A variable is added only when its row gives it a value, so the rows without one test a
        // variable that is not set, not one that is set to nothing.
        if (!waylandDisplay.isEmpty())
            env.push_back("WAYLAND_DISPLAY=" + waylandDisplay.toStdString());
        if (!sessionType.isEmpty()) env.push_back("XDG_SESSION_TYPE=" + sessionType.toStdString());
        const Run run = runMonitor({"--help"}, env);
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.out.contains(said), qPrintable(run.out));
    }

    void commandLine() {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, stdoutHas);
        QFETCH(QString, stderrHas);
        const Run run = runMonitor(strings(arguments));
        // Checked before the status, so that a crash or a hang is reported as such and not as a
        // wrong exit code.
        QVERIFY(!run.signalled);
        // On a mismatch the message is the program's own error output, which usually says more
        // than the two numbers would.
        QVERIFY2(run.exitCode == exitCode, qPrintable(run.err));
        QVERIFY2(run.out.contains(stdoutHas), qPrintable(run.out));
        QVERIFY2(run.err.contains(stderrHas), qPrintable(run.err));
    }

    void printRateWritesEachRefresh() {
        PseudoTerminal pty;
        QVERIFY2(pty.ok(), pty.error().c_str());
        // No mode is given, so the program stays in OFF: it prints its rate while the terminal
        // should receive nothing.
        const std::unique_ptr<ChildProcess> process = startMonitor(
            {"--port", pty.slavePath(), "--print-rate", "--screen", "1920x1080", "--no-dialog"});
        QVERIFY(process->started());
        QStringList lines;
        // Two refreshes: the second covers a whole half second of ticks.
        const auto end = std::chrono::steady_clock::now() + kHangLimit;
        while (lines.size() < 2 && std::chrono::steady_clock::now() < end) {
            if (const std::optional<std::string> line = process->readLine(1s))
                lines << QString::fromStdString(*line).trimmed();
        }
        // Stops the program before the checks, since a failed QVERIFY leaves the test at once.
        process->terminate();
        QVERIFY2(lines.size() >= 2, qPrintable(lines.join(u'|')));
        for (const QString& line : lines) {
            bool isNumber = false;
            // A refresh covers half a second, so the ticks counted are doubled to give a rate per
            // second: 10 ticks print as 20. That is why an odd number cannot be right.
            const int rate = line.toInt(&isNumber);
            // Twice the ticks of one refresh period; a late refresh can count 21 ticks.
            QVERIFY2(isNumber && rate >= 0 && rate % 2 == 0, qPrintable(line));
        }
        // Mode OFF sends nothing, with or without these options.
        QVERIFY(pty.readFor(50ms).empty());
    }

    // --measure keeps every tick's times, what the paced benchmark reads: a record per tick,
    // each in order, written as the program runs and the last ones at its end.
    void measuredTicks() {
        PseudoTerminal pty;
        QVERIFY2(pty.ok(), pty.error().c_str());
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("ticks"));
        const std::unique_ptr<ChildProcess> process = startMonitor(
            {"--port", pty.slavePath(), "--mode", "on", "--measure", file.toStdString(),
             "--no-dialog"});
        QVERIFY(process->started());
        // 25 ticks: one batch written while running, and five left for the end.
        const std::vector<uint8_t> sent = pty.readExactly(25 * monitor::test::kTickBytes, 10s);
        QCOMPARE(sent.size(), size_t{25 * monitor::test::kTickBytes});
        // A status of 0 shows that the program ended in the normal way when asked to, which is
        // when the remaining records are written. The file is opened only after that.
        QCOMPARE(process->terminate(), 0);
        QFile records(file);
        QVERIFY(records.open(QIODevice::ReadOnly));
        const QStringList lines =
            QString::fromLatin1(records.readAll()).split(u'\n', Qt::SkipEmptyParts);
        // More ticks can pass between the last byte read and the end of the program, so 25 is a
        // lower limit and not an exact count.
        QVERIFY2(lines.size() >= 25, qPrintable(lines.join(u'|')));
        // Carries the end of one record over to the next. Starting at 0, it asks of the first
        // record no more than a start that is not negative.
        qint64 lastEnd = 0;
        for (const QString& line : lines) {
            const QStringList f = line.split(u' ');
            // A record is the word tick followed by start, end, CPU time at the start, CPU time at
            // the end, and the mode.
            QVERIFY2(f.size() == 6 && f[0] == QLatin1String("tick"), qPrintable(line));
            const qint64 start = f[1].toLongLong(), end = f[2].toLongLong();
            const qint64 cpuStart = f[3].toLongLong(), cpuEnd = f[4].toLongLong();
            // Ticks must not overlap: after a record that runs from 100 to 140, the next may start
            // at 140 but not at 139. The CPU times are compared only within one record.
            QVERIFY2(lastEnd <= start && start <= end && 0 <= cpuStart && cpuStart <= cpuEnd,
                     qPrintable(line));
            QCOMPARE(f[5], QStringLiteral("1"));  // ON
            lastEnd = end;
        }
    }

    // A record that is no regular file could hold the program in its open, or later in a
    // write, where no signal ends it: it is refused at once.
    void measuredTicksOnlyIntoARegularFile() {
        PseudoTerminal pty;
        QVERIFY2(pty.ok(), pty.error().c_str());
        QTemporaryDir dir;
        const QString pipe = dir.filePath(QStringLiteral("pipe"));
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        // Two kinds of path that exist but are no regular file: a named pipe, whose opening for
        // writing waits for a reader, and a directory.
        for (const QString& file : {pipe, dir.path()}) {
            const Run run = runMonitor({"--port", pty.slavePath(), "--mode", "on", "--measure",
                                        file.toStdString(), "--no-dialog"});
            // Had the program been held in the open, finish() would have stopped it after the hang
            // limit, and this check or the one on the status would fail.
            QVERIFY2(!run.signalled, qPrintable(run.err));
            QCOMPARE(run.exitCode, 1);
            QVERIFY2(
                run.err.contains(
                    QStringLiteral("monitor: cannot write %1: not a regular file\n").arg(file)),
                qPrintable(run.err));
        }
        // The mode was ON, so an empty terminal shows that the refusal came before the first tick.
        QVERIFY(pty.readFor(50ms).empty());
    }

    void missingPort() {
        const QString path = QStringLiteral("/dev/monitor-test-no-such-port");
        const Run run = runMonitor({"--port", path.toStdString(), "--mode", "on", "--no-dialog"});
        // The time is printed for whoever reads the log and is not checked, as it depends on the
        // machine.
        std::printf("missing port: ended after %lld ms\n", run.elapsedMs);
        QVERIFY(!run.signalled);
        QVERIFY2(run.exitCode != 0, qPrintable(run.err));
        // The message must have three parts: the path as given, the system's reason, and the
        // option that lists the devices present.
        QVERIFY2(run.err.contains(QStringLiteral("monitor: cannot open ") + path +
                                  QStringLiteral(": No such file or directory; monitor "
                                                 "--list-ports lists the serial devices found\n")),
                 qPrintable(run.err));
    }

    void farEndClosedMidRun() {
        PseudoTerminal pty;
        QVERIFY2(pty.ok(), pty.error().c_str());
        const std::unique_ptr<ChildProcess> process =
            startMonitor({"--port", pty.slavePath(), "--mode", "on", "--no-dialog"});
        QVERIFY(process->started());
        // Running without a screen: ON ticks with every slider at 0.
        const std::vector<uint8_t> first = pty.readExactly(monitor::test::kTickBytes, 10s);
        // Three frames of five bytes: the zone number, red, green and blue, then 0D. The exact
        // bytes prove that the program was really sending before the far end is closed.
        QCOMPARE(QString::fromStdString(hex(first)),
                 QStringLiteral("00 00 00 00 0D 01 00 00 00 0D 02 00 00 00 0D"));

        // With the master side closed, writes to the slave side fail with an input/output error,
        // much as when a serial adapter is pulled out during a run.
        pty.closeMaster();
        // The clock starts at the closing, so the printed time is how long the program took to
        // notice the loss and end.
        const Run run = finish(*process, std::chrono::steady_clock::now());
        std::printf("far end closed: ended after %lld ms\n", run.elapsedMs);
        QVERIFY(!run.signalled);
        QVERIFY2(run.exitCode == 1, qPrintable(run.err));
        QVERIFY2(run.err.contains(QStringLiteral("Input/output error")), qPrintable(run.err));
        // The report must also name the port, so that a user can tell which device was lost.
        QVERIFY2(run.err.contains(QString::fromStdString(pty.slavePath())), qPrintable(run.err));
        // The missing screen was only a warning.
        QVERIFY2(run.err.contains(QStringLiteral("monitor: warning: ")), qPrintable(run.err));
        // One report, not one per failed write.
        QCOMPARE(run.err.count(QStringLiteral("Input/output error")), 1);
    }
};

// The guiless main gives the tests a QCoreApplication and so needs no display: the window belongs
// to the subprocess, not to this one.
QTEST_GUILESS_MAIN(ProgramTest)

#include "program_test.moc"
