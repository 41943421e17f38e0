// Whole runs of the led-emulator program, with this test playing Monitor on its line.

#include <signal.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/frame_stream.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/tools/serial_client.h"

namespace {

using namespace std::chrono_literals;
using monitor::test::ChildProcess;
using monitor::test::frame;
using monitor::test::SerialClient;

constexpr auto kStartTimeout = 20s;  // a sanitizer build starts slowly
// This also bounds each wait for output, so a run that does not print what a test expects fails
// after ten seconds instead of hanging.
constexpr auto kEndTimeout = 10s;

/// The emulator's arguments after its path.
std::vector<std::string> emulator(const QStringList& arguments) {
    std::vector<std::string> argv{LED_EMULATOR_BINARY};
    for (const QString& a : arguments) argv.push_back(a.toStdString());
    return argv;
}

// Runs the program as a child and captures its output. A test calls start() first, because the
// other helpers use m_process without a check, and the path it returns is where a SerialClient
// connects. output() leaves that first line out, so expectations need not know which
// pseudo-terminal was given.
class EmulatorProgramTest : public ::testing::Test {
protected:
    /// Starts the program and reads the path from the first line of its output.
    std::string start(const QStringList& arguments) {
        m_process = std::make_unique<ChildProcess>(emulator(arguments));
        // When no line comes in time the path is empty, and the caller's check on the path or on
        // the client then fails.
        const std::optional<std::string> line = m_process->readLine(kStartTimeout);
        return line ? QString::fromStdString(*line).trimmed().toStdString() : std::string();
    }

    /// Waits until the output holds text (or the program ends).
    void waitForOutput(const std::string& text) { m_process->waitForOutput(text, kEndTimeout); }

    /// Waits for the program to end by itself; whether it did.
    bool waitForEnd() { return m_process->waitFor(kEndTimeout).has_value(); }
    /// Its output after the first line.
    std::string output() const {
        const std::string& all = m_process->out();
        // With "/dev/pts/4" on the first line the newline is at index 10 and the result starts at
        // 11. Until a newline has arrived, the whole text is returned.
        const size_t firstLine = all.find('\n');
        return firstLine == std::string::npos ? all : all.substr(firstLine + 1);
    }
    /// The exit status once it has ended, -1 before.
    int exitCode() { return m_process->waitFor(0ms).value_or(-1); }

    // QCoreApplication takes argc by reference and needs argc and argv for as long as it lives, so
    // these three members must stay declared before m_app. The name fills its array exactly:
    // eleven characters and the ending null.
    int m_argc = 1;
    char m_name[12] = "tools_tests";
    char* m_argv[2] = {m_name, nullptr};
    QCoreApplication m_app{m_argc, m_argv};
    std::unique_ptr<ChildProcess> m_process;  // ended with the test
};

// Compares the complete output at the end, so each step waits for the line it causes before the
// next step is taken; without the waits two changes could fall together and a line be missing.
TEST_F(EmulatorProgramTest, TextRunShowsEachChangeAndEndsWhenMonitorCloses) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString pathFile = dir.filePath(QStringLiteral("pty-path"));
    const std::string path = start({"--text", "--color", "--path-file", pathFile});
    ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << "first line: " << path;
    QFile written(pathFile);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // The file is read without any wait, so the program has to write it before it prints the path
    // on its output.
    EXPECT_EQ(written.readAll().toStdString(), path + "\n");

    // Each state of the line is a line of its own: nobody yet, then Monitor silent on it.
    const std::string waiting = "waiting for Monitor\n";
    // The client must not open the line before this state is printed, or the program could go
    // straight to the connected state.
    waitForOutput(waiting);
    SerialClient client(path);
    ASSERT_TRUE(client.ok()) << client.error();
    const std::string connected = "connected, no frames yet\n";
    waitForOutput(waiting + connected);
    ASSERT_TRUE(
        client.writeFrames({frame(0, 255, 0, 0), frame(1, 12, 34, 56), frame(2, 13, 0, 255)}));
    // Each strip is its letter, two spaces on a background of its colour, a reset, then the three
    // values padded to width three: 0 becomes two spaces and a 0. One line covers all three
    // strips.
    const std::string first =
        "L \x1b[48;2;255;0;0m  \x1b[0m 255   0   0   T \x1b[48;2;12;34;56m  \x1b[0m  12  34  56"
        "   R \x1b[48;2;13;0;255m  \x1b[0m  13   0 255\n";
    waitForOutput(waiting + connected + first);
    // The same colours again change nothing; then the left strip goes dark.
    ASSERT_TRUE(
        client.writeFrames({frame(0, 255, 0, 0), frame(1, 12, 34, 56), frame(2, 13, 0, 255)}));
    // One frame for zone 0 alone is enough to cause a new line, in which T and R repeat their last
    // colours.
    ASSERT_TRUE(client.writeFrames({frame(0, 0, 0, 0)}));
    client.close();

