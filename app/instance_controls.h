#pragma once

#include <QObject>
#include <QString>
#include <memory>

#include "app/instance.h"
#include "app/remembered_settings.h"

namespace monitor {

class BrightnessLimit;
class Form1;
class LinkFollower;
class StripIdentifier;

/// The running instance's controls beyond the window's own buttons: "Identify strips" and the
/// "Port" submenu in the tray, the instance as reached from outside, and the settings
/// kept between runs. All of them go through the window's own paths (a mode set from the
/// bus is a click of its button), so the window, the tray and the bus always agree.
class InstanceControls final : public QObject {
    Q_OBJECT
public:
    struct Options {
        InstanceClaim claim;              // how this start stands on the session bus
        QString captureSource;            // the capture table's row in use, for the status
        QString portName;                 // the port of a link that does not outlive its device
        bool portMenu = false;            // --reconnect: another port can be picked in the tray
        bool remember = false;            // --remember
        RememberedSettings::Given given;  // what the command line set, which wins
        QString settingsPath = RememberedSettings::defaultPath();
        QString settingsStartFrom;  // read while settingsPath is not there yet; empty for none
    };

    /// For the loaded form; limit is the link the form sends through, follower what follows
    /// a link that outlives its device (null for a plain one).
    InstanceControls(Form1& form, BrightnessLimit& limit, LinkFollower* follower, Options options,
                     QObject* parent = nullptr);
    ~InstanceControls() override;

    /// Before the first tick: the kept settings restored, the object put on the bus (or said
    /// once why it cannot be), the tray's entries added.
    void start();

    /// The strips lit one after the other, left red, top green, right blue.
    void identifyStrips();
    /// A brightness limit set while running, as from the bus.
    void setMaxBrightness(int percent);

private:
    void statusChanged();
    QString portPath() const;

    Form1& m_form;
    BrightnessLimit& m_limit;
    LinkFollower* m_follower;
    Options m_options;
    std::unique_ptr<StripIdentifier> m_identifier;
    std::unique_ptr<InstanceEndpoint> m_service;
    std::unique_ptr<RememberedSettings> m_settings;
};

}  // namespace monitor
