// led-emulator: plays the LED controller on a pseudo-terminal, so that Monitor can be tried
// without the hardware.

#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRect>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "base/signal_pipe.h"
#include "tools/led-emulator/emulator_window.h"
#include "tools/led-emulator/pty_reader.h"
#include "tools/led-emulator/text_display.h"

namespace {

using namespace monitor::emulator;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// QTimer counts in int milliseconds.
constexpr double kMaxQuitAfterSeconds = 2'000'000.0;

const char* const kDescription =
    "Plays the LED controller for Monitor, so that Monitor can be tried without the hardware.\n"
    "It opens a pseudo-terminal, prints its path as the first line of standard output and\n"
    "shows the three strips (left, top, right) in the colours Monitor sends, in a window (whose\n"
    "button starts Monitor on it) or, with --text, on this terminal. It ends with a summary\n"
    "when Monitor closes the port, on Ctrl-C, or after --quit-after.";

const char* const kExample =
    "\nExample:\n"
    "  led-emulator --text            prints the path, e.g. /dev/pts/7\n"
    "  monitor --port /dev/pts/7      in another terminal\n";

void printErr(const QString& message) {
    std::fprintf(stderr, "led-emulator: %s\n", qPrintable(message));
}

bool hasDisplay() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

// "613x467" as a size of at least one pixel each way.
std::optional<QSize> parseSize(const QString& text) {
    static const QRegularExpression pattern(
        QStringLiteral("^([1-9][0-9]{0,4})x([1-9][0-9]{0,4})$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch()) return std::nullopt;
    return QSize(match.captured(1).toInt(), match.captured(2).toInt());
}

// Moves the window next to where a window of the other size stands once centred on the
// screen, on the side with more room, at the same height. Where the room is too small, the
// window keeps to the screen's edge and covers as little of the other as it can.
void placeBeside(QWidget& window, const QSize& other) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    constexpr int kGap = 16;   // room for both frames, and a little air
    constexpr int kFrame = 8;  // the window manager's frame on the far side, by the screen edge
    const QRect area = screen->availableGeometry();
    QRect centred(QPoint(), other);
    centred.moveCenter(area.center());
    const int leftRoom = centred.left() - area.left() - kGap - kFrame;
    const int rightRoom = area.right() - centred.right() - kGap - kFrame;
    const int room = std::max(leftRoom, rightRoom);
    if (room >= window.minimumWidth() && room < window.width()) {
        window.resize(room, window.height());
    }
    int x =
        rightRoom >= leftRoom ? centred.right() + 1 + kGap : centred.left() - kGap - window.width();
    x = std::clamp(x, area.left() + kFrame,
                   std::max(area.left() + kFrame, area.right() + 1 - kFrame - window.width()));
    int y = area.center().y() - window.height() / 2;
    y = std::max(y, area.top());
    window.move(x, y);
}

// Moves the window below where a window of the other size stands once centred on the
// screen, into the middle of the screen that Monitor's scan areas leave free: they reach a
// sixth of the way in from the left, top and right edges. The window shrinks to fit there,
// down to its minimum size.
void placeBelow(QWidget& window, const QSize& other) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    constexpr int kGap = 16;    // between the two frames
    constexpr int kFrame = 8;   // the window manager's frame at the sides and the bottom
    constexpr int kTitle = 32;  // and its title bar
    const QRect whole = screen->geometry();
    const QRect area = screen->availableGeometry();
    const double w = whole.width();
    const double h = whole.height();
    // The last column of the left area, the first of the right one, the last row of the top
    // one, as "Set" computes them for this screen's size.
    const int leftEnd = whole.left() + static_cast<int>(std::lround(w / 2 - w / 3));
    const int rightStart = whole.left() + static_cast<int>(std::lround(w / 2 + w / 3));
    const int topEnd = whole.top() + static_cast<int>(std::lround(h / 2 - h / 3));
    QRect centred(QPoint(), other + QSize(0, kTitle));  // the other window with its frame
    centred.moveCenter(area.center());

    const int left = std::max(leftEnd + 1, area.left());
    const int right = std::min(rightStart - 1, area.right());
    const int top = std::max({centred.bottom() + 1 + kGap, topEnd + 1, area.top()});
    const int width = std::clamp(right + 1 - left - 2 * kFrame, window.minimumWidth(),
                                 std::max(window.minimumWidth(), window.width()));
    const int height = std::clamp(area.bottom() + 1 - top - kTitle - kFrame, window.minimumHeight(),
                                  std::max(window.minimumHeight(), window.height()));
    window.resize(width, height);
    int x = centred.center().x() - width / 2 - kFrame;
    x = std::clamp(x, left, std::max(left, right + 1 - width - 2 * kFrame));
    window.move(x,
                std::min(top, std::max(area.top(), area.bottom() + 1 - height - kTitle - kFrame)));
}

}  // namespace

