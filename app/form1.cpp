#include "app/form1.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "app/failure_report.h"
#include "app/filled_rect.h"
#include "app/tray_icon.h"
#include "engine/scan_areas.h"

namespace monitor {

namespace {

constexpr QSize kClientSize{613, 467};

// How long the black frames may take to leave: going dark before sleep holds the sleep up,
// and ending holds up whoever ends the program, so a device that takes nothing must not
// keep either waiting. The close after the exit's frames may wait 50 ms more.
constexpr std::chrono::milliseconds kDarkDrainBound{200};
constexpr std::chrono::milliseconds kExitDrainBound{100};
const QString kCaption = QStringLiteral("Monitor");

uint32_t barColour(const ControllerRecord& rec, int zone,
                   const std::function<int16_t(int16_t)>& limit) {
    // The current colours lie in 0..255 whenever another handler can run.
    const auto channel = [&limit](int16_t v) {
        return static_cast<uint32_t>(limit ? limit(v) : v) & 0xFFu;
    };
    return channel(rec.curR[zone]) + 256u * channel(rec.curG[zone]) +
           65536u * channel(rec.curB[zone]);
}

}  // namespace

Form1::Form1(Settings settings, ScreenCapture& capture, FrameLink& link, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      m_settings(std::move(settings)),
      m_loop(m_settings.yieldInterval),
      m_capture(capture),
      m_link(link),
      m_gate({[this](bool run) { runTicks(run); },
              [this](bool halted) { m_loop.setHalted(halted); },
              [this] { return sendBlack(kDarkDrainBound); },
              [this] { return m_rec.mode == kModeOff; }}) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(kCaption);
    setFixedSize(kClientSize);
    m_ui = buildForm1Controls(this);
    setForm1FocusOrder(m_ui);
    centreOnScreen();

    connect(m_ui.cmdON, &QPushButton::clicked, this, &Form1::onCmdON);
    connect(m_ui.cmdRND, &QPushButton::clicked, this, &Form1::onCmdRND);
    connect(m_ui.cmdAuto, &QPushButton::clicked, this, &Form1::onCmdAuto);
    connect(m_ui.cmdOFF, &QPushButton::clicked, this, &Form1::onCmdOFF);
    connect(m_ui.cmdSet, &QPushButton::clicked, this, &Form1::onCmdSet);
    // Unticked (or greyed), the box takes the marks off the screen again.
    connect(m_ui.chkMark, &QCheckBox::stateChanged, this, [this](int state) {
        if (state != Qt::Checked) m_capture.clearMarks();
    });
    m_link.setLostHandler([this] { failLink(); });
    m_capture.setReportHandler([this](const CaptureReport& report) { onCaptureReport(report); });
    m_tickTimer.setTimerType(Qt::PreciseTimer);
    m_tickTimer.setInterval(kTickInterval);
    // Coarse timing lets a half second hold 21 ticks now and then, and the rate read 42.
    m_refreshTimer.setTimerType(Qt::PreciseTimer);
    m_refreshTimer.setInterval(kRefreshInterval);
    m_renewTimer.setInterval(m_settings.renewInterval);
    connect(&m_tickTimer, &QTimer::timeout, this, &Form1::onTick);
    connect(&m_refreshTimer, &QTimer::timeout, this, &Form1::refresh);
    connect(&m_renewTimer, &QTimer::timeout, this, &Form1::onRenew);
}

Form1::~Form1() {
    m_link.setLostHandler({});
    m_capture.setReportHandler({});
    m_tickTimer.stop();
    m_refreshTimer.stop();
    m_renewTimer.stop();
}

void Form1::centreOnScreen() {
    QScreen* where = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
    if (where == nullptr) return;
    // The whole window, frame and title bar included, is centred: once it has been shown the
    // frame's size is known and differs from the client area's.
    QRect outer = frameGeometry();
    outer.moveCenter(where->availableGeometry().center());
    move(outer.topLeft());
}

bool Form1::load() {
    if (!m_controller.start()) return false;
    setDefaultAreas(m_rec);
    // Not fatal when no handle can be had: the capture says what AUTO does until one comes.
    // Until AUTO is pressed nothing reads it.
    tellReading();
    m_capture.acquire();
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        m_tray = std::make_unique<TrayIcon>(
            m_settings.portName, TrayIcon::Actions{[this](int16_t mode) { selectMode(mode); },
                                                   [this] { showWindow(); }, [this] { close(); }});
    }
    showStatus();
    // Started last: no timer event can come before the load has returned.
    m_gate.start();
    m_refreshTimer.start();
    m_renewTimer.start();
    showMinimized();
    return true;
}

