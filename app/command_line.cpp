/*
 * Turns the program's arguments into the chosen options, the help text and the first error found.
 * parseCommandLine declares the options once, in a list that serves the parser, the help text and
 * a separate check for left-out values, and then reads the values, several of them through small
 * text readers that give an empty result for bad input. A bad value ends the work with a sentence
 * for the user, so the options are complete only when the error is empty. Mode and capture names
 * are turned from text to value and back, and both directions have to agree.
 */
#include "app/command_line.h"

#include <QCommandLineParser>
#include <QRegularExpression>
#include <algorithm>
#include <iterator>

#include "app/capture_platform.h"
#include "engine/controller_record.h"
#include "link/brightness_limit.h"

namespace monitor {

namespace {
// Screen coordinates are 16-bit.
constexpr int kMaxScreenSide = 32767;
}  // namespace

// Case does not matter: "Auto" and "AUTO" both give kModeAuto. Other texts, the empty one
// included, give nullopt, which parseCommandLine turns into its message. A new mode needs a line
// here and a case in modeName, or its name will not read back.
std::optional<int16_t> modeFromName(const QString& name) {
    const QString lower = name.toLower();
    if (lower == QLatin1String("off")) return kModeOff;
    if (lower == QLatin1String("on")) return kModeOn;
    if (lower == QLatin1String("rnd")) return kModeRnd;
    if (lower == QLatin1String("auto")) return kModeAuto;
    return std::nullopt;
}

// The reverse of modeFromName; handOffToRunning uses it to send the mode to the running instance
// by name. A value outside the known modes reads as off.
QString modeName(int16_t mode) {
    switch (mode) {
        case kModeOn:
            return QStringLiteral("on");
        case kModeRnd:
            return QStringLiteral("rnd");
        case kModeAuto:
            return QStringLiteral("auto");
        default:
            return QStringLiteral("off");
    }
}

std::optional<QSize> screenSizeFromText(const QString& text) {
    // Digits only on both sides: no sign, blank or fraction, which the size boxes would
    // otherwise read in their own lenient way.
    static const QRegularExpression form(QStringLiteral("^([0-9]{1,5})[xX]([0-9]{1,5})$"));
    // The form bounds the length as well as the shape: with five digits at most on each side,
    // toInt below cannot overflow.
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch()) return std::nullopt;
    const int width = match.captured(1).toInt();
    const int height = match.captured(2).toInt();
    // Five digits still reach past the limit: 40000x1080 and 0x1080 match the form and are refused
    // here, while 32767x1 passes.
    if (width < 1 || width > kMaxScreenSide || height < 1 || height > kMaxScreenSide)
        return std::nullopt;
    return QSize(width, height);
}

std::optional<int> brightnessFromText(const QString& text) {
    static const QRegularExpression form(QStringLiteral("^[0-9]{1,3}$"));
    // "+50", "50%" and "1000" fail here, before any number is read.
    if (!form.match(text).hasMatch()) return std::nullopt;
    const int percent = text.toInt();
    // The form lets through 0 and 999, so the range needs its own check. Leading zeros are
    // accepted and read in base ten: 050 is 50.
    if (percent < kMinBrightnessPercent || percent > kMaxBrightnessPercent) return std::nullopt;
    return percent;
}

// The two session variables come in as arguments instead of being read here, so the result depends
// on nothing but the three values passed.
CaptureChoice chooseCapture(CaptureSource asked, const QString& waylandDisplay,
                            const QString& sessionType) {
    // A source asked for by name wins whatever the session says. Auto alone leaves the switch and
    // goes on to the session checks.
    switch (asked) {
        case CaptureSource::X11:
            return {CaptureSource::X11, QStringLiteral("asked for with --capture x11")};
        case CaptureSource::Portal:
        case CaptureSource::Gdi:
        case CaptureSource::Dxgi:
            return {asked, QStringLiteral("asked for with --capture %1").arg(captureName(asked))};
        case CaptureSource::Auto:
            break;
    }
    // Under Wayland an X11 client sees only the XWayland root, black for native windows.
    if (!waylandDisplay.isEmpty())
        return {CaptureSource::Portal,
                QStringLiteral("WAYLAND_DISPLAY is set (a Wayland session)")};
    // Reached only when WAYLAND_DISPLAY is unset or empty. "Wayland" in any case counts; another
    // type, or none at all, falls through to X11.
    if (sessionType.compare(QLatin1String("wayland"), Qt::CaseInsensitive) == 0)
        return {CaptureSource::Portal, QStringLiteral("XDG_SESSION_TYPE is wayland")};
    return {CaptureSource::X11,
            QStringLiteral("neither WAYLAND_DISPLAY nor XDG_SESSION_TYPE=wayland says Wayland")};
}

