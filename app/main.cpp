#include <QApplication>
#include <QObject>
#include <QPointer>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/capture_platform.h"
#include "app/command_line.h"
#include "app/display_probe.h"
#include "app/failure_report.h"
#include "app/form1.h"
#include "app/instance.h"
#include "app/instance_controls.h"
#include "app/link_follower.h"
#include "app/output_follower.h"
#include "app/process_setup.h"
#include "app/screen_source.h"
#include "app/session_follower.h"
#include "app/signal_watch.h"
#include "app/tick_probe.h"
#include "app/tray_icon.h"
#include "app/window_watch.h"
#include "link/brightness_limit.h"
#include "link/link_factory.h"
#include "link/port_choice.h"
#include "sampling/screen_layout.h"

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
    print(stdout, QStringLiteral("PORT\tDESCRIPTION\tCONNECTION\n"));
    for (const monitor::SerialDevice& device : devices) {
        print(stdout, QStringLiteral("%1\t%2\t%3\n")
                          .arg(device.path,
                               device.description.isEmpty() ? QStringLiteral("no description")
                                                            : device.description,
                               device.usb ? QStringLiteral("USB") : QStringLiteral("not USB")));
    }
    return 0;
}

int listOutputs(const QString& display) {
    monitor::ScreenSourceOptions options;
    options.x11Display = display.toStdString();
    const std::unique_ptr<monitor::ScreenSource> source =
        monitor::makeScreenSource(monitor::monitorListSource(), options);
    const std::optional<monitor::ScreenLayout> layout = source->geometry().layout();
    if (!layout) {
        print(stderr, QStringLiteral("monitor: %1\n")
                          .arg(QString::fromStdString(source->geometry().errorString())));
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
        print(stdout, QStringLiteral("monitor %1\nCopyright 2026 the Monitor authors\n"
                                     "Released under the MIT licence.\n")
                          .arg(QCoreApplication::applicationVersion()));
        return 0;
    }
    if (options.listPorts) return listPorts();
    if (options.listOutputs) return listOutputs(options.qtDisplay);
    if (options.status) return monitor::printRunningStatus();
    if (options.quit) return monitor::quitRunning();
    // One instance per session: a second start hands its request to the first and ends,
    // before it would find the port in use.
    const monitor::InstanceClaim claim = monitor::claimInstance();
    if (claim.state == monitor::InstanceClaim::State::Taken)
        return monitor::handOffToRunning(options);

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
    std::unique_ptr<monitor::ScreenSource> madeScreen = monitor::makeScreenSource(
        source.source, {options.output, options.frameRate, options.qtDisplay.toStdString()});
    // Where the areas go is known now, or at the source's first picture; the options may ask
    // for what the source cannot give.
    const monitor::AreaTarget target =
        monitor::chooseAreaTarget(madeScreen->geometry(), options.output, options.screenAuto);
    if (!target.error.isEmpty()) {
        print(stderr, QStringLiteral("monitor: %1\n").arg(target.error));
        return target.status;
    }
    for (const QString& warning : madeScreen->warnings()) monitor::reportWarning(warning);

    QApplication app(argc, argv);
    // Made before the application object to check the options, the source goes before it.
    const std::unique_ptr<monitor::ScreenSource> screen = std::move(madeScreen);
    // The window decides when the program ends, and with which status.
    app.setQuitOnLastWindowClosed(false);
    app.setWindowIcon(monitor::monitorIcon());
    // SIGTERM, SIGINT and SIGHUP close the window: the same shut-down, from the event loop; and
    // a failure's dialog, which would otherwise hold the program for ever. Watched before
    // anything can fail or the load opens the port, so a signal that comes meanwhile waits in
    // the pipe for the loop instead of ending the program with the line still set.
    monitor::SignalWatch signalWatch;
    QPointer<monitor::Form1> window;  // once it exists
    QObject::connect(&signalWatch, &monitor::SignalWatch::received, &app, [&window] {
        monitor::closeDialogs();
        if (window) window->close();
    });
    // Started from the desktop's menu, a failure that stops the start must be seen.
    // With --reconnect a controller plugged in later is waited for.
    if (port.path.isEmpty() && !options.reconnect) {
        monitor::reportFailure(port.error, monitor::dialogsPossible(!options.noDialog));
        return 1;
    }

    monitor::ScreenCapture& capture = screen->capture();
    std::unique_ptr<monitor::SessionFollower> session;
    if (options.followSession) session = monitor::makeSessionFollower();
    monitor::LinkOptions linkOptions;
    linkOptions.path = port.path;
    linkOptions.foundByLooking =
        options.port.isEmpty() && qEnvironmentVariableIsEmpty("MONITOR_PORT");
    linkOptions.outlivesDevice = options.reconnect || options.followSession;
    // With --reconnect a controller not there yet is waited for as a lost one is.
    linkOptions.waitAtStart = options.reconnect;
    // Following the session alone, a controller is waited for only when sleep or the lock may
    // have reset it; any other loss ends the program as without options.
    if (!options.reconnect && session)
        linkOptions.mayWait = [&session] {
            return session->darkOrJustResumed(monitor::kResumeGrace);
        };
    const monitor::MadeLink made = monitor::makeFrameLink(linkOptions);
    monitor::FrameLink* const link = made.link.get();
    monitor::Form1::Settings settings;
    settings.dialogs = !options.noDialog;
    settings.printRate = options.printRate;
    settings.portName = port.path;
    settings.offOnExit = options.offOnExit;
    settings.readingDemand = screen->readingDemand();
    std::unique_ptr<monitor::TickProbe> tickProbe;
    if (!options.measureFile.isEmpty()) {
        tickProbe = std::make_unique<monitor::TickProbe>(options.measureFile.toStdString());
        if (!tickProbe->ok()) {
            print(stderr, QStringLiteral("monitor: cannot write %1\n").arg(options.measureFile));
            return 1;
        }
        settings.tickProbe = tickProbe.get();
    }
    // The limit is where frames leave: everything the window sends goes through it.
    monitor::BrightnessLimit limited(*link, options.maxBrightness.value_or(100));
    monitor::Form1 form(settings, capture, limited);
    window = &form;
    // Destroyed by another client, the window cannot be closed: the close's shut-down alone.
    monitor::watchForeignDestroy(form, [&form] { form.shutDown(); });
    // Without its display the window cannot go on, nor be closed: the close's shut-down, then
    // the end, before Qt's X platform ends the program without one.
    monitor::watchDisplayConnection(form, [&form](const QString& reason) {
        form.shutDown();
        monitor::reportNote(reason);
        std::exit(1);
    });
    if (!form.load()) {
        // The window is never shown and no frame was sent.
        monitor::reportFailure(
            form.loadError() +
                QStringLiteral("; monitor --list-ports lists the serial devices found"),
            monitor::dialogsPossible(!options.noDialog));
        return 1;
    }
    std::optional<int> status;
    QObject::connect(&form, &monitor::Form1::ended, &app, [&status](int code) {
        status = code;
        QCoreApplication::exit(code);
    });
    std::unique_ptr<monitor::LinkFollower> linkFollower;
    if (made.reconnecting != nullptr)
        linkFollower = std::make_unique<monitor::LinkFollower>(*made.reconnecting, form);
    if (session) session->start(form);
    // The monitor's size unless one was typed, moved to where the monitor is; or the size of
    // the source's picture once it is told, for --screen auto.
    std::unique_ptr<monitor::OutputFollower> outputFollower;
    std::optional<QSize> size = options.screen ? options.screen : target.autoSize;
    if (target.monitor) {
        if (!size) size = QSize(target.monitor->width, target.monitor->height);
        outputFollower = std::make_unique<monitor::OutputFollower>(
            screen->geometry(), target.monitor, !options.screen, form);
        form.setAreaPlacement(outputFollower->placement());
    } else if (target.sizeLater && !options.screen) {
        outputFollower =
            std::make_unique<monitor::OutputFollower>(screen->geometry(), std::nullopt, true, form);
    }
    if (size) form.enterScreenSize(size->width(), size->height());
    monitor::InstanceControls controls(
        form, limited, linkFollower.get(),
        {claim,
         monitor::captureName(source.source),
         port.path,
         options.reconnect,
         options.remember,
         {options.mode.has_value(), size.has_value() || options.screenAuto,
          options.maxBrightness.has_value()}});
    controls.start();
    // As if the button had been clicked; off is where the program starts, so nothing is sent.
    if (options.mode && *options.mode != monitor::kModeOff) form.selectMode(*options.mode);
    if (status) return *status;
    return app.exec();
}
