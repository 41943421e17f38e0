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
#include "app/platform_words.h"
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
#include "link/serial_line.h"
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

int listOutputs(const monitor::CapturePlatform& here, const QString& display) {
    monitor::ScreenSourceOptions options;
    options.x11Display = display.toStdString();
    const std::unique_ptr<monitor::ScreenSource> source =
        monitor::monitorListSource(here).make(options);
    const std::optional<monitor::ScreenLayout> layout = source->geometry().layout();
    if (!layout) {
        print(stderr, QStringLiteral("monitor: %1\n")
                          .arg(QString::fromStdString(source->geometry().errorString())));
        return 1;
    }
    if (layout->monitors.empty()) {
        QString reporter = QString::fromLatin1(monitor::platformWords().monitorsReporter);
        reporter[0] = reporter[0].toUpper();
        print(stdout, QStringLiteral("%1 reports no monitors (screen %2x%3).\n")
                          .arg(reporter)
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

/// The port a start names (--port, else $MONITOR_PORT) as the serial line resolves it, which
/// is the key of its Monitor; empty when it names none.
QString namedPort(const monitor::CommandLine& options) {
    const QString given =
        !options.port.isEmpty() ? options.port : qEnvironmentVariable("MONITOR_PORT");
    return given.isEmpty() ? QString() : monitor::makeSerialLine(given)->portPath();
}

/// The exit status of a start that only answers (the help, the version, a list, or the
/// running instance asked); nothing when the light is to run.
std::optional<int> answer(const monitor::ParsedCommandLine& parsed,
                          const monitor::CapturePlatform& here) {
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
    if (options.listOutputs) return listOutputs(here, options.qtDisplay);
    if (options.status) return monitor::printRunningStatus(namedPort(options));
    if (options.quit) return monitor::quitRunning(namedPort(options));
    return std::nullopt;
}

/// What the light starts with, settled before the application object exists.
struct Start {
    QString namedPort;  // the port the start named, resolved; empty when it named none
    monitor::InstanceClaim claim;
    monitor::PortChoice port;
    const monitor::CaptureSource* capture = nullptr;
    std::unique_ptr<monitor::ScreenSource> screen;  // moved out once the application exists
    monitor::AreaTarget target;
};

/// Fills start from the options; the exit status when the program ends here instead.
std::optional<int> prepare(const monitor::CommandLine& options,
                           const monitor::CapturePlatform& here, Start& start) {
    // One Monitor per port: a start naming the port of a running one hands its request to it
    // and ends, before it would find the port in use; one naming no port hands it to every
    // running one, if any runs.
    const QString named = namedPort(options);
    start.namedPort = named;
    if (named.isEmpty()) {
        start.claim = monitor::findRunning();
        if (start.claim.state == monitor::InstanceClaim::State::Taken)
            return monitor::handOffToRunning(options, start.claim);
    }
    start.port = monitor::choosePort(options.port, qEnvironmentVariable("MONITOR_PORT"),
                                     monitor::listSerialDevices());
    if (!named.isEmpty() || start.claim.state == monitor::InstanceClaim::State::Unclaimed) {
        start.claim =
            monitor::claimInstance(named.isEmpty() && !start.port.path.isEmpty()
                                       ? monitor::makeSerialLine(start.port.path)->portPath()
                                       : named);
        if (start.claim.state == monitor::InstanceClaim::State::Taken)
            return monitor::handOffToRunning(options, start.claim);
    }
    // Qt aborts when none of its platforms can reach a display; say why and end plainly instead.
    const std::string noDisplay = monitor::displayProblem(options);
    if (!noDisplay.empty()) {
        // Without a display there is no dialog: whatever stops the start goes to stderr.
        const QString problem =
            start.port.path.isEmpty() ? start.port.error : QString::fromStdString(noDisplay);
        print(stderr, QStringLiteral("monitor: %1\n").arg(problem));
        return 1;
    }
    start.capture = &monitor::chooseCapture(here, options.capture);
    // The compositor's screen copy connects before the window does: the window's watch first.
    monitor::openDisplayWatch(QLatin1String(start.capture->name) == QLatin1String("wlr"));
    start.screen = start.capture->make({options.output, options.frameRate,
                                        /*asked=*/options.capture != nullptr,
                                        options.qtDisplay.toStdString()});
    // Where the areas go is known now, or at the source's first picture; the options may ask
    // for what the source cannot give.
    start.target =
        monitor::chooseAreaTarget(start.screen->geometry(), options.output, options.screenAuto);
    if (!start.target.error.isEmpty()) {
        print(stderr, QStringLiteral("monitor: %1\n").arg(start.target.error));
        return start.target.status;
    }
    for (const QString& warning : start.screen->warnings()) monitor::reportWarning(warning);
    return std::nullopt;
}

// The options go on to the link, the window and the instance controls, each in one place.

monitor::LinkOptions makeLinkOptions(const monitor::CommandLine& options, const QString& path,
                                     monitor::SessionFollower* session) {
    monitor::LinkOptions link;
    link.path = path;
    link.foundByLooking = options.port.isEmpty() && qEnvironmentVariableIsEmpty("MONITOR_PORT");
    link.outlivesDevice = options.reconnect || options.followSession;
    // With --reconnect a controller not there yet is waited for as a lost one is.
    link.waitAtStart = options.reconnect;
    // Following the session alone, a controller is waited for only when sleep or the lock may
    // have reset it; any other loss ends the program as without options.
    if (!options.reconnect && session != nullptr)
        link.mayWait = [session] { return session->darkOrJustResumed(monitor::kResumeGrace); };
    return link;
}

monitor::Form1::Settings makeWindowSettings(const monitor::CommandLine& options,
                                            const QString& portPath, monitor::ScreenSource& screen,
                                            monitor::TickProbe* tickProbe) {
    monitor::Form1::Settings settings;
    settings.dialogs = !options.noDialog;
    settings.printRate = options.printRate;
    settings.portName = portPath;
    settings.offOnExit = options.offOnExit;
    settings.readingDemand = screen.readingDemand();
    settings.tickProbe = tickProbe;
    return settings;
}

/// The areas on the monitor the light sits behind, sized for it unless a size was typed, or
/// sized by the source's picture once it is told, for --screen auto; the size typed, if any.
std::optional<QSize> placeAreas(monitor::Form1& form, const monitor::CommandLine& options,
                                const Start& start, monitor::ScreenGeometry& geometry,
                                std::unique_ptr<monitor::OutputFollower>& follower) {
    std::optional<QSize> size = options.screen ? options.screen : start.target.autoSize;
    if (const std::optional<monitor::MonitorArea>& monitor = start.target.monitor) {
        if (!size) size = QSize(monitor->width, monitor->height);
        follower =
            std::make_unique<monitor::OutputFollower>(geometry, monitor, !options.screen, form);
        form.setAreaPlacement(follower->placement());
    } else if (start.target.sizeLater && !options.screen) {
        follower = std::make_unique<monitor::OutputFollower>(geometry, std::nullopt, true, form);
    }
    if (size) form.enterScreenSize(size->width(), size->height());
    return size;
}

/// The light from the loaded window on: the followers, the instance controls, the mode.
int runWindow(QApplication& app, monitor::Form1& form, monitor::BrightnessLimit& limited,
              monitor::ReconnectingLink* reconnecting, const QString& portPath,
              const monitor::CommandLine& options, const Start& start,
              monitor::ScreenSource& screen, monitor::SessionFollower* session) {
    std::optional<int> status;
    QObject::connect(&form, &monitor::Form1::ended, &app, [&status](int code) {
        status = code;
        QCoreApplication::exit(code);
    });
    std::unique_ptr<monitor::LinkFollower> linkFollower;
    if (reconnecting != nullptr)
        linkFollower = std::make_unique<monitor::LinkFollower>(*reconnecting, form);
    if (session != nullptr) session->start(form);
    std::unique_ptr<monitor::OutputFollower> outputFollower;
    const std::optional<QSize> size =
        placeAreas(form, options, start, screen.geometry(), outputFollower);
    // Each light's settings apart; a light named by its port starts from those kept before.
    const QString settings = monitor::RememberedSettings::pathForPort(start.namedPort);
    const QString defaultSettings = monitor::RememberedSettings::defaultPath();
    monitor::InstanceControls controls(
        form, limited, linkFollower.get(),
        {start.claim,
         QString::fromLatin1(start.capture->name),
         portPath,
         options.reconnect,
         options.remember,
         {options.mode.has_value(), size.has_value() || options.screenAuto,
          options.maxBrightness.has_value()},
         settings,
         settings != defaultSettings ? defaultSettings : QString()});
    controls.start();
    // As if the button had been clicked; off is where the program starts, so nothing is sent.
    if (options.mode && *options.mode != monitor::kModeOff) form.selectMode(*options.mode);
    if (status) return *status;
    return app.exec();
}

/// From the application object on: the link, the window, and the light until it ends.
int runLight(QApplication& app, const monitor::CommandLine& options, const Start& start,
             monitor::ScreenSource& screen) {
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
    // Started from the desktop's menu, a failure that stops the start must be seen. While its
    // dialog shows why, this start stands aside: a new start takes the session's instance
    // over, and a --quit is answered; either answers the dialog as a signal does.
    const auto failStart = [&options, &start](const QString& message) {
        const bool dialog = monitor::dialogsPossible(!options.noDialog);
        std::unique_ptr<QObject> standingAside;
        if (dialog && start.claim.state == monitor::InstanceClaim::State::Owned)
            standingAside = monitor::offerFailedStart(message, [] { monitor::closeDialogs(); });
        monitor::reportFailure(message, dialog);
        return 1;
    };
    // With --reconnect a controller plugged in later is waited for.
    if (start.port.path.isEmpty() && !options.reconnect) return failStart(start.port.error);

    monitor::ScreenCapture& capture = screen.capture();
    std::unique_ptr<monitor::SessionFollower> session;
    if (options.followSession) session = monitor::makeSessionFollower();
    const monitor::MadeLink made =
        monitor::makeFrameLink(makeLinkOptions(options, start.port.path, session.get()));
    std::unique_ptr<monitor::TickProbe> tickProbe;
    if (!options.measureFile.isEmpty()) {
        tickProbe = std::make_unique<monitor::TickProbe>(options.measureFile.toStdString());
        if (!tickProbe->ok()) {
            print(stderr,
                  QStringLiteral("monitor: cannot write %1: %2\n")
                      .arg(options.measureFile, QString::fromStdString(tickProbe->errorString())));
            return 1;
        }
    }
    // The limit is where frames leave: everything the window sends goes through it.
    monitor::BrightnessLimit limited(*made.link, options.maxBrightness.value_or(100));
    monitor::Form1 form(makeWindowSettings(options, made.portPath, screen, tickProbe.get()),
                        capture, limited);
    window = &form;
    // Destroyed by another client, the window cannot be closed: the close's shut-down alone.
    monitor::watchForeignDestroy(form, [&form] { form.shutDown(); });
    // Without its display the window cannot go on, nor be closed: the close's shut-down, then
    // the end, before Qt's X or Wayland platform ends the program without one.
    monitor::watchDisplayConnection(form, [&form](const QString& reason) {
        form.shutDown();
        monitor::reportNote(reason);
        std::exit(1);
    });
    if (!form.load()) {
        // The window is never shown and no frame was sent.
        return failStart(form.loadError() +
                         QStringLiteral("; monitor --list-ports lists the serial devices found"));
    }
    return runWindow(app, form, limited, made.reconnecting, made.portPath, options, start, screen,
                     session.get());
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
    const monitor::CapturePlatform& here = monitor::capturePlatform();
    const monitor::ParsedCommandLine parsed = monitor::parseCommandLine(arguments, here);
    if (!parsed.error.isEmpty()) {
        print(stderr, QStringLiteral("monitor: %1\nTry 'monitor --help'.\n").arg(parsed.error));
        return 2;
    }
    if (const std::optional<int> answered = answer(parsed, here)) return *answered;
    Start start;
    if (const std::optional<int> ended = prepare(parsed.options, here, start)) return *ended;

    QApplication app(argc, argv);
    // Made before the application object to check the options, the source goes before it.
    const std::unique_ptr<monitor::ScreenSource> screen = std::move(start.screen);
    return runLight(app, parsed.options, start, *screen);
}