namespace {

// The sources that --capture is looked up in, those of the other platform included, so that
// parseCommandLine can tell a source of the wrong platform from an unknown word. A source added to
// the enum has to be added here too, or its name is refused as unknown.
constexpr CaptureSource kCaptureSources[] = {CaptureSource::Auto, CaptureSource::X11,
                                             CaptureSource::Portal, CaptureSource::Gdi,
                                             CaptureSource::Dxgi};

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

}  // namespace

// parseCommandLine compares these names with the argument in lower case, so a name with a capital
// letter would never match.
QString captureName(CaptureSource source) {
    switch (source) {
        case CaptureSource::X11:
            return QStringLiteral("x11");
        case CaptureSource::Portal:
            return QStringLiteral("portal");
        case CaptureSource::Gdi:
            return QStringLiteral("gdi");
        case CaptureSource::Dxgi:
            return QStringLiteral("dxgi");
        case CaptureSource::Auto:
            break;
    }
    return QStringLiteral("auto");
}

// Works in a fixed order: declare the options, build the help text, check the shape of the
// arguments, then read the values one by one. The first failure returns at once, with the options
// read so far left in the result. The help switch is read before the values are checked, so
// "--help --mode blue" comes back with both help and an error set.
ParsedCommandLine parseCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Drives a three-zone RGB LED backlight over a serial line; in AUTO it follows the "
        "picture along the screen edges."));
    // Our own help and version options: Qt's would add --help-all, which needs the GUI.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Shows this help and exits."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Shows the version and exits."));
    // The third text, the value's name, is what makes an option take a value. Both the parser and
    // optionWithoutItsValue go by it.
    const QCommandLineOption port(
        QStringLiteral("port"),
        QStringLiteral("Serial port of the LED controller (default: $MONITOR_PORT, else the one "
                       "USB serial device present)."),
        QStringLiteral("PATH"));
    const QCommandLineOption mode(
        QStringLiteral("mode"),
        QStringLiteral("Mode at start: off (default, nothing is sent), on, rnd or auto."),
        QStringLiteral("MODE"));
    const QCommandLineOption listPorts(QStringLiteral("list-ports"),
                                       QStringLiteral("Lists the serial devices and exits."));
    const QCommandLineOption noDialog(
        QStringLiteral("no-dialog"),
        QStringLiteral("Reports failures on stderr only, without a dialog."));
    const QCommandLineOption printRate(
        QStringLiteral("print-rate"),
        QStringLiteral("Also writes the ticks per second shown in the window to stdout, one line "
                       "per refresh."));
    const QCommandLineOption screen(
        QStringLiteral("screen"),
        QStringLiteral("Screen size for the scan areas, as if typed into the size boxes and "
                       "\"Set\" pressed at start, e.g. 1920x1080; auto takes the size of the "
                       "monitor of --output, else follows the primary monitor as --output "
                       "would."),
        QStringLiteral("WxH|auto"));
    const QCommandLineOption output(
        QStringLiteral("output"),
        QStringLiteral("The monitor the light sits behind, as --list-outputs names it: the scan "
                       "areas follow it, sized for it unless --screen gives a size."),
        QStringLiteral("NAME"));
    const QCommandLineOption listOutputs(QStringLiteral("list-outputs"), listOutputsHelp());
    const QCommandLineOption reconnect(
        QStringLiteral("reconnect"),
        QStringLiteral("When the LED controller goes away, waits for it to come back instead of "
                       "ending."));
    const QCommandLineOption followSession(
        QStringLiteral("follow-session"),
        QStringLiteral("Turns the strips off while the screen is locked and before the machine "
                       "sleeps, and goes on afterwards."));
    const QCommandLineOption offOnExit(
        QStringLiteral("off-on-exit"),
        QStringLiteral("Turns the strips off when the program ends."));
    const QCommandLineOption capture(QStringLiteral("capture"), captureHelp(),
                                     QStringLiteral("SOURCE"));
    const QCommandLineOption remember(
        QStringLiteral("remember"),
        QStringLiteral("Keeps the colour and speed sliders, the mark box, the size set with "
                       "\"Set\", the mode and the brightness limit between runs, in the user's "
                       "config folder; --mode, --screen and --max-brightness given here win."));
    const QCommandLineOption maxBrightness(
        QStringLiteral("max-brightness"),
        QStringLiteral("Caps every channel of every frame at PERCENT (1 to 100, default 100) of "
                       "full: each value becomes value x PERCENT / 100 rounded to the nearest "
                       "whole number, halves up, so black stays black and 100 changes nothing."),
        QStringLiteral("PERCENT"));
    const QCommandLineOption status(
        QStringLiteral("status"),
        QStringLiteral("Prints the mode, port and state of the Monitor running in this session "
                       "and exits (1 when none runs)."));
    const QCommandLineOption quit(
        QStringLiteral("quit"),
        QStringLiteral("Ends the Monitor running in this session as its \"Quit\" does, waits "
                       "until it has, and exits (1 when none runs)."));
    const QCommandLineOption frameRate(
        QStringLiteral("frame-rate"),
        QStringLiteral("The most frames per second asked of the desktop's screen-share stream "
                       "(portal capture), 1 to %1 (default %2). Each frame costs the desktop's "
                       "compositor a picture drawn and sent: in software rendering, with a "
                       "screen that changes all the time, roughly a whole core at 40, half at "
                       "20 and a third at 10. A change after a still moment reaches the light "
                       "as soon at any rate; a picture that keeps changing is followed in "
                       "steps of about 1/30, 1/16 and 1/9 s.")
            .arg(kMaxFrameRate)
            .arg(kDefaultFrameRate),
        QStringLiteral("N"));
    // For the benchmarks: the wall and CPU time of every AUTO tick, kept in a file.
    QCommandLineOption measure(QStringLiteral("measure"), QString(), QStringLiteral("FILE"));
    // Has to be set before the list below copies the option; a flag set later would not reach the
    // copy the parser gets.
    measure.setFlags(QCommandLineOption::HiddenFromHelp);
    // An option declared above but left out of this list is unknown to the parser, missing from
    // the help and not seen by optionWithoutItsValue.
    QList<QCommandLineOption> every{
        port,          mode,      listPorts, noDialog,      printRate, screen, output,
        listOutputs,   capture,   frameRate, reconnect,     followSession,     offOnExit,
        remember,      maxBrightness,        status,        quit,      help,   version, measure};
    // Qt's own options of that form (-platform offscreen) are left to QApplication.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // The values of platform and display are read further down. The others are registered only so
    // that the parser accepts them, with their values, instead of reporting an unknown option.
    for (const char* name : {"platform", "display", "style", "platformtheme", "qwindowgeometry"}) {
        QCommandLineOption qtOption(QLatin1String(name), QString(), QStringLiteral("value"));
        qtOption.setFlags(QCommandLineOption::HiddenFromHelp);
        every << qtOption;
    }
    parser.addOptions(every);

    ParsedCommandLine result;
    // The text is made from the options registered so far, so this has to follow addOptions.
    QString usage = parser.helpText();
    // Without an application object Qt does not know the program's name and puts this placeholder
    // in the usage line.
    usage.replace(QStringLiteral("<executable_name>"), QStringLiteral("monitor"));
    // What auto picks in the session the help is asked in, on a line of its own.
    usage += QStringLiteral("\nScreen capture here: %1.\n").arg(captureHereText());
    // Stored before the first check, so the help text is there even when an error is returned.
    result.helpText = usage;

    // Has to run before the parser. Given "--port --mode on", the parser would make "--mode" the
    // port and complain of a stray "on"; this check says that --port needs a value.
    const QString withoutValue = optionWithoutItsValue(arguments, every);
    if (!withoutValue.isEmpty()) {
        result.error = QStringLiteral("%1 needs a value").arg(withoutValue);
        return result;
    }
    // parse only reports failure, where process would print the message and end the program
    // itself.
    if (!parser.parse(arguments)) {
        result.error = parser.errorText();
        return result;
    }
    // The program takes no plain arguments, so the first one left over is an error.
    if (!parser.positionalArguments().isEmpty()) {
        result.error =
            QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first());
        return result;
    }
    CommandLine& options = result.options;
    options.help = parser.isSet(help);
    options.version = parser.isSet(version);
    options.listPorts = parser.isSet(listPorts);
    options.noDialog = parser.isSet(noDialog);
    if (parser.isSet(port)) {
        options.port = parser.value(port);
        // "--port=" counts as set but carries an empty text. Refusing it keeps an empty port
        // meaning that none was given; --output and --measure do the same for their values.
        if (options.port.isEmpty()) {
            result.error = QStringLiteral("--port needs a path, such as /dev/ttyUSB0");
            return result;
        }
    }
    options.printRate = parser.isSet(printRate);
    options.reconnect = parser.isSet(reconnect);
    options.followSession = parser.isSet(followSession);
    options.offOnExit = parser.isSet(offOnExit);
    options.listOutputs = parser.isSet(listOutputs);
    options.remember = parser.isSet(remember);
    options.status = parser.isSet(status);
    options.quit = parser.isSet(quit);
    if (parser.isSet(maxBrightness)) {
        options.maxBrightness = brightnessFromText(parser.value(maxBrightness));
        if (!options.maxBrightness) {
            result.error = QStringLiteral("bad brightness '%1' (use a percentage, %2 to %3)")
                               .arg(parser.value(maxBrightness))
                               .arg(kMinBrightnessPercent)
                               .arg(kMaxBrightnessPercent);
            return result;
        }
    }
    // Both are empty when not given, and neither value is checked here.
    options.qtPlatform = parser.value(QStringLiteral("platform"));
    options.qtDisplay = parser.value(QStringLiteral("display"));
    if (parser.isSet(output)) {
        options.output = parser.value(output);
        if (options.output.isEmpty()) {
            result.error = QStringLiteral("--output needs a monitor's name (see --list-outputs)");
            return result;
        }
    }
    // The word auto sets only screenAuto and a size sets only screen, so the two are never set
    // together.
    if (parser.isSet(screen) &&
        parser.value(screen).compare(QLatin1String("auto"), Qt::CaseInsensitive) == 0) {
        options.screenAuto = true;
    } else if (parser.isSet(screen)) {
        options.screen = screenSizeFromText(parser.value(screen));
        if (!options.screen) {
            result.error =
                QStringLiteral(
                    "bad screen size '%1' (use WxH, each 1 to %2, such as 1920x1080, or auto)")
                    .arg(parser.value(screen))
                    .arg(kMaxScreenSide);
            return result;
        }
    }
    if (parser.isSet(capture)) {
        // On Linux "--capture GDI" becomes "gdi", is found in the table and is then refused by
        // captureNotHere as a source for Windows. "--capture foo" is not in the table and gets the
        // unknown-source message, which quotes the word as it was typed.
        const QString name = parser.value(capture).toLower();
        const auto* known = std::find_if(std::begin(kCaptureSources), std::end(kCaptureSources),
                                         [&](CaptureSource s) { return captureName(s) == name; });
        if (known == std::end(kCaptureSources)) {
            result.error = QStringLiteral("unknown capture source '%1' (use %2)")
                               .arg(parser.value(capture), captureNamesHere());
            return result;
        }
        // The other platform's sources: one clear message instead of an unknown name.
        result.error = captureNotHere(*known);
        // An empty text means the source can be used here, and leaves the error empty for the
        // options still to be read.
        if (!result.error.isEmpty()) return result;
        options.capture = *known;
    }
    if (parser.isSet(frameRate)) {
        // Digits only, as for the screen size: no sign, blank or fraction.
        static const QRegularExpression digits(QStringLiteral("^[0-9]{1,3}$"));
        const QString text = parser.value(frameRate);
        // Text of the wrong form becomes 0, which the lower bound refuses, so "+30", "abc" and "0"
        // share one message with rates above the limit.
        const int rate = digits.match(text).hasMatch() ? text.toInt() : 0;
        if (rate < 1 || rate > kMaxFrameRate) {
            result.error = QStringLiteral("bad frame rate '%1' (use a whole number, 1 to %2)")
                               .arg(parser.value(frameRate))
                               .arg(kMaxFrameRate);
            return result;
        }
        options.frameRate = rate;
    }
    if (parser.isSet(measure)) {
        options.measureFile = parser.value(measure);
        if (options.measureFile.isEmpty()) {
            result.error = QStringLiteral("--measure needs a file");
            return result;
        }
    }
    // The mode stays without a value when the option is absent, which keeps "not given" apart from
    // "--mode off".
    if (parser.isSet(mode)) {
        options.mode = modeFromName(parser.value(mode));
        if (!options.mode) {
            result.error = QStringLiteral("unknown mode '%1' (use off, on, rnd or auto)")
                               .arg(parser.value(mode));
            return result;
        }
    }
    return result;
}

}  // namespace monitor