    ASSERT_TRUE(waitForEnd()) << "still running after the client closed";
    EXPECT_FALSE(m_process->signalled());
    EXPECT_EQ(exitCode(), 0);
    const std::string second =
        "L \x1b[48;2;0;0;0m  \x1b[0m   0   0   0   T \x1b[48;2;12;34;56m  \x1b[0m  12  34  56"
        "   R \x1b[48;2;13;0;255m  \x1b[0m  13   0 255\n";
    // Frames are counted even when they change nothing: L has two full rounds and the dark frame,
    // 3, while T and R have the two rounds, 2 each. The repeated round adds no line between first
    // and second.
    EXPECT_EQ(output(), waiting + connected + first + second +
                            "Monitor has disconnected\n"
                            "frames received: L 3  T 2  R 2\n"
                            "malformed frames: 0 (0 bytes skipped)\n");
}

TEST_F(EmulatorProgramTest, PlainTextShowsTheStateAfterMalformedFrames) {
    const std::string path = start({"--text", "--no-color"});
    SerialClient client(path);
    ASSERT_TRUE(client.ok()) << client.error() << " (first line: " << path << ")";
    ASSERT_TRUE(client.write(frame(0, 0, 10, 20)));
    // Five bytes with the right terminator, 13, but no zone 7 exists, so they count as one
    // malformed frame with 5 bytes skipped.
    ASSERT_TRUE(client.write({7, 1, 2, 3, 13}));
    ASSERT_TRUE(client.writeFrames({frame(1, 30, 40, 50), frame(2, 60, 70, 80)}));
    client.close();

    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(exitCode(), 0);
    EXPECT_EQ(output().find('\x1b'), std::string::npos) << output();
    // Only the end of the output is fixed. The lines before it depend on how many of the frames
    // the program has read when it prints.
    const std::string ending =
        "L   0  10  20   T  30  40  50   R  60  70  80\n"
        "Monitor has disconnected\n"
        "frames received: L 1  T 1  R 1\n"
        "malformed frames: 1 (5 bytes skipped)\n";
    // This must come before substr: with a shorter output the subtraction would wrap round and
    // substr would throw instead of the test reporting what was printed.
    ASSERT_GE(output().size(), ending.size()) << output();
    EXPECT_EQ(output().substr(output().size() - ending.size()), ending);
}

TEST_F(EmulatorProgramTest, CtrlCEndsCleanlyWithTheSummary) {
    const std::string path = start({"--text", "--no-color"});
    SerialClient client(path);
    ASSERT_TRUE(client.ok()) << client.error();
    ASSERT_TRUE(client.write(frame(0, 1, 2, 3)));
    // The frame must have been read before the signal goes out, or the summary could still say L
    // 0. The client stays open, so it is the signal and not a close that ends the run.
    waitForOutput("L   1   2   3");

    ASSERT_EQ(::kill(m_process->pid(), SIGINT), 0);
    ASSERT_TRUE(waitForEnd());
    // A program that left SIGINT to its default action would be killed by it; here it has to catch
    // the signal, print the summary and exit with 0.
    EXPECT_FALSE(m_process->signalled());
    EXPECT_EQ(exitCode(), 0);
    EXPECT_NE(output().find("frames received: L 1  T 0  R 0\n"), std::string::npos) << output();
}

TEST_F(EmulatorProgramTest, QuitAfterEndsWithoutAClient) {
    const std::string path = start({"--text", "--quit-after", "0.3"});
    EXPECT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(exitCode(), 0);
    // Nobody ever connected, so no line about a disconnection stands between the waiting state and
    // the summary.
    EXPECT_EQ(output(),
              "waiting for Monitor\n"
              "frames received: L 0  T 0  R 0\nmalformed frames: 0 (0 bytes skipped)\n");
}

// One run with a single red frame; colour tells whether an escape code is expected anywhere in its
// output.
struct ColourCase {
    const char* name;
    QStringList options;
    bool noColorVariable;
    bool onTerminal;  // standard output on a real terminal, not a pipe
    bool colour;
};

