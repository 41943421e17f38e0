#include "app/form1.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QStyleOptionSlider>
#include <QSystemTrayIcon>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "app/failure_report.h"
#include "app/filled_rect.h"
#include "app/tray_icon.h"
#include "sampling/scan_areas.h"
#include "sampling/x11/x11_display.h"

namespace monitor {

namespace {

constexpr QSize kClientSize{613, 467};

// Colours as 0x00BBGGRR, red in the low byte.
constexpr uint32_t kRed = 0x000000FFu;
constexpr uint32_t kGreen = 0x0000FF00u;
constexpr uint32_t kBlue = 0x00FF0000u;
constexpr uint32_t kBlack = 0x00000000u;

constexpr int kColourMax = 255;
constexpr int kColourPageStep = 5;
constexpr int kColourTickInterval = 10;
constexpr int kSpeedMin = 1;
constexpr int kSpeedMax = 5;

// How long the black frames may take to leave: going dark before sleep holds the sleep up,
// and ending holds up whoever ends the program, so a device that takes nothing must not
// keep either waiting. The close after the exit's frames may wait 50 ms more.
constexpr std::chrono::milliseconds kDarkDrainBound{200};
constexpr std::chrono::milliseconds kExitDrainBound{100};
const QString kCaption = QStringLiteral("Monitor");

const QString kFrameCaption = QStringLiteral(" Select color ");
// The caption sits on the frame's top line, so the controls placed near the top of a frame
// stay clear of the line, as the layout expects.
const QString kFrameStyle = QStringLiteral(
    "QGroupBox { border: 1px solid palette(mid); border-radius: 2px; margin-top: 6px; }"
    "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; left: 6px;"
    " top: -1px; }");

QString indexed(const char* name, int zone) {
    return QStringLiteral("%1(%2)").arg(QLatin1String(name)).arg(zone);
}

QPushButton* makeButton(QWidget* parent, const char* name, const QString& text, QRect place) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(place);
    return button;
}

// Tick marks in the plain outline colour, whichever slider has the focus. Some styles draw
// the ticks of a focused slider in the highlight colour and keep that in a cache across
// repaints, so several sliders at once look focused.
class SteadyTickStyle final : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget) const override {
        const auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option);
        if (control != CC_Slider || slider == nullptr ||
            !(slider->subControls & SC_SliderTickmarks)) {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        QStyleOptionSlider ticks(*slider);
        ticks.subControls = SC_SliderTickmarks;
        ticks.state &= ~(State_HasFocus | State_KeyboardFocusChange);
        QProxyStyle::drawComplexControl(control, &ticks, painter, widget);
        QStyleOptionSlider rest(*slider);
        rest.subControls &= ~SC_SliderTickmarks;
        QProxyStyle::drawComplexControl(control, &rest, painter, widget);
    }
};

QStyle* steadyTickStyle() {
    // One for the program; a style is shared by the widgets that use it and outlives them.
    static QStyle* const style = new SteadyTickStyle;
    return style;
}

QSlider* makeSlider(QWidget* parent, const QString& name, QRect place, int minimum, int maximum,
                    int pageStep, int tickInterval) {
    auto* slider = new QSlider(Qt::Horizontal, parent);
    slider->setObjectName(name);
    slider->setGeometry(place);
    slider->setRange(minimum, maximum);
    slider->setSingleStep(1);
    slider->setPageStep(pageStep);
    slider->setTickPosition(QSlider::TicksBelow);
    slider->setTickInterval(tickInterval);
    slider->setValue(minimum);
    slider->setFocusPolicy(Qt::StrongFocus);
    slider->setStyle(steadyTickStyle());
    return slider;
}

QLineEdit* makeTextBox(QWidget* parent, const char* name, const QString& text, QRect place) {
    auto* box = new QLineEdit(text, parent);
    box->setObjectName(QLatin1String(name));
    box->setGeometry(place);
    box->setAlignment(Qt::AlignCenter);
    return box;
}

FilledRect* makeRect(QWidget* parent, const QString& name, uint32_t fill, QRect place) {
    auto* rect = new FilledRect(fill, parent);
    rect->setObjectName(name);
    rect->setGeometry(place);
    return rect;
}

