#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <cstdint>
#include <functional>

namespace monitor {

/// What the running instance shows of itself on the bus.
struct InstanceStatus {
    int16_t mode = 0;
    QString port;              // the serial port in use or waited for; empty while none is known
    bool linkWaiting = false;  // the controller is away and waited for
    QString captureSource;     // x11 or portal
    QString captureProblem;    // why the screen cannot be read; empty when it can
    int maxBrightness = 100;   // percent
};

/// The running instance's object on the session bus: the mode as a property (changes
/// announced with PropertiesChanged), SetMode, Show, Quit, IdentifyStrips, SetMaxBrightness
/// and the read-only status. Every request goes through the same actions as the tray menu,
/// so the window, the tray and the bus always agree.
class InstanceService final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_PROPERTY(QString Mode READ mode)
    Q_PROPERTY(uint MaxBrightness READ maxBrightness)
    Q_PROPERTY(QString Port READ port)
    Q_PROPERTY(QString LinkState READ linkState)
    Q_PROPERTY(QString CaptureSource READ captureSource)
    Q_PROPERTY(QString CaptureProblem READ captureProblem)
public:
    struct Actions {
        std::function<void(int16_t mode)> selectMode;
        std::function<void()> showWindow;
        std::function<void()> quit;
        std::function<void()> identifyStrips;
        std::function<void(int percent)> setMaxBrightness;
        std::function<InstanceStatus()> status;
    };

    explicit InstanceService(Actions actions, QObject* parent = nullptr);
    ~InstanceService() override;

    /// Puts the object on bus, whose connection already owns the well-known name. False
    /// when the object could not be registered.
    bool publish(QDBusConnection bus);
    /// The status may have changed: what did is announced.
    void statusChanged();

    QString mode() const;
    uint maxBrightness() const;
    QString port() const;
    QString linkState() const;
    QString captureSource() const;
    QString captureProblem() const;

public slots:
    Q_SCRIPTABLE void SetMode(const QString& mode);
    Q_SCRIPTABLE void SetMaxBrightness(uint percent);
    Q_SCRIPTABLE void Show();
    Q_SCRIPTABLE void Quit();
    Q_SCRIPTABLE void IdentifyStrips();

signals:
    /// The bus this object was on went away: it can no longer be reached.
    void busLost();

private slots:
    void onDisconnected();

private:
    QVariantMap properties(const InstanceStatus& status) const;

    Actions m_actions;
    QDBusConnection m_bus{QString()};
    bool m_published = false;
    QVariantMap m_announced;  // the properties as last announced
};

}  // namespace monitor
