#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include "app/instance.h"

namespace monitor {

/// The running instance's object on the session bus: the mode as a property (changes
/// announced with PropertiesChanged), SetMode, Show, Quit, IdentifyStrips, SetMaxBrightness
/// and the read-only status, as app/data/<application ID>.xml describes them.
class InstanceService final : public QObject, public InstanceEndpoint, protected QDBusContext {
    Q_OBJECT
    Q_PROPERTY(QString Mode READ mode)
    Q_PROPERTY(uint MaxBrightness READ maxBrightness)
    Q_PROPERTY(QString Port READ port)
    Q_PROPERTY(QString LinkState READ linkState)
    Q_PROPERTY(QString CaptureSource READ captureSource)
    Q_PROPERTY(QString CaptureProblem READ captureProblem)
public:
    explicit InstanceService(InstanceActions actions, QObject* parent = nullptr);
    ~InstanceService() override;

    /// Puts the object on bus, whose connection already owns the well-known name. False
    /// when the object could not be registered.
    bool publish(QDBusConnection bus);
    void statusChanged() override;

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

    InstanceActions m_actions;
    QDBusConnection m_bus{QString()};
    bool m_published = false;
    QVariantMap m_announced;  // the properties as last announced
};

}  // namespace monitor