uint32_t barColour(const ControllerRecord& rec, int zone) {
    // The current colours lie in 0..255 whenever another handler can run.
    const auto channel = [](int16_t v) { return static_cast<uint32_t>(v) & 0xFFu; };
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
      m_link(link) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(kCaption);
    setFixedSize(kClientSize);
    buildControls();
    setFocusOrder();
    centreOnScreen();

    connect(m_ui.cmdON, &QPushButton::clicked, this, &Form1::onCmdON);
    connect(m_ui.cmdRND, &QPushButton::clicked, this, &Form1::onCmdRND);
    connect(m_ui.cmdAuto, &QPushButton::clicked, this, &Form1::onCmdAuto);
    connect(m_ui.cmdOFF, &QPushButton::clicked, this, &Form1::onCmdOFF);
    connect(m_ui.cmdSet, &QPushButton::clicked, this, &Form1::onCmdSet);
    m_link.setLostHandler([this] { fail(QString::fromStdString(m_link.errorString())); });
    m_timer1.setTimerType(Qt::PreciseTimer);
    m_timer1.setInterval(kTickInterval);
    // Coarse timing lets a half second hold 21 ticks now and then, and the rate read 42.
    m_timer2.setTimerType(Qt::PreciseTimer);
    m_timer2.setInterval(kRefreshInterval);
    m_timer4.setInterval(m_settings.renewInterval);
    connect(&m_timer1, &QTimer::timeout, this, &Form1::onTick);
    connect(&m_timer2, &QTimer::timeout, this, &Form1::refresh);
    connect(&m_timer4, &QTimer::timeout, this, &Form1::onRenew);
}

Form1::~Form1() {
    QCoreApplication::instance()->removeNativeEventFilter(this);
    m_link.setLostHandler({});
    m_timer1.stop();
    m_timer2.stop();
    m_timer4.stop();
}

void Form1::buildControls() {
    Form1Controls& ui = m_ui;
    ui.cmdON = makeButton(this, "cmdON", QStringLiteral("ON"), {8, 88, 105, 25});
    ui.cmdRND = makeButton(this, "cmdRND", QStringLiteral("RND"), {8, 112, 105, 25});
    ui.cmdAuto = makeButton(this, "cmdAuto", QStringLiteral("AUTO"), {8, 136, 105, 25});
    ui.cmdOFF = makeButton(this, "cmdOFF", QStringLiteral("OFF"), {8, 160, 105, 25});
    ui.Slider1 =
        makeSlider(this, QStringLiteral("Slider1"), {160, 88, 201, 33}, kSpeedMin, kSpeedMax, 1, 1);
    ui.txtResX = makeTextBox(this, "txtResX", QStringLiteral("1280"), {40, 216, 41, 19});
    ui.txtResY = makeTextBox(this, "txtResY", QStringLiteral("1024"), {88, 216, 41, 19});
    ui.cmdSet = makeButton(this, "cmdSet", QStringLiteral("Set"), {48, 240, 73, 17});
    ui.chkMark = new QCheckBox(QStringLiteral("Check1"), this);
    ui.chkMark->setObjectName(QStringLiteral("chkMark"));
    ui.chkMark->setGeometry(8, 272, 145, 17);

    // Laid out like the zones they control: left at the bottom left, top in the middle and
    // higher, right at the bottom right.
    const std::array<QPoint, kZones> framePlaces{QPoint{24, 312}, QPoint{176, 176},
                                                 QPoint{320, 312}};
    for (int zone = 0; zone < kZones; ++zone) {
        auto* frame = new QGroupBox(kFrameCaption, this);
        frame->setStyleSheet(kFrameStyle);
        frame->setObjectName(indexed("frmColor", zone));
        frame->setGeometry(QRect(framePlaces[zone], QSize(273, 121)));
        ui.frmColor[zone] = frame;
        ui.slR[zone] = makeSlider(frame, indexed("slR", zone), {40, 16, 225, 33}, 0, kColourMax,
                                  kColourPageStep, kColourTickInterval);
        ui.slG[zone] = makeSlider(frame, indexed("slG", zone), {40, 48, 225, 33}, 0, kColourMax,
                                  kColourPageStep, kColourTickInterval);
        ui.slB[zone] = makeSlider(frame, indexed("slB", zone), {40, 80, 225, 33}, 0, kColourMax,
                                  kColourPageStep, kColourTickInterval);
        ui.Shape1[zone] = makeRect(frame, indexed("Shape1", zone), kRed, {8, 16, 25, 25});
        ui.Shape2[zone] = makeRect(frame, indexed("Shape2", zone), kGreen, {8, 48, 25, 25});
        ui.Shape3[zone] = makeRect(frame, indexed("Shape3", zone), kBlue, {8, 80, 25, 25});
    }

    // The miniature monitor: four bars around the rate label.
    ui.col_U = makeRect(this, QStringLiteral("col_U"), kBlack, {16, 8, 137, 17});
    ui.col_L = makeRect(this, QStringLiteral("col_L"), kBlack, {0, 24, 17, 41});
    ui.col_R = makeRect(this, QStringLiteral("col_R"), kBlack, {152, 24, 17, 41});
    ui.col_D = makeRect(this, QStringLiteral("col_D"), kBlack, {16, 64, 137, 17});

    ui.txtFPS = new QLabel(QStringLiteral("Label1"), this);
    ui.txtFPS->setObjectName(QStringLiteral("txtFPS"));
    ui.txtFPS->setGeometry(56, 32, 65, 25);
    ui.txtFPS->setAlignment(Qt::AlignCenter);
    ui.txtFPS->setAutoFillBackground(true);
    QPalette palette = ui.txtFPS->palette();
    palette.setColor(QPalette::Window, colourFromBgr(kBlack));
    palette.setColor(QPalette::WindowText, colourFromBgr(kGreen));
    ui.txtFPS->setPalette(palette);
    QFont font;
    // The face the window was drawn for, where it is installed; a plain sans face otherwise.
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("DejaVu Sans"),
                      QStringLiteral("Sans Serif")});
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(13.5);
    font.setBold(true);
    ui.txtFPS->setFont(font);
}

