#include "app/command_line.h"

#include <QCommandLineParser>

#include "engine/controller_record.h"

namespace monitor {

std::optional<int16_t> modeFromName(const QString& name) {
    const QString lower = name.toLower();
    if (lower == QLatin1String("off")) return kModeOff;
    if (lower == QLatin1String("on")) return kModeOn;
    if (lower == QLatin1String("rnd")) return kModeRnd;
    if (lower == QLatin1String("auto")) return kModeAuto;
    return std::nullopt;
}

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
    parser.addOptions({port, mode, listPorts, noDialog, help, version});
    // Qt's own options of that form (-platform offscreen) are left to QApplication.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const char* name : {"platform", "display", "style", "platformtheme", "qwindowgeometry"}) {
        QCommandLineOption qtOption(QLatin1String(name), QString(), QStringLiteral("value"));
        qtOption.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(qtOption);
    }

    ParsedCommandLine result;
    QString usage = parser.helpText();
    usage.replace(QStringLiteral("<executable_name>"), QStringLiteral("monitor"));
    result.helpText = usage;

    if (!parser.parse(arguments)) {
        result.error = parser.errorText();
        return result;
    }
    if (!parser.positionalArguments().isEmpty()) {
        result.error = QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first());
        return result;
    }
    CommandLine& options = result.options;
    options.help = parser.isSet(help);
    options.version = parser.isSet(version);
    options.listPorts = parser.isSet(listPorts);
    options.noDialog = parser.isSet(noDialog);
    if (parser.isSet(port)) {
        options.port = parser.value(port);
        if (options.port.isEmpty()) {
            result.error = QStringLiteral("--port needs a path, such as /dev/ttyUSB0");
            return result;
        }
    }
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
