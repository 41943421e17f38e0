#include <QApplication>
#include <QObject>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/command_line.h"
#include "app/failure_report.h"
#include "app/form1.h"
#include "app/signal_watch.h"
#include "app/tray_icon.h"
#include "link/port_choice.h"
#include "link/serial_link.h"
#include "sampling/portal/portal_screen_capture.h"
#include "sampling/x11/x11_display.h"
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

/// Why the X display Qt is about to open cannot be used; empty when it can, or when Qt
/// runs on another platform (offscreen, Wayland), which reports for itself.
std::string displayProblem() {
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && !platform.startsWith(QLatin1String("xcb"))) return {};
    if (platform.isEmpty() && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) return {};
    return monitor::probeX11Display();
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
    // Qt aborts when its X platform cannot reach a display; say why and end plainly instead.
    const std::string noDisplay = displayProblem();
    if (!noDisplay.empty()) {
        // Without a display there is no dialog: whatever stops the start goes to stderr.
        const QString problem = port.path.isEmpty() ? port.error : QString::fromStdString(noDisplay);
        print(stderr, QStringLiteral("monitor: %1\n").arg(problem));
        return 1;
    }
    // A reader of --print-rate that goes away must not end the program: the write then
    // fails with EPIPE and the window stops printing.
    std::signal(SIGPIPE, SIG_IGN);

    QApplication app(argc, argv);
    // The window decides when the program ends, and with which status.
    app.setQuitOnLastWindowClosed(false);
    app.setWindowIcon(monitor::monitorIcon());
    // Started from the desktop's menu, a failure that stops the start must be seen.
    if (port.path.isEmpty()) {
        monitor::reportFailure(port.error, monitor::dialogsPossible(!options.noDialog));
        return 1;
    }

    // The one place that picks the concrete screen source and device link.
    const monitor::CaptureChoice source =
        monitor::chooseCapture(options.capture, qEnvironmentVariable("WAYLAND_DISPLAY"),
                               qEnvironmentVariable("XDG_SESSION_TYPE"));
    std::unique_ptr<monitor::ScreenCapture> screen;
    if (source.source == monitor::CaptureSource::Portal) {
        monitor::PortalScreenCapture::Options portal;
        // The handshake ends after the load: its failures are said as the load's are.
        portal.problem = [](const std::string& message) {
            monitor::reportWarning(QString::fromStdString(message));
        };
        screen = std::make_unique<monitor::PortalScreenCapture>(std::move(portal));
    } else {
        screen = std::make_unique<monitor::X11ScreenCapture>();
    }
    monitor::ScreenCapture& capture = *screen;
    monitor::SerialLink link(port.path);
    monitor::Form1::Settings settings;
    settings.dialogs = !options.noDialog;
    settings.printRate = options.printRate;
    settings.portName = port.path;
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
    // SIGTERM, SIGINT and SIGHUP close the window: the same shut-down, from the event loop.
    monitor::SignalWatch signalWatch;
    QObject::connect(&signalWatch, &monitor::SignalWatch::received, &form, [&form] { form.close(); });
    if (options.screen) form.enterScreenSize(options.screen->width(), options.screen->height());
    // As if the button had been clicked; off is where the program starts, so nothing is sent.
    if (options.mode && *options.mode != monitor::kModeOff) form.selectMode(*options.mode);
    if (status) return *status;
    return app.exec();
}