// Colour codes go to a terminal alone, unless asked for; NO_COLOR and --no-color turn them off.
TEST_F(EmulatorProgramTest, ColourCodesOnlyWhereTheyShow) {
    const ColourCase cases[] = {
        {"piped", {}, false, false, false},
        {"piped with --color", {"--color"}, false, false, true},
        {"terminal", {}, false, true, true},
        {"terminal with NO_COLOR", {}, true, true, false},
        {"terminal with --no-color", {"--no-color"}, false, true, false},
    };
    for (const ColourCase& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        // The path is taken from a file in every case, since with standard output on the terminal
        // there is no pipe to read the first line from.
        const QString pathFile = dir.filePath(QStringLiteral("pty-path"));
        monitor::test::PseudoTerminal terminal;
        ASSERT_TRUE(terminal.ok()) << terminal.error();
        // NO_COLOR is named in both cases, with a value to set it and bare to have it absent, so
        // that a NO_COLOR in the environment of the test run does not decide the result.
        ChildProcess process(
            emulator(QStringList{"--text", "--path-file", pathFile} + c.options),
            ChildProcess::Options{.env = {c.noColorVariable ? "NO_COLOR=1" : "NO_COLOR"},
                                  .stdoutFile = c.onTerminal ? terminal.slavePath() : ""});
        ASSERT_TRUE(process.started()) << process.err();
        QFile written(pathFile);
        // Looks every 10 ms, at most 20 s / 10 ms = 2000 times. If the file never appears, the
        // open below fails the test.
        for (int i = 0; i < kStartTimeout / 10ms && !written.exists(); ++i) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        SerialClient client(written.readAll().trimmed().toStdString());
        ASSERT_TRUE(client.ok()) << client.error();
        ASSERT_TRUE(client.write(frame(0, 255, 0, 0)));
        client.close();
        const std::optional<int> status = process.waitFor(kEndTimeout);
        ASSERT_TRUE(status);
        EXPECT_EQ(*status, 0);

        std::string output;
        if (c.onTerminal) {
            const std::vector<uint8_t> bytes = terminal.readFor(300ms);
            output.assign(bytes.begin(), bytes.end());
        } else {
            output = process.out();
        }
        // The colour values must be there first; otherwise an empty output would pass every case
        // that expects no escape code.
        ASSERT_NE(output.find("255   0   0"), std::string::npos) << output;
        EXPECT_EQ(output.find('\x1b') != std::string::npos, c.colour) << output;
    }
}

// Arguments that make the program end by itself, with the exit status and a part of the message it
// must give.
struct UsageCase {
    QStringList arguments;
    bool withoutDisplay;
    int exitCode;
    const char* says;  // in stdout or stderr
};

TEST_F(EmulatorProgramTest, UsageAndSetupErrors) {
    // The statuses follow one scheme: 0 for help, 2 for arguments that cannot be used, including
    // no --text where there is no display, and 1 when the arguments are fine but the path file
    // cannot be written.
    const UsageCase cases[] = {
        {{"--help"}, false, 0, "monitor --port /dev/pts/"},
        {{"--text", "--quit-after", "0"}, false, 2, "--quit-after wants a number of seconds"},
        {{"--text", "--quit-after", "soon"}, false, 2, "not 'soon'"},
        {{"--bogus"}, false, 2, "bogus"},
        {{"--text", "extra"}, false, 2, "unexpected argument 'extra'"},
        {{"--text", "--color", "--no-color"}, false, 2, "--color and --no-color"},
        {{"--beside", "613"}, false, 2, "--beside wants a size such as 613x467, not '613'"},
        {{"--below", "613x"}, false, 2, "--below wants a size such as 613x467, not '613x'"},
        {{"--beside", "613x467", "--below", "613x467"}, false, 2, "ask for two places"},
        {{"--text", "--path-file", "/nonexistent-dir/pty-path"},
         false,
         1,
         "cannot write /nonexistent-dir/pty-path"},
        {{}, true, 2, "use --text"},
    };
    for (const UsageCase& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        ChildProcess process(
            emulator(c.arguments),
            c.withoutDisplay
                ? std::vector<std::string>{"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}
                : std::vector<std::string>{});
        // The wait covers the whole run, start included, hence the longer timeout.
        const std::optional<int> status = process.waitFor(kStartTimeout);
        ASSERT_TRUE(status);
        EXPECT_FALSE(process.signalled());
        EXPECT_EQ(*status, c.exitCode);
        const std::string said = process.out() + process.err();
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
    }
}

}  // namespace
