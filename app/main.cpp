#include <QApplication>
#include <QObject>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/capture_platform.h"
#include "app/command_line.h"
#include "app/display_probe.h"
#include "app/failure_report.h"
#include "app/form1.h"
#include "app/light_follower.h"
#include "app/output_follower.h"
#include "app/process_setup.h"
#include "app/signal_watch.h"
#include "app/tray_icon.h"
#include "link/port_choice.h"
#include "link/serial_link.h"
#include "sampling/portal/portal_screen_capture.h"
#include "sampling/screen_layout.h"
#include "sampling/x11/x11_outputs.h"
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
        print(stdout,
              QStringLiteral("%1\t%2\t%3\n")
                  .arg(device.path,
                       device.description.isEmpty() ? QStringLiteral("-") : device.description,
                       device.usb ? QStringLiteral("USB") : QStringLiteral("not USB")));
    }
    return 0;
}

int listOutputs() {
    monitor::X11Outputs outputs;
    const std::optional<monitor::ScreenLayout> layout = outputs.layout();
    if (!layout) {
        print(stderr,
              QStringLiteral("monitor: %1\n").arg(QString::fromStdString(outputs.errorString())));
        return 1;
    }
    if (layout->monitors.empty()) {
        print(stdout, QStringLiteral("The X server reports no monitors (screen %1x%2).\n")
                          .arg(layout->width)
                          .arg(layout->height));
        return 0;
    }
    for (const monitor::MonitorArea& m : layout->monitors) {
        print(stdout,
              QStringLiteral("%1\t%2x%3\t%4%5%6%7\t%8\n")
                  .arg(QString::fromStdString(m.name))
                  .arg(m.width)
                  .arg(m.height)
                  .arg(m.x < 0 ? QString() : QStringLiteral("+"))
                  .arg(m.x)
                  .arg(m.y < 0 ? QString() : QStringLiteral("+"))
                  .arg(m.y)
                  .arg(m.primary ? QStringLiteral("primary") : QStringLiteral("not primary")));
    }
    return 0;
}

/// The screen the X11 capture reads, as far as the scan areas care: the monitor they follow
/// and the size "--screen auto" types.
struct ScreenChoice {
    std::unique_ptr<monitor::X11Outputs> outputs;  // kept to follow the monitor
    std::optional<monitor::MonitorArea> followed;  // the monitor the areas follow
    std::optional<QSize> autoSize;                 // for --screen auto
    QString error;
    int status = 0;  // the exit status when error is set
};

ScreenChoice chooseX11Screen(const monitor::CommandLine& options) {
    ScreenChoice choice;
    if (options.output.isEmpty() && !options.screenAuto) return choice;
    choice.outputs = std::make_unique<monitor::X11Outputs>();
    const std::optional<monitor::ScreenLayout> layout = choice.outputs->layout();
    if (!layout) {
        choice.error = QString::fromStdString(choice.outputs->errorString());
        choice.status = 1;
        return choice;
    }
    const std::string name = options.output.toStdString();
    const std::optional<monitor::MonitorArea> area = monitor::autoScreenArea(*layout, name);
    if (!area) {
        choice.error =
            QStringLiteral("unknown monitor '%1' (the X server reports: %2)")
                .arg(options.output, QString::fromStdString(monitor::monitorNames(*layout)));
        choice.status = 2;
        return choice;
    }
    // The size typed for --screen auto is that of one monitor: the areas go where it is, or
    // they would lie across the edge between it and the next. The whole screen (no monitors
    // reported) starts at the top left and has nothing to follow.
    if (!area->name.empty()) choice.followed = area;
    if (options.screenAuto) choice.autoSize = QSize(area->width, area->height);
    return choice;
}

}  // namespace