int main(int argc, char* argv[]) {
    // A reader of the first line may go away; the run goes on without its stdout.
    ::signal(SIGPIPE, SIG_IGN);

    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(kDescription));
    const QCommandLineOption helpOption(QStringList{"h", "help"},
                                        QStringLiteral("Show this help and exit."));
    const QCommandLineOption textOption(
        QStringLiteral("text"),
        QStringLiteral("Show the strips on this terminal, not in a window."));
    const QCommandLineOption colorOption(
        QStringLiteral("color"),
        QStringLiteral("With --text: ANSI colours even when the output is not a terminal."));
    const QCommandLineOption noColorOption(
        QStringLiteral("no-color"),
        QStringLiteral("With --text: plain text, no ANSI colours (as with NO_COLOR set, or when "
                       "the output is not a terminal)."));
    const QCommandLineOption quietOption(
        QStringLiteral("quiet"),
        QStringLiteral("No hints on connecting Monitor by hand and no button to start it, for a "
                       "script that connects it itself; errors are still said."));
    const QCommandLineOption besideOption(
        QStringLiteral("beside"),
        QStringLiteral("Place the window beside a <W>x<H> window centred on the screen (as "
                       "Monitor's window is when restored), on the side with more room."),
        QStringLiteral("WxH"));
    const QCommandLineOption belowOption(
        QStringLiteral("below"),
        QStringLiteral("Place the window below a <W>x<H> window centred on the screen (as "
                       "Monitor's window is when restored), in the middle of the screen where "
                       "Monitor's scan areas do not reach."),
        QStringLiteral("WxH"));
    const QCommandLineOption pathFileOption(
        QStringLiteral("path-file"),
        QStringLiteral("Also write the pseudo-terminal's path to <file>."), QStringLiteral("file"));
    const QCommandLineOption quitAfterOption(QStringLiteral("quit-after"),
                                             QStringLiteral("End after <seconds>."),
                                             QStringLiteral("seconds"));
    parser.addOptions({helpOption, textOption, colorOption, noColorOption, quietOption,
                       besideOption, belowOption, pathFileOption, quitAfterOption});
    const bool parsed = parser.parse(arguments);
    const bool help = parsed && parser.isSet(helpOption);
    const bool text = parsed && parser.isSet(textOption);

    if (!parsed) {
        printErr(parser.errorText() + QStringLiteral(" See led-emulator --help."));
        return kExitUsage;
    }
    if (!help && !parser.positionalArguments().isEmpty()) {
        printErr(QStringLiteral("unexpected argument '%1'. See led-emulator --help.")
                     .arg(parser.positionalArguments().constFirst()));
        return kExitUsage;
    }
    if (!help && parser.isSet(colorOption) && parser.isSet(noColorOption)) {
        printErr(QStringLiteral("--color and --no-color ask for opposite things; give one"));
        return kExitUsage;
    }
    if (!help && parser.isSet(besideOption) && parser.isSet(belowOption)) {
        printErr(QStringLiteral("--beside and --below ask for two places; give one"));
        return kExitUsage;
    }
    std::optional<QSize> beside;
    std::optional<QSize> below;
    for (const auto& [option, size] :
         {std::pair{&besideOption, &beside}, std::pair{&belowOption, &below}}) {
        if (help || !parser.isSet(*option)) continue;
        *size = parseSize(parser.value(*option));
        if (!*size) {
            printErr(QStringLiteral("--%1 wants a size such as 613x467, not '%2'")
                         .arg(option->names().constFirst(), parser.value(*option)));
            return kExitUsage;
        }
    }
    const bool quiet = parser.isSet(quietOption);
    std::optional<double> quitAfter;
    if (!help && parser.isSet(quitAfterOption)) {
        bool ok = false;
        const double seconds = parser.value(quitAfterOption).toDouble(&ok);
        if (!ok || !std::isfinite(seconds) || seconds <= 0 || seconds > kMaxQuitAfterSeconds) {
            printErr(QStringLiteral("--quit-after wants a number of seconds above 0, not '%1'")
                         .arg(parser.value(quitAfterOption)));
            return kExitUsage;
        }
        quitAfter = seconds;
    }

    std::unique_ptr<QCoreApplication> app;
    if (help || text) {
        app = std::make_unique<QCoreApplication>(argc, argv);
    } else {
        if (!hasDisplay()) {
            printErr(
                QStringLiteral("no display to open a window on; use --text to show the "
                               "strips on this terminal"));
            return kExitUsage;
        }
        app = std::make_unique<QApplication>(argc, argv);
    }
    QCoreApplication::setApplicationName(QStringLiteral("led-emulator"));
    if (help) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        std::fputs(kExample, stdout);
        return 0;
    }
    // Colour codes are for a terminal: a pipe or a file gets plain lines unless asked.
    const bool colour = parser.isSet(colorOption) ||
                        (!parser.isSet(noColorOption) && qEnvironmentVariableIsEmpty("NO_COLOR") &&
                         ::isatty(STDOUT_FILENO) == 1);

    // Ctrl-C and friends reach the event loop through the signal pipe.
    monitor::SignalPipe endSignals{SIGINT, SIGTERM, SIGHUP};
    if (!endSignals.ok()) {
        printErr(QStringLiteral("cannot catch Ctrl-C: %1")
                     .arg(QString::fromLocal8Bit(std::strerror(errno))));
        return kExitFailure;
    }

    PtyReader reader;
    if (!reader.open()) {
        printErr(reader.errorString());
        return kExitFailure;
    }
    const QByteArray path = reader.slavePath().toLocal8Bit();
    if (parser.isSet(pathFileOption)) {
        // Written to a temporary file and renamed, so a script never reads half a path.
        const QString pathFile = parser.value(pathFileOption);
        QSaveFile file(pathFile);
        if (!file.open(QIODevice::WriteOnly) || file.write(path + '\n') != path.size() + 1 ||
            !file.commit()) {
            printErr(QStringLiteral("cannot write %1: %2").arg(pathFile, file.errorString()));
            return kExitFailure;
        }
    }
    std::fprintf(stdout, "%s\n", path.constData());
    std::fflush(stdout);
    if (!quiet) std::fprintf(stderr, "connect Monitor with: monitor --port %s\n", path.constData());

    std::unique_ptr<TextDisplay> textDisplay;
    std::unique_ptr<EmulatorWindow> window;
    bool ending = false;
    const auto end = [&](int code) {
        if (ending) return;
        ending = true;
        reader.finish();
        if (textDisplay) textDisplay->flush();
        const std::string summary = formatSummary(reader.decoder());
        std::fputs(summary.c_str(), stdout);
        std::fflush(stdout);
        QCoreApplication::exit(code);
    };

    if (text) {
        textDisplay = std::make_unique<TextDisplay>(reader.decoder(), stdout, colour);
        QObject::connect(&reader, &PtyReader::framesDecoded, textDisplay.get(),
                         &TextDisplay::update);
        QObject::connect(&reader, &PtyReader::peerConnected, textDisplay.get(),
                         &TextDisplay::peerConnected);
        textDisplay->showWaiting();
    } else {
        window = std::make_unique<EmulatorWindow>(reader, quiet);
        if (beside) placeBeside(*window, *beside);
        if (below) placeBelow(*window, *below);
        QObject::connect(window.get(), &EmulatorWindow::closed, [&] { end(0); });
        window->show();
    }
    QObject::connect(&reader, &PtyReader::peerClosed, [&] {
        if (textDisplay) textDisplay->peerClosed();
        end(0);
    });
    QObject::connect(&reader, &PtyReader::failed, [&](const QString& message) {
        printErr(message);
        end(kExitFailure);
    });

    QSocketNotifier signalNotifier(endSignals.fd(), QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, [&] {
        endSignals.take();
        end(0);
    });
    if (quitAfter) {
        QTimer::singleShot(std::chrono::milliseconds(std::llround(*quitAfter * 1000.0)),
                           [&] { end(0); });
    }
    return QCoreApplication::exec();
}