void Form1::showWindow() {
    showNormal();
    raise();
    activateWindow();
}

void Form1::selectMode(int16_t mode) {
    switch (mode) {
        case kModeOn:
            onCmdON();
            break;
        case kModeRnd:
            onCmdRND();
            break;
        case kModeAuto:
            onCmdAuto();
            break;
        case kModeOff:
            onCmdOFF();
            break;
        default:
            break;
    }
}

void Form1::enterScreenSize(int width, int height) {
    m_ui.txtResX->setText(QString::number(width));
    m_ui.txtResY->setText(QString::number(height));
    pressSet();
}

void Form1::pressSet() {
    // As the user would press it: the rectangles move at once, and a walk under way picks up
    // the new columns at its next row.
    m_ui.cmdSet->click();
}

void Form1::onCmdON() {
    if (ending()) return;
    m_controller.cmdON();
    modeChanged();
}

void Form1::onCmdRND() {
    if (ending()) return;
    m_controller.cmdRND();
    modeChanged();
}

void Form1::onCmdAuto() {
    if (ending()) return;
    m_controller.cmdAuto();
    modeChanged();
}

void Form1::onCmdOFF() {
    if (ending()) return;
    if (!m_gate.modeFramesGo()) {
        // Held: OFF is kept, and its black goes out when the hold ends.
        m_rec.mode = kModeOff;
    } else if (m_controller.cmdOFF() == Outcome::LinkFailed) {
        failLink();
        return;
    }
    modeChanged();
}

void Form1::dropTray() {
    if (!m_tray) return;
    // Later: this may run inside the tray menu's own "Quit".
    m_tray->icon()->hide();
    m_tray.release()->deleteLater();
}

void Form1::modeChanged() {
    // Leaving AUTO takes its marks off the screen, as unticking the box does.
    if (m_rec.mode != kModeAuto) m_capture.clearMarks();
    if (m_tray) m_tray->showMode(m_rec.mode);
    emit statusChanged();
    tellReading();
}

void Form1::tellReading() {
    if (m_settings.readingDemand != nullptr)
        m_settings.readingDemand->setReading(m_rec.mode == kModeAuto);
}

