#include "app/command_line.h"

#include <QCommandLineParser>
#include <functional>
#include <vector>

#include "app/capture_platform.h"
#include "app/platform_words.h"
#include "app/value_words.h"
#include "engine/controller_record.h"
#include "link/brightness_limit.h"

namespace monitor {

namespace {
// Screen coordinates are 16-bit.
constexpr int kMaxScreenSide = 32767;
}  // namespace

std::optional<int16_t> modeFromName(const QString& name) {
    for (const ModeName& m : kModeNames)
        if (name.compare(QLatin1String(m.name), Qt::CaseInsensitive) == 0) return m.mode;
    return std::nullopt;
}

QString modeName(int16_t mode) {
    for (const ModeName& m : kModeNames)
        if (m.mode == mode) return QString::fromLatin1(m.name);
    return QStringLiteral("off");
}

std::optional<QSize> screenSizeFromText(const QString& text) {
    const qsizetype x = text.indexOf(u'x', 0, Qt::CaseInsensitive);
    if (x < 0) return std::nullopt;
    const std::optional<int> width = wholeNumberIn(QStringView(text).left(x), 1, kMaxScreenSide);
    const std::optional<int> height =
        wholeNumberIn(QStringView(text).mid(x + 1), 1, kMaxScreenSide);
    if (!width || !height) return std::nullopt;
    return QSize(*width, *height);
}

std::optional<int> brightnessFromText(const QString& text) {
    return wholeNumberIn(text, kMinBrightnessPercent, kMaxBrightnessPercent);
}

namespace {

/// What an option's value does to the options: the error to say when it cannot be used,
/// else empty. An option without a value is given an empty text.
using Take =
    std::function<QString(const QString& value, const CapturePlatform& here, CommandLine& options)>;

/// One option: how it is written and helped, and where its value goes. The help and the
/// parse read the same row, so an option is added in one place.
struct OptionRow {
    QStringList names;
    QString valueName;  // empty for an option without a value
    QString help;       // empty: not in the help
    Take take;          // empty: left to Qt (its own display options)
    QString (*helpHere)(const CapturePlatform& here) = nullptr;  // help naming the sources
};

Take flag(bool CommandLine::*field) {
    return [field](const QString&, const CapturePlatform&, CommandLine& options) {
        options.*field = true;
        return QString();
    };
}

/// A text that must not be empty; needed says what it should have been.
Take nonEmpty(QString CommandLine::*field, const QString& needed) {
    return [field, needed](const QString& value, const CapturePlatform&, CommandLine& options) {
        options.*field = value;
        return value.isEmpty() ? needed : QString();
    };
}

QString takeMode(const QString& value, const CapturePlatform&, CommandLine& options) {
    options.mode = modeFromName(value);
    return options.mode ? QString() : badModeText(value);
}

QString takeScreen(const QString& value, const CapturePlatform&, CommandLine& options) {
    if (value.compare(QLatin1String("auto"), Qt::CaseInsensitive) == 0) {
        options.screenAuto = true;
        return {};
    }
    options.screen = screenSizeFromText(value);
    if (options.screen) return {};
    return QStringLiteral(
               "bad screen size '%1' (use WxH, each 1 to %2, such as 1920x1080, or auto)")
        .arg(value)
        .arg(kMaxScreenSide);
}

QString takeCapture(const QString& value, const CapturePlatform& here, CommandLine& options) {
    const CaptureAsked asked = captureFromName(here, value);
    options.capture = asked.source;
    return asked.error;
}

QString takeFrameRate(const QString& value, const CapturePlatform&, CommandLine& options) {
    const std::optional<int> rate = wholeNumberIn(value, 1, kMaxFrameRate);
    if (rate) options.frameRate = *rate;
    return rate ? QString()
                : QStringLiteral("bad frame rate '%1' (use a whole number, 1 to %2)")
                      .arg(value)
                      .arg(kMaxFrameRate);
}

QString takeBrightness(const QString& value, const CapturePlatform&, CommandLine& options) {
    options.maxBrightness = brightnessFromText(value);
    return options.maxBrightness ? QString() : badBrightnessText(value);
}

/// One of Qt's options that choose the display, kept for the probe before Qt opens it.
Take qtValue(QString CommandLine::*field) {
    return [field](const QString& value, const CapturePlatform&, CommandLine& options) {
        options.*field = value;
        return QString();
    };
}

// Every option, in the order the help lists them and their values are checked: one row each,
// so that an option's spelling, help and value handling cannot drift apart.
const std::vector<OptionRow> kOptions{
    {{QStringLiteral("port")},
     QStringLiteral("PATH"),
     QStringLiteral("Serial port of the LED controller (default: %1, else the one USB serial "
                    "device present).")
         .arg(QLatin1String(platformWords().portVariable)),
     nonEmpty(&CommandLine::port, QStringLiteral("--port needs a path, such as %1")
                                      .arg(QLatin1String(platformWords().portExample)))},
    {{QStringLiteral("mode")},
     QStringLiteral("MODE"),
     QStringLiteral("Mode at start: off (default, nothing is sent), on, rnd or auto."),
     takeMode},
    {{QStringLiteral("list-ports")},
     {},
     QStringLiteral("Lists the serial devices and exits."),
     flag(&CommandLine::listPorts)},
    {{QStringLiteral("no-dialog")},
     {},
     QStringLiteral("Reports failures on stderr only, without a dialog."),
     flag(&CommandLine::noDialog)},
    {{QStringLiteral("print-rate")},
     {},
     QStringLiteral("Also writes the ticks per second shown in the window to stdout, one line "
                    "per refresh."),
     flag(&CommandLine::printRate)},
    {{QStringLiteral("screen")},
     QStringLiteral("WxH|auto"),
     QStringLiteral("Screen size for the scan areas, as if typed into the size boxes and \"Set\" "
                    "pressed at start, e.g. 1920x1080; auto takes the size of the monitor of "
                    "--output, else follows the primary monitor as --output would."),
     takeScreen},
    {{QStringLiteral("output")},
     QStringLiteral("NAME"),
     QStringLiteral("The monitor the light sits behind, as --list-outputs names it: the scan "
                    "areas follow it, sized for it unless --screen gives a size."),
     nonEmpty(&CommandLine::output,
              QStringLiteral("--output needs a monitor's name (see --list-outputs)"))},
    {{QStringLiteral("list-outputs")}, {}, {}, flag(&CommandLine::listOutputs), listOutputsHelp},
    {{QStringLiteral("capture")}, QStringLiteral("SOURCE"), {}, takeCapture, captureHelp},
    {{QStringLiteral("frame-rate")},
     QStringLiteral("N"),
     QStringLiteral("The most frames per second asked of the desktop's screen-share stream "
                    "(portal capture), 1 to %1 (default %2). Each frame costs the desktop's "
                    "compositor a picture drawn and sent: in software rendering, with a screen "
                    "that changes all the time, roughly a whole core at 40, half at 20 and a "
                    "third at 10. A change after a still moment reaches the light as soon at "
                    "any rate; a picture that keeps changing is followed in steps of about "
                    "1/30, 1/16 and 1/9 s.")
         .arg(kMaxFrameRate)
         .arg(kDefaultFrameRate),
     takeFrameRate},
    {{QStringLiteral("reconnect")},
     {},
     QStringLiteral("When the LED controller goes away, waits for it to come back instead of "
                    "ending."),
     flag(&CommandLine::reconnect)},
    {{QStringLiteral("follow-session")},
     {},
     QStringLiteral("Turns the strips off while the screen is locked and before the machine "
                    "sleeps, and goes on afterwards."),
     flag(&CommandLine::followSession)},
    {{QStringLiteral("off-on-exit")},
     {},
     QStringLiteral("Turns the strips off when the program ends."),
     flag(&CommandLine::offOnExit)},
    {{QStringLiteral("remember")},
     {},
     QStringLiteral("Keeps the colour and speed sliders, the mark box, the size set with \"Set\", "
                    "the mode and the brightness limit between runs, in the user's config "
                    "folder; --mode, --screen and --max-brightness given here win."),
     flag(&CommandLine::remember)},
    {{QStringLiteral("max-brightness")},
     QStringLiteral("PERCENT"),
     QStringLiteral("Caps every channel of every frame at PERCENT (1 to 100, default 100) of "
                    "full: each value becomes value x PERCENT / 100 rounded to the nearest whole "
                    "number, halves up, so black stays black and 100 changes nothing."),
     takeBrightness},
    {{QStringLiteral("status")},
     {},
     QStringLiteral("Prints the mode, port and state of the Monitor running in this session and "
                    "exits (1 when none runs)."),
     flag(&CommandLine::status)},
    {{QStringLiteral("quit")},
     {},
     QStringLiteral("Ends the Monitor running in this session as its \"Quit\" does, waits until "
                    "it has, and exits (1 when none runs)."),
     flag(&CommandLine::quit)},
    // Our own help and version options: Qt's would add --help-all, which needs the GUI.
    {{QStringLiteral("h"), QStringLiteral("help")},
     {},
     QStringLiteral("Shows this help and exits."),
     flag(&CommandLine::help)},
    {{QStringLiteral("v"), QStringLiteral("version")},
     {},
     QStringLiteral("Shows the version and exits."),
     flag(&CommandLine::version)},
    // For the benchmarks: the wall and CPU time of every AUTO tick, kept in a file.
    {{QStringLiteral("measure")},
     QStringLiteral("FILE"),
     {},
     nonEmpty(&CommandLine::measureFile, QStringLiteral("--measure needs a file"))},
    // Qt's own options of that form (-platform offscreen) are left to QApplication.
    {{QStringLiteral("platform")}, QStringLiteral("value"), {}, qtValue(&CommandLine::qtPlatform)},
    {{QStringLiteral("display")}, QStringLiteral("value"), {}, qtValue(&CommandLine::qtDisplay)},
    {{QStringLiteral("style")}, QStringLiteral("value"), {}, {}},
    {{QStringLiteral("platformtheme")}, QStringLiteral("value"), {}, {}},
    {{QStringLiteral("qwindowgeometry")}, QStringLiteral("value"), {}, {}},
};

/// The name an argument gives when it is written as an option (-name, --name, --name=value),
/// else an empty text.
QString optionName(const QString& argument) {
    // A lone "-" is an ordinary argument by convention, not an option without a name.
    if (!argument.startsWith(u'-') || argument == QLatin1String("-")) return {};
    // One or two dashes make no difference: "-platform" gives "platform" and "--mode=on" gives
    // "mode". "--" leaves an empty name, so callers that care about it compare the whole argument.
    const QString name = argument.mid(argument.startsWith(QLatin1String("--")) ? 2 : 1);
    const qsizetype equals = name.indexOf(u'=');
    return equals < 0 ? name : name.left(equals);
}

/// The option, as written, whose value was left out: the argument after it is one of the
/// options (or "--"), which the parser would otherwise take as the value. Empty when none is.
QString optionWithoutItsValue(const QStringList& arguments,
                              const QList<QCommandLineOption>& options) {
    // The first list holds every spelling of every option, the second only the spellings of those
    // that take a value. An option without a value name is a plain switch.
    QStringList names;
    QStringList takingValues;
    for (const QCommandLineOption& option : options) {
        names += option.names();
        if (!option.valueName().isEmpty()) takingValues += option.names();
    }
    // Starts at 1 to pass over the program name, and stops before the last argument: an option
    // there has nothing after it, which the parser reports by itself.
    for (qsizetype i = 1; i + 1 < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QLatin1String("--")) break;  // the rest are not options
        const QString name = optionName(argument);
        // With "=" the value is part of the same argument, even if empty, so the next argument is
        // not looked at.
        if (name.isEmpty() || argument.contains(u'=') || !takingValues.contains(name)) continue;
        const QString& next = arguments[i + 1];
        // Only known option names count as a missing value. In "--output -left" the name "left" is
        // no option, so "-left" is accepted as the monitor's name.
        if (next == QLatin1String("--") || names.contains(optionName(next))) return argument;
        // Steps over the value so that it is not examined as an option in the next round.
        ++i;  // the value, whatever it looks like
    }
    return {};
}

/// The rows as Qt's parser takes them, the help naming here's sources.
QList<QCommandLineOption> parserOptions(const CapturePlatform& here) {
    QList<QCommandLineOption> options;
    for (const OptionRow& row : kOptions) {
        const QString help = row.helpHere != nullptr ? row.helpHere(here) : row.help;
        QCommandLineOption option(row.names, help, row.valueName);
        if (help.isEmpty()) option.setFlags(QCommandLineOption::HiddenFromHelp);
        options << option;
    }
    return options;
}

}  // namespace

