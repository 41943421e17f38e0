// Whole runs of the led-emulator program, with this test playing Monitor on its line.

#include <signal.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <thread>

#include "tests/support/pseudo_terminal.h"
#include "tests/tools/serial_client.h"

namespace {

using namespace std::chrono_literals;
using monitor::test::frame;
using monitor::test::SerialClient;

constexpr int kStartTimeoutMs = 20'000;  // a sanitizer build starts slowly
constexpr int kEndTimeoutMs = 10'000;

class EmulatorProgramTest : public ::testing::Test {
protected:
    /// Starts the program and reads the path from the first line of its output.
    std::string start(const QStringList& arguments) {
        m_process.setProgram(QStringLiteral(LED_EMULATOR_BINARY));
        m_process.setArguments(arguments);
        m_process.start();
        if (!m_process.waitForStarted(kStartTimeoutMs)) return {};
        while (!m_process.canReadLine() && m_process.waitForReadyRead(kStartTimeoutMs)) {
        }
        return m_process.readLine().trimmed().toStdString();
    }

    /// Waits until the output holds text (or the program ends); returns all output so far.
    std::string waitForOutput(const std::string& text) {
        // What came with the first line is read already, and signals no more.
        m_output += m_process.readAllStandardOutput().toStdString();
        while (m_output.find(text) == std::string::npos &&
               m_process.waitForReadyRead(kEndTimeoutMs)) {
            m_output += m_process.readAllStandardOutput().toStdString();
        }
        m_output += m_process.readAllStandardOutput().toStdString();
        return m_output;
    }

    /// Waits for the program to end by itself; returns the rest of its output.
    bool waitForEnd() {
        const bool ended = m_process.waitForFinished(kEndTimeoutMs);
        m_output += m_process.readAllStandardOutput().toStdString();
        return ended;
    }

    void TearDown() override {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    int m_argc = 1;
    char m_name[12] = "tools_tests";
    char* m_argv[2] = {m_name, nullptr};
    QCoreApplication m_app{m_argc, m_argv};
    QProcess m_process;
    std::string m_output;
};

TEST_F(EmulatorProgramTest, TextRunShowsEachChangeAndEndsWhenMonitorCloses) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString pathFile = dir.filePath(QStringLiteral("pty-path"));
    const std::string path = start({"--text", "--color", "--path-file", pathFile});
    ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << "first line: " << path;
    QFile written(pathFile);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll().toStdString(), path + "\n");

    // Each state of the line is a line of its own: nobody yet, then Monitor silent on it.
    const std::string waiting = "waiting for Monitor\n";
    waitForOutput(waiting);
    SerialClient client(path);
    ASSERT_TRUE(client.ok()) << client.error();
    const std::string connected = "connected, no frames yet\n";
    waitForOutput(waiting + connected);
    ASSERT_TRUE(
        client.writeFrames({frame(0, 255, 0, 0), frame(1, 12, 34, 56), frame(2, 13, 0, 255)}));
    const std::string first =
        "L \x1b[48;2;255;0;0m  \x1b[0m 255   0   0   T \x1b[48;2;12;34;56m  \x1b[0m  12  34  56"
        "   R \x1b[48;2;13;0;255m  \x1b[0m  13   0 255\n";
    waitForOutput(waiting + connected + first);
    // The same colours again change nothing; then the left strip goes dark.
    ASSERT_TRUE(
        client.writeFrames({frame(0, 255, 0, 0), frame(1, 12, 34, 56), frame(2, 13, 0, 255)}));
    ASSERT_TRUE(client.writeFrames({frame(0, 0, 0, 0)}));
    client.close();

    ASSERT_TRUE(waitForEnd()) << "still running after the client closed";
    EXPECT_EQ(m_process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_process.exitCode(), 0);
    const std::string second =
        "L \x1b[48;2;0;0;0m  \x1b[0m   0   0   0   T \x1b[48;2;12;34;56m  \x1b[0m  12  34  56"
        "   R \x1b[48;2;13;0;255m  \x1b[0m  13   0 255\n";
    EXPECT_EQ(m_output, waiting + connected + first + second +
                            "Monitor has disconnected\n"
                            "frames received: L 3  T 2  R 2\n"
                            "malformed frames: 0 (0 bytes skipped)\n");
}