int main(int argc, char* argv[]) {
    monitor::setUpProcess();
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
    if (options.listOutputs) return listOutputs();

    const monitor::PortChoice port = monitor::choosePort(
        options.port, qEnvironmentVariable("MONITOR_PORT"), monitor::listSerialDevices());
    // Qt aborts when none of its platforms can reach a display; say why and end plainly instead.
    const std::string noDisplay = monitor::displayProblem(options);
    if (!noDisplay.empty()) {
        // Without a display there is no dialog: whatever stops the start goes to stderr.
        const QString problem =
            port.path.isEmpty() ? port.error : QString::fromStdString(noDisplay);
        print(stderr, QStringLiteral("monitor: %1\n").arg(problem));
        return 1;
    }
    const monitor::CaptureChoice source = monitor::captureChoiceHere(options.capture);
    const bool portal = source.source == monitor::CaptureSource::Portal;
    // On the portal the desktop's share dialog chooses the monitor, and its stream gives the
    // size; the X monitors are for the X11 source alone.
    ScreenChoice screen;
    if (!portal) screen = chooseX11Screen(options);
    if (!screen.error.isEmpty()) {
        print(stderr, QStringLiteral("monitor: %1\n").arg(screen.error));
        return screen.status;
    }
    if (portal && !options.output.isEmpty()) {
        monitor::reportWarning(QStringLiteral(
            "--output is left aside: on the desktop portal the monitor is chosen in the "
            "desktop's share dialog"));
    }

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
    std::unique_ptr<monitor::ScreenCapture> screenSource;
    monitor::PortalScreenCapture* portalSource = nullptr;
    if (portal) {
        auto made =
            std::make_unique<monitor::PortalScreenCapture>(monitor::PortalScreenCapture::Options{});
        portalSource = made.get();
        screenSource = std::move(made);
    } else {
        screenSource = std::make_unique<monitor::X11ScreenCapture>();
    }
    monitor::ScreenCapture& capture = *screenSource;
    monitor::LightFollower lightFollower(options.reconnect, options.followSession);
    const std::unique_ptr<monitor::FrameLink> link = lightFollower.makeLink(
        port.path, options.port.isEmpty() && qEnvironmentVariableIsEmpty("MONITOR_PORT"));
    monitor::Form1::Settings settings;
    settings.dialogs = !options.noDialog;
    settings.printRate = options.printRate;
    settings.portName = port.path;
    settings.offOnExit = options.offOnExit;
    monitor::Form1 form(settings, capture, *link);
    // SIGTERM, SIGINT and SIGHUP close the window: the same shut-down, from the event loop.
    // Watched before the load opens the port, so a signal that comes during it waits in the
    // pipe for the loop instead of ending the program with the line still set.
    monitor::SignalWatch signalWatch;
    QObject::connect(&signalWatch, &monitor::SignalWatch::received, &form,
                     [&form] { form.close(); });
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
    lightFollower.follow(form);
    // The monitor's size unless one was typed, moved to where the monitor is.
    std::unique_ptr<monitor::OutputFollower> outputFollower;
    std::optional<QSize> size = options.screen ? options.screen : screen.autoSize;
    if (screen.followed) {
        if (!size) size = QSize(screen.followed->width, screen.followed->height);
        outputFollower = std::make_unique<monitor::OutputFollower>(
            std::move(screen.outputs), *screen.followed, !options.screen, form);
        form.setAreaPlacement(outputFollower->placement());
    }
    if (size) form.enterScreenSize(size->width(), size->height());
    // --screen auto on the portal: the stream's size, once its first frame has come.
    QTimer streamSize;
    if (portalSource != nullptr && options.screenAuto && !options.screen) {
        streamSize.setInterval(100);
        QObject::connect(&streamSize, &QTimer::timeout, &form, [&] {
            if (const auto frame = portalSource->frameSize()) {
                streamSize.stop();
                form.enterScreenSize(frame->first, frame->second);
            }
        });
        streamSize.start();
    }
    // As if the button had been clicked; off is where the program starts, so nothing is sent.
    if (options.mode && *options.mode != monitor::kModeOff) form.selectMode(*options.mode);
    if (status) return *status;
    return app.exec();
}