QStringList optionsLeftAside(const CommandLine& options) {
    const std::pair<bool, const char*> given[] = {
        {options.noDialog, "--no-dialog"},
        {options.printRate, "--print-rate"},
        {options.screen.has_value() || options.screenAuto, "--screen"},
        {!options.output.isEmpty(), "--output"},
        {options.reconnect, "--reconnect"},
        {options.followSession, "--follow-session"},
        {options.offOnExit, "--off-on-exit"},
        {options.capture != nullptr, "--capture"},
        {options.remember, "--remember"},
        {options.frameRate != kDefaultFrameRate, "--frame-rate"},
        {!options.measureFile.isEmpty(), "--measure"},
    };
    QStringList names;
    for (const auto& [set, name] : given)
        if (set) names << QLatin1String(name);
    return names;
}

ParsedCommandLine parseCommandLine(const QStringList& arguments, const CapturePlatform& here) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Drives a three-zone RGB LED backlight over a serial line; in AUTO it follows the "
        "picture along the screen edges."));
    // -platform and the like are single-dash words, as Qt's own options are written.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QList<QCommandLineOption> every = parserOptions(here);
    parser.addOptions(every);

    ParsedCommandLine result;
    result.helpText = parser.helpText();
    result.helpText.replace(QStringLiteral("<executable_name>"), QStringLiteral("monitor"));
    // What auto picks in the session the help is asked in, on a line of its own.
    result.helpText += QStringLiteral("\nScreen capture here: %1.\n").arg(captureHereText(here));
    result.helpText += QStringLiteral(
        "\nExit status: 0 when it ends normally or has done what was asked; 1 when the light "
        "cannot start or goes out, or what was asked cannot be done (a listing that cannot be "
        "made, a request the running Monitor refuses, no Monitor running for --status or "
        "--quit); 2 when the command line is wrong.\n");

    // This platform's own way to ask for the help is the help option.
    QStringList given = arguments;
    if (const char* helpSwitch = platformWords().helpSwitch) {
        for (qsizetype i = 1; i < given.size() && given[i] != QLatin1String("--"); ++i)
            if (given[i] == QLatin1String(helpSwitch)) given[i] = QStringLiteral("--help");
    }

    const QString withoutValue = optionWithoutItsValue(given, every);
    if (!withoutValue.isEmpty()) {
        result.error = QStringLiteral("%1 needs a value").arg(withoutValue);
    } else if (!parser.parse(given)) {
        result.error = parser.errorText();
    } else if (!parser.positionalArguments().isEmpty()) {
        result.error =
            QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first());
    }
    for (const OptionRow& row : kOptions) {
        if (!result.error.isEmpty()) break;
        if (row.take && parser.isSet(row.names.first()))
            result.error = row.take(parser.value(row.names.first()), here, result.options);
    }
    return result;
}

}  // namespace monitor
