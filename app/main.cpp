#include <QApplication>
#include <QObject>
#include <cstdio>
#include <optional>

#include "app/command_line.h"
#include "app/failure_report.h"
#include "app/form1.h"
#include "link/port_choice.h"
#include "link/serial_link.h"
#include "sampling/x11/x11_screen_capture.h"

namespace {

void print(std::FILE* stream, const QString& text) {
    std::fputs(qPrintable(text), stream);
    std::fflush(stream);
}

int listPorts() {
    const QList<monitor::SerialDevice> devices = monitor::listSerialDevices();
    if (devices.isEmpty()) {
        print(stdout, QStringLiteral("No serial devices found.\n"));
        return 0;
    }
    for (const monitor::SerialDevice& device : devices) {
        print(stdout, QStringLiteral("%1\t%2\t%3\n")
                          .arg(device.path,
                               device.description.isEmpty() ? QStringLiteral("-")
                                                            : device.description,
                               device.usb ? QStringLiteral("USB") : QStringLiteral("not USB")));
    }
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication::setApplicationName(QStringLiteral("monitor"));
    QCoreApplication::setApplicationVersion(QStringLiteral(MONITOR_VERSION));

    // Options are read before the application object exists, so --help, --list-ports and a
    // bad option work without a display.
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    const monitor::ParsedCommandLine parsed = monitor::parseCommandLine(arguments);
    if (!parsed.error.isEmpty()) {
        print(stderr, QStringLiteral("monitor: %1\nTry 'monitor --help'.\n").arg(parsed.error));
        return 2;
    }
    const monitor::CommandLine& options = parsed.options;
    if (options.help) {
        print(stdout, parsed.helpText);
        return 0;
    }
    if (options.version) {
        print(stdout, QStringLiteral("monitor %1\n").arg(QCoreApplication::applicationVersion()));
        return 0;
    }
    if (options.listPorts) return listPorts();

    const monitor::PortChoice port = monitor::choosePort(
        options.port, qEnvironmentVariable("MONITOR_PORT"), monitor::listSerialDevices());
    if (port.path.isEmpty()) {
        print(stderr, QStringLiteral("monitor: %1\n").arg(port.error));
        return 2;
    }

    QApplication app(argc, argv);
    // The window decides when the program ends, and with which status.
    app.setQuitOnLastWindowClosed(false);

    // The one place that picks the concrete screen source and device link.
    monitor::X11ScreenCapture capture;
    monitor::SerialLink link(port.path);
    monitor::Form1::Settings settings;
    settings.dialogs = !options.noDialog;
    settings.printRate = options.printRate;
    monitor::Form1 form(settings, capture, link);
    if (!form.load()) {
        // The window is never shown and no frame was sent.
        monitor::reportFailure(form.loadError(), monitor::dialogsPossible(!options.noDialog));
        return 1;
    }
    std::optional<int> status;
    QObject::connect(&form, &monitor::Form1::ended, &app, [&status](int code) {
        status = code;
        QCoreApplication::exit(code);
    });
    if (options.screen) form.enterScreenSize(options.screen->width(), options.screen->height());
    // As if the button had been clicked; off is where the program starts, so nothing is sent.
    if (options.mode && *options.mode != monitor::kModeOff) form.selectMode(*options.mode);
    if (status) return *status;
    return app.exec();
}
