#pragma once

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/form1_controls.h"
#include "app/light_control.h"
#include "app/light_gate.h"
#include "app/qt_event_loop.h"
#include "app/strip_identifier.h"
#include "app/tick_probe.h"
#include "app/widget_panel.h"
#include "app/window_status.h"
#include "engine/controller.h"
#include "engine/controller_record.h"
#include "engine/ports.h"
#include "engine/random_fade.h"
#include "engine/scan_areas.h"
#include "sampling/area_sampler.h"
#include "sampling/reading_demand.h"
#include "sampling/screen_capture.h"

namespace monitor {

class TrayIcon;

/// Timer intervals of the engine tick, the preview refresh and the capture renewal.
inline constexpr std::chrono::milliseconds kTickInterval{25};
inline constexpr std::chrono::milliseconds kRefreshInterval{500};
inline constexpr std::chrono::milliseconds kRenewInterval{5000};

/// The program's only window: the control panel, owner of the controller record and the
/// timers, and the place where every failure ends the program. The followers reach it as the
/// light they may change, and no further.
class Form1 final : public QWidget, public LightControl {
    Q_OBJECT
public:
    struct Settings {
        bool dialogs = true;  // show failures in a dialog as well as on stderr
        std::chrono::microseconds yieldInterval = kYieldInterval;
        bool printRate = false;  // every refresh also writes the rate text to stdout
        QString portName;        // shown in the tray icon's tooltip
        bool offOnExit = false;  // black frames to every zone on the way out
        std::chrono::milliseconds renewInterval = kRenewInterval;  // a new capture handle
        TickProbe* tickProbe = nullptr;          // --measure: every tick's wall and CPU time
        ReadingDemand* readingDemand = nullptr;  // told at every mode whether AUTO reads
    };

    /// The window reads the screen through capture and sends frames through link; both are
    /// built by the caller, outlive the window, and are opened and released by it.
    Form1(Settings settings, ScreenCapture& capture, FrameLink& link, QWidget* parent = nullptr);
    ~Form1() override;

    /// Start-up: controller start (seed, open the link), default scan areas, capture, then
    /// the timers, and the window shows minimised. False when the link could not be opened;
    /// nothing else is set up then and the window stays hidden.
    bool load();
    /// Why load() failed, naming the port and the reason.
    QString loadError() const { return QString::fromStdString(m_link.errorString()); }

    /// The mode command of a button, as if it had been clicked.
    void selectMode(int16_t mode);
    void enterScreenSize(int width, int height) override;
    void pressSet() override;
    void setAreaPlacement(const AreaPlacement& placement) override { m_placement = placement; }
    /// Every refresh interval: the preview bars and the rate label, then the tick counter
    /// restarts.
    void refresh();

    /// The ticks pause while the link is away; when it is back the next tick sends the current
    /// colours, and in OFF (held, at the hold's end), and while dark, the three black frames
    /// go out again.
    void linkAway(const QString& status) override;
    void linkBack() override;
    /// The mode stays as it was while dark.
    void setSessionDark(bool dark) override;
    void showSessionStatus(const QString& status) override;
    bool sessionDark() const { return m_gate.dark(); }
    /// Held, the ticks pause (one under way gives up at its next yield) and the frames come
    /// from showColours; a mode chosen meanwhile sends nothing yet. Let go, the mode goes on,
    /// and in OFF the black frames go out again.
    void holdLight(bool held);
    /// Three frames, zones 0, 1, 2, in these colours; nothing while dark or ending. A link
    /// that fails ends the program as a tick's failure does.
    void showColours(const ZoneColours& colours);
    /// Restored from the task bar or the tray, and raised.
    void showWindow();
    /// What the preview shows of a channel value: what the strips get of it.
    void setPreviewLimit(std::function<int16_t(int16_t)> limit) {
        m_previewLimit = std::move(limit);
    }

    bool linkAway() const { return m_gate.linkIsAway(); }
    /// Why the screen cannot be read; empty when it can.
    const QString& captureStatus() const { return m_status.capture(); }

    /// The one way the program ends, once: a close (the black frames when asked for, the link
    /// and the capture released, status 0), or with failure shown to the user and status 1.
    /// Closing the window comes here; so may whoever sees the window go otherwise.
    void shutDown(const std::optional<QString>& failure = std::nullopt);

    const Form1Controls& controls() const { return m_ui; }
    /// The tray icon, when the desktop had a tray at load time.
    TrayIcon* tray() const { return m_tray.get(); }
    ControllerRecord& record() { return m_rec; }
    Controller& controller() { return m_controller; }
    bool ending() const { return m_loop.ending(); }

signals:
    /// The program is to end with this status: 0 after the window closed, 1 after a failure.
    void ended(int status);
    /// The mode, the link's state or the capture's problem may have changed.
    void statusChanged();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void centreOnScreen();

    void onCmdON();
    void onCmdRND();
    void onCmdAuto();
    void onCmdOFF();
    void onCmdSet();
    void onTick();
    void onRenew();
    void onCaptureReport(const CaptureReport& report);
    void showStatus();

    void runTicks(bool run);
    bool sendBlack(std::chrono::milliseconds drainBound);
    void modeChanged();
    /// The source learns whether AUTO reads it now.
    void tellReading();
    void dropTray();
    void failLink();

    Settings m_settings;
    Form1Controls m_ui;
    ControllerRecord m_rec;
    WidgetPanel m_panel{m_ui};
    QtEventLoop m_loop;
    ScreenCapture& m_capture;
    AreaSampler m_sampler{m_capture, m_panel, m_loop};
    FrameLink& m_link;
    ClockSeededRandom m_random;
    Controller m_controller{m_rec, m_panel, m_link, m_sampler, m_random};
    QTimer m_tickTimer;     // the engine's tick
    QTimer m_refreshTimer;  // the preview and the rate
    QTimer m_renewTimer;    // a new capture handle
    std::unique_ptr<TrayIcon> m_tray;
    QPointer<QWidget> m_refusalBox;  // the open "Set" refusal, if any
    AreaPlacement m_placement;
    bool m_restoredOnce = false;
    WindowStatus m_status;
    LightGate m_gate;  // whether the light follows the mode, and when black goes out
    std::function<int16_t(int16_t)> m_previewLimit;
};

}  // namespace monitor