void Form1::onCmdSet() {
    if (ending()) return;
    const std::optional<std::string> refusal = recomputeAreas(
        m_rec, m_ui.txtResX->text().toStdString(), m_ui.txtResY->text().toStdString(), m_placement);
    if (!refusal) return;
    const QString message = QString::fromStdString(*refusal);
    if (!dialogsPossible(m_settings.dialogs)) {
        reportWarning(message);
        return;
    }
    // One box at a time: a later refusal brings the open one forward with its own text.
    if (auto* open = qobject_cast<QMessageBox*>(m_refusalBox.data())) {
        open->setText(message);
        open->raise();
        open->activateWindow();
        return;
    }
    // Not modal: a modal dialog runs its own loop inside this handler, and clicked during an
    // AUTO tick's yield it would hold that tick, and every later one, until dismissed.
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Monitor"), message,
                                QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("setRefusal"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
    m_refusalBox = box;
}

void Form1::onTick() {
    if (ending()) return;
    const TickProbe::Scope measured(m_settings.tickProbe, m_rec.mode);
    // The tick's timer fired from the loop, which has handled what was pending.
    m_loop.eventsHandled();
    const bool wasAuto = m_rec.mode == kModeAuto;
    // Ending needs nothing more: the window is already on its way out. A screen lost mid-scan
    // sent nothing this tick, and the capture has said why; the renewal brings a new handle.
    if (m_controller.tick() == Outcome::LinkFailed) {
        failLink();
        return;
    }
    // A mode chosen in the tick's yields took the marks off, but the zone's walk went on
    // marking until its end.
    if (wasAuto && m_rec.mode != kModeAuto && !ending()) m_capture.clearMarks();
}

void Form1::refresh() {
    if (ending()) return;
    m_ui.col_U->setFill(barColour(m_rec, 1, m_previewLimit));
    m_ui.col_R->setFill(barColour(m_rec, 2, m_previewLimit));
    m_ui.col_L->setFill(barColour(m_rec, 0, m_previewLimit));
    const auto doubled = static_cast<int16_t>(m_rec.tickCount * 2);
    m_ui.txtFPS->setText(QString::number(doubled));
    m_rec.tickCount = 0;
    if (m_settings.printRate) {
        // One line per refresh, flushed, for a reader on a pipe. A reader that has gone away
        // ends the printing, never the light.
        errno = 0;
        if (std::printf("%d\n", static_cast<int>(doubled)) < 0 || std::fflush(stdout) != 0) {
            m_settings.printRate = false;
            reportWarning(
                QStringLiteral("cannot write the rate to stdout: %1; the light goes on")
                    .arg(QString::fromLocal8Bit(std::strerror(errno != 0 ? errno : EIO))));
        }
    }
}

void Form1::runTicks(bool run) {
    if (ending()) return;
    if (!run)
        m_tickTimer.stop();
    else if (!m_tickTimer.isActive())
        m_tickTimer.start();
}

bool Form1::sendBlack(std::chrono::milliseconds drainBound) {
    for (int16_t zone = 0; zone < kZones; ++zone)
        if (!m_link.writeZoneFrame(zone, 0, 0, 0)) return false;
    m_link.drain(drainBound);
    return true;
}

void Form1::linkAway(const QString& status) {
    if (ending()) return;
    m_gate.linkAway();
    if (m_status.linkAway(status)) showStatus();
    emit statusChanged();
}

void Form1::showSessionStatus(const QString& status) {
    if (ending()) return;
    if (m_status.setSession(status)) showStatus();
}

void Form1::linkBack() {
    if (ending() || !m_gate.linkIsAway()) return;
    if (!m_gate.linkBack()) {
        failLink();
        return;
    }
    if (m_status.linkBack()) showStatus();
    emit statusChanged();
}

void Form1::setSessionDark(bool dark) {
    if (!ending() && !m_gate.setDark(dark)) failLink();
}

void Form1::holdLight(bool held) {
    if (!ending() && !m_gate.setHeld(held)) failLink();
}

void Form1::showColours(const ZoneColours& colours) {
    if (ending() || !m_gate.heldColoursGo()) return;
    for (int16_t zone = 0; zone < kZones; ++zone) {
        const auto& c = colours[static_cast<size_t>(zone)];
        if (!m_link.writeZoneFrame(zone, c[0], c[1], c[2])) {
            failLink();
            return;
        }
    }
}

void Form1::onRenew() {
    if (ending()) return;
    m_capture.renew();
}

void Form1::onCaptureReport(const CaptureReport& report) {
    // Said as the capture words it; it may come from inside a tick's read.
    if (ending()) return;
    if (!report.said.empty()) reportWarning(QString::fromStdString(report.said));
    if (m_status.setCapture(QString::fromStdString(report.problem))) showStatus();
    emit statusChanged();
}

void Form1::showStatus() {
    setWindowTitle(m_status.title(kCaption));
    if (m_tray) m_tray->showStatus(m_status.shown());
}

void Form1::closeEvent(QCloseEvent* event) {
    shutDown();  // the closing is never refused
    event->accept();
}

void Form1::changeEvent(QEvent* event) {
    if (event->type() == QEvent::WindowStateChange && !m_restoredOnce) {
        const auto* change = static_cast<QWindowStateChangeEvent*>(event);
        if ((change->oldState() & Qt::WindowMinimized) && !(windowState() & Qt::WindowMinimized)) {
            m_restoredOnce = true;
            centreOnScreen();
        }
    }
    QWidget::changeEvent(event);
}

void Form1::failLink() {
    shutDown(QString::fromStdString(m_link.errorString()));
}

void Form1::shutDown(const std::optional<QString>& failure) {
    if (ending()) return;
    dropTray();
    // From here every yield says the program is ending, so an AUTO tick interrupted by this
    // abandons its scan and sends nothing more.
    m_loop.setEnding();
    m_tickTimer.stop();
    m_refreshTimer.stop();
    m_renewTimer.stop();
    if (failure) {
        m_link.close();
    } else {
        // No black frames on the way out, unless asked for; a link that fails now has nothing
        // left to do, so its failure is not shown.
        if (m_settings.offOnExit && !m_gate.linkIsAway()) sendBlack(kExitDrainBound);
        m_controller.stop();
    }
    m_capture.release();
    if (failure) {
        // The window goes with the light: the dialog is then all there is to see. No parent:
        // the window may have been minimised, and the dialog must be seen anyway.
        hide();
        reportFailure(*failure, dialogsPossible(m_settings.dialogs));
    }
    emit ended(failure ? 1 : 0);
}

}  // namespace monitor