TEST_F(EmulatorProgramTest, PlainTextShowsTheStateAfterMalformedFrames) {
    const std::string path = start({"--text", "--no-color"});
    SerialClient client(path);
    ASSERT_TRUE(client.ok()) << client.error() << " (first line: " << path << ")";
    ASSERT_TRUE(client.write(frame(0, 0, 10, 20)));
    ASSERT_TRUE(client.write({7, 1, 2, 3, 13}));
    ASSERT_TRUE(client.writeFrames({frame(1, 30, 40, 50), frame(2, 60, 70, 80)}));
    client.close();

    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(m_process.exitCode(), 0);
    EXPECT_EQ(m_output.find('\x1b'), std::string::npos) << m_output;
    const std::string ending =
        "L   0  10  20   T  30  40  50   R  60  70  80\n"
        "Monitor has disconnected\n"
        "frames received: L 1  T 1  R 1\n"
        "malformed frames: 1 (5 bytes skipped)\n";
    ASSERT_GE(m_output.size(), ending.size()) << m_output;
    EXPECT_EQ(m_output.substr(m_output.size() - ending.size()), ending);
}

TEST_F(EmulatorProgramTest, CtrlCEndsCleanlyWithTheSummary) {
    const std::string path = start({"--text", "--no-color"});
    SerialClient client(path);
    ASSERT_TRUE(client.ok()) << client.error();
    ASSERT_TRUE(client.write(frame(0, 1, 2, 3)));
    waitForOutput("L   1   2   3");

    ASSERT_EQ(::kill(static_cast<pid_t>(m_process.processId()), SIGINT), 0);
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(m_process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_process.exitCode(), 0);
    EXPECT_NE(m_output.find("frames received: L 1  T 0  R 0\n"), std::string::npos) << m_output;
}

TEST_F(EmulatorProgramTest, QuitAfterEndsWithoutAClient) {
    const std::string path = start({"--text", "--quit-after", "0.3"});
    EXPECT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(m_process.exitCode(), 0);
    EXPECT_EQ(m_output,
              "waiting for Monitor\n"
              "frames received: L 0  T 0  R 0\nmalformed frames: 0 (0 bytes skipped)\n");
}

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
        const QString pathFile = dir.filePath(QStringLiteral("pty-path"));
        monitor::test::PseudoTerminal terminal;
        ASSERT_TRUE(terminal.ok()) << terminal.error();
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("NO_COLOR"));
        if (c.noColorVariable) env.insert(QStringLiteral("NO_COLOR"), QStringLiteral("1"));
        process.setProcessEnvironment(env);
        if (c.onTerminal) {
            process.setStandardOutputFile(QString::fromStdString(terminal.slavePath()));
        }
        process.start(QStringLiteral(LED_EMULATOR_BINARY),
                      QStringList{"--text", "--path-file", pathFile} + c.options);
        ASSERT_TRUE(process.waitForStarted(kStartTimeoutMs));
        QFile written(pathFile);
        for (int i = 0; i < kStartTimeoutMs / 10 && !written.exists(); ++i) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        SerialClient client(written.readAll().trimmed().toStdString());
        ASSERT_TRUE(client.ok()) << client.error();
        ASSERT_TRUE(client.write(frame(0, 255, 0, 0)));
        client.close();
        ASSERT_TRUE(process.waitForFinished(kEndTimeoutMs));
        EXPECT_EQ(process.exitCode(), 0);

        std::string output;
        if (c.onTerminal) {
            const std::vector<uint8_t> bytes = terminal.readFor(300ms);
            output.assign(bytes.begin(), bytes.end());
        } else {
            output = process.readAllStandardOutput().toStdString();
        }
        ASSERT_NE(output.find("255   0   0"), std::string::npos) << output;
        EXPECT_EQ(output.find('\x1b') != std::string::npos, c.colour) << output;
    }
}

struct UsageCase {
    QStringList arguments;
    bool withoutDisplay;
    int exitCode;
    const char* says;  // in stdout or stderr
};

TEST_F(EmulatorProgramTest, UsageAndSetupErrors) {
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
        QProcess process;
        if (c.withoutDisplay) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
                env.remove(QString::fromLatin1(name));
            }
            process.setProcessEnvironment(env);
        }
        process.start(QStringLiteral(LED_EMULATOR_BINARY), c.arguments);
        ASSERT_TRUE(process.waitForFinished(kStartTimeoutMs));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), c.exitCode);
        const std::string said =
            (process.readAllStandardOutput() + process.readAllStandardError()).toStdString();
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
    }
}

}  // namespace