void Form1::setFocusOrder() {
    const Form1Controls& ui = m_ui;
    std::vector<QWidget*> order{ui.Slider1, ui.cmdOFF, ui.cmdON, ui.cmdRND, ui.cmdAuto};
    for (int zone = 0; zone < kZones; ++zone) {
        order.push_back(ui.slR[zone]);
        order.push_back(ui.slG[zone]);
        order.push_back(ui.slB[zone]);
    }
    order.insert(order.end(), {ui.txtResX, ui.txtResY, ui.cmdSet, ui.chkMark});
    for (size_t i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
    ui.Slider1->setFocus();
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
    if (!m_capture.acquire()) {
        // Not fatal: reads fail, so AUTO sees black, until a renewal gets a handle.
        reportWarning(QString::fromStdString(m_capture.errorString()) +
                      QStringLiteral("; AUTO shows black until the screen can be read"));
    }
    m_loaded = true;
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        m_tray = std::make_unique<TrayIcon>(
            m_settings.portName, TrayIcon::Actions{[this](int16_t mode) { selectMode(mode); },
                                                   [this] {
                                                       showNormal();
                                                       raise();
                                                       activateWindow();
                                                   },
                                                   [this] { close(); }});
    }
    reportCaptureWarnings();
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        QCoreApplication::instance()->installNativeEventFilter(this);
    // Started last: no timer event can come before the load has returned.
    updateTicking();
    m_timer2.start();
    m_timer4.start();
    showMinimized();
    return true;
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
    const Outcome outcome = m_controller.cmdOFF();
    if (outcome == Outcome::LinkFailed) {
        fail(QString::fromStdString(m_link.errorString()));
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
    if (m_tray) m_tray->showMode(m_rec.mode);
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
    // Ending needs nothing more: the window is already on its way out. A screen lost mid-scan
    // sent nothing this tick and says why once; the renewal brings a new handle.
    const TickProbe::Scope measured(m_settings.tickProbe, m_rec.mode);
    // The tick's timer fired from the loop, which has handled what was pending.
    m_loop.eventsHandled();
    switch (m_controller.tick()) {
        case Outcome::LinkFailed:
            fail(QString::fromStdString(m_link.errorString()));
            break;
        case Outcome::ScreenLost:
            reportCaptureWarnings();
            break;
        case Outcome::Done:
        case Outcome::Ending:
            break;
    }
}

void Form1::refresh() {
    if (ending()) return;
    m_ui.col_U->setFill(barColour(m_rec, 1));
    m_ui.col_R->setFill(barColour(m_rec, 2));
    m_ui.col_L->setFill(barColour(m_rec, 0));
    const auto doubled = static_cast<int16_t>(m_rec.tickCount * 2);
    m_ui.txtFPS->setText(QString::number(doubled));
    m_rec.tickCount = 0;
    // The portal's stream ends and comes back between the window's own calls.
    reportCaptureWarnings();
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

void Form1::updateTicking() {
    if (!m_loaded || ending()) return;
    if (m_linkAway || m_sessionDark)
        m_timer1.stop();
    else if (!m_timer1.isActive())
        m_timer1.start();
}

bool Form1::sendBlack(std::chrono::milliseconds drainBound) {
    for (int16_t zone = 0; zone < kZones; ++zone)
        if (!m_link.writeZoneFrame(zone, 0, 0, 0)) return false;
    m_link.drain(drainBound);
    return true;
}

void Form1::linkAway(const QString& status) {
    if (ending()) return;
    m_linkAway = true;
    m_linkStatus = status;
    updateTicking();
    showStatus();
}

void Form1::linkBack() {
    if (ending() || !m_linkAway) return;
    m_linkAway = false;
    m_linkStatus.clear();
    showStatus();
    // The device may have been reset, or have kept whatever it showed before it went: OFF
    // and dark must not leave it on an old colour. The other modes send at the next tick.
    if (m_sessionDark || m_rec.mode == kModeOff) {
        if (!sendBlack(kDarkDrainBound)) {
            fail(QString::fromStdString(m_link.errorString()));
            return;
        }
    }
    updateTicking();
}

void Form1::setSessionDark(bool dark) {
    if (ending() || dark == m_sessionDark) return;
    m_sessionDark = dark;
    // Put out from inside an AUTO tick's yield, the tick gives up and sends nothing more.
    m_loop.setHalted(dark);
    updateTicking();
    if (dark && !m_linkAway && !sendBlack(kDarkDrainBound))
        fail(QString::fromStdString(m_link.errorString()));
}

void Form1::onRenew() {
    if (ending()) return;
    m_capture.renew();
    reportCaptureWarnings();
}

void Form1::reportCaptureWarnings() {
    for (std::string warning = m_capture.takeWarning(); !warning.empty();
         warning = m_capture.takeWarning())
        reportWarning(QString::fromStdString(warning));
    showCaptureProblem();
}

void Form1::showCaptureProblem() {
    const QString problem = QString::fromStdString(m_capture.readProblem());
    if (problem == m_captureStatus) return;
    m_captureStatus = problem;
    showStatus();
}

void Form1::showStatus() {
    // One status at a time, the link's first: while it is away nothing is sent in any mode,
    // so what AUTO would do with the screen matters only once it is back.
    const QString& status = m_linkAway ? m_linkStatus : m_captureStatus;
    setWindowTitle(status.isEmpty() ? kCaption : QStringLiteral("%1 (%2)").arg(kCaption, status));
    if (m_tray) m_tray->showStatus(status);
}

void Form1::closeEvent(QCloseEvent* event) {
    unload();  // the closing is never refused
    event->accept();
}

bool Form1::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType == "xcb_generic_event_t" && !ending() && testAttribute(Qt::WA_WState_Created) &&
        isDestroyNotifyFor(message, static_cast<uint32_t>(internalWinId())))
        unload();
    return false;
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

void Form1::unload() {
    if (ending()) return;
    dropTray();
    // From here every yield says the program is ending, so an AUTO tick interrupted by this
    // close abandons its scan and sends nothing more. No black frames on the way out, unless
    // asked for; a link that fails now has nothing left to do, so its failure is not shown.
    m_loop.setEnding();
    if (m_settings.offOnExit && !m_linkAway) sendBlack(kExitDrainBound);
    m_controller.stop();
    m_capture.release();
    m_timer1.stop();
    m_timer2.stop();
    m_timer4.stop();
    emit ended(0);
}

void Form1::fail(const QString& message) {
    if (ending()) return;
    dropTray();
    m_loop.setEnding();
    m_timer1.stop();
    m_timer2.stop();
    m_timer4.stop();
    m_link.close();
    m_capture.release();
    // No parent: the window may be minimised, and the dialog must be seen anyway.
    reportFailure(message, dialogsPossible(m_settings.dialogs));
    emit ended(1);
}

}  // namespace monitor
