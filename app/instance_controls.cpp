/*
 * Ties one loaded window to its tray entries, its kept settings and the requests that come from
 * outside. Requests from outside and restored settings end in the same calls on the form or the
 * brightness limit, and mode, link or limit changes come back through statusChanged(), which
 * passes them on to the tray, the endpoint and the settings. Construction only wires callbacks;
 * start() does the rest and needs the form's tray to exist already.
 */
#include "app/instance_controls.h"

#include "app/failure_report.h"
#include "app/form1.h"
#include "app/link_follower.h"
#include "app/strip_identifier.h"
#include "app/tray_icon.h"
#include "link/brightness_limit.h"
#include "link/port_choice.h"

namespace monitor {

// The form keeps the preview callback, which captures this object, so this object has to live as
// long as the form may still refresh its preview.
InstanceControls::InstanceControls(Form1& form, BrightnessLimit& limit, LinkFollower* follower,
                                   Options options, QObject* parent)
    : QObject(parent),
      m_form(form),
      m_limit(limit),
      m_follower(follower),
      m_options(std::move(options)) {
    m_identifier = std::make_unique<StripIdentifier>(StripIdentifier::Light{
        [this](bool held) { m_form.holdLight(held); },
        [this](const ZoneColours& colours) { m_form.showColours(colours); }});
    // What the strips get, in the preview too.
    m_form.setPreviewLimit(
        [this](int16_t value) { return limitChannel(value, m_limit.percent()); });
    connect(&m_form, &Form1::statusChanged, this, &InstanceControls::statusChanged);
}

// Defaulted here because the header only forward-declares StripIdentifier, and unique_ptr needs
// the complete type to delete it.
InstanceControls::~InstanceControls() = default;

void InstanceControls::start() {
    if (m_options.remember) {
        m_settings = std::make_unique<RememberedSettings>(
            m_form.controls(),
            RememberedSettings::Light{
                [this] { return m_form.record().mode; },
                [this](int16_t mode) { m_form.selectMode(mode); },
                [this](int width, int height) { m_form.enterScreenSize(width, height); },
                [this] { return m_limit.percent(); },
                [this](int percent) { setMaxBrightness(percent); }},
            m_options.settingsPath);
        if (!m_options.settingsStartFrom.isEmpty())
            m_settings->startFrom(m_options.settingsStartFrom);
        // Restoring can call back into setMaxBrightness() and so statusChanged(); m_settings is
        // already assigned by then, while m_service is still null.
        m_settings->restore(m_options.given);
        // The last settings are kept whichever way the program ends.
        connect(&m_form, &Form1::ended, m_settings.get(), &RememberedSettings::flush);
    }

    if (TrayIcon* tray = m_form.tray()) {
        tray->showPort(portPath());
        tray->addIdentifyEntry([this] { identifyStrips(); });
        if (m_follower != nullptr && m_options.portMenu)
            tray->addPortMenu(
                listSerialDevices, [this] { return portPath(); },
                [this](const QString& path) { m_follower->usePort(path); });
    }

    // Comes last because several cases leave start() here: the settings and tray entries above
    // apply even when nothing is published.
    switch (m_options.claim.state) {
        case InstanceClaim::State::Owned:
            break;
        case InstanceClaim::State::Taken:
        case InstanceClaim::State::Unclaimed:
            return;  // handed over before the start, or claimed once the port was chosen
        case InstanceClaim::State::NoBus:
            reportNote(QStringLiteral("%1: this Monitor cannot be driven from outside")
                           .arg(m_options.claim.reason));
            return;
    }
    QString error;
    m_service = publishInstance(
        {[this](int16_t mode) { m_form.selectMode(mode); }, [this] { m_form.showWindow(); },
         [this] { m_form.close(); }, [this] { identifyStrips(); },
         [this](int percent) { setMaxBrightness(percent); },
         [this] {
             // Filled afresh on every request, so the answer follows the current mode, port and
             // limit.
             InstanceStatus status;
             status.mode = m_form.record().mode;
             status.port = portPath();
             status.linkWaiting = m_form.linkAway();
             status.captureSource = m_options.captureSource;
             status.captureProblem = m_form.captureStatus();
             status.maxBrightness = m_limit.percent();
             return status;
         }},
        [](const QString& what) {
            reportWarning(
                QStringLiteral("%1: this Monitor can no longer be driven from outside").arg(what));
        },
        &error);
    if (!m_service) reportWarning(error);
}

// Asked anew each time, since usePort() can change the follower's port while running.
QString InstanceControls::portPath() const {
    return m_follower != nullptr ? m_follower->portPath() : m_options.portName;
}

void InstanceControls::identifyStrips() {
    if (!m_form.ending()) m_identifier->start();
}

// The form does not signal a limit change, so it is announced here. At a limit of 60, a request
// for 60 stops at the first test; 40 reaches setPercent(), and is announced only if that returns
// true.
void InstanceControls::setMaxBrightness(int percent) {
    // The same limit again changes nothing, and costs nothing.
    if (percent == m_limit.percent() || !m_limit.setPercent(percent)) return;
    statusChanged();
}

// Each target may be null: no tray, nothing published, or settings not remembered.
void InstanceControls::statusChanged() {
    if (TrayIcon* tray = m_form.tray()) tray->showPort(portPath());
    if (m_service) m_service->statusChanged();
    if (m_settings) m_settings->lightChanged();
}

}  // namespace monitor
