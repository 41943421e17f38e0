#pragma once

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>
#include <functional>

#include "app/instance.h"

namespace monitor {

/// The name of its port that claimInstance took for this start; empty when it took none.
QString claimedInstanceName();

/// The running instance's object on the session bus: the mode and the rest of the status as
/// read-only properties (changes announced with PropertiesChanged), SetMode, Show, Quit,
/// IdentifyStrips and SetMaxBrightness, as app/data/<application ID>.xml describes them.
///
/// Every message to the object is answered here, from one table of its members, so a call
/// with the wrong arguments gets InvalidArgs and a property set gets PropertyReadOnly. The
/// work a call does is small, and the announcements are coalesced, so a flood of calls costs
/// the light nothing.
class InstanceService final : public QDBusVirtualObject, public InstanceEndpoint {
    Q_OBJECT
public:
    explicit InstanceService(InstanceActions actions, QObject* parent = nullptr);
    ~InstanceService() override;

    /// Puts the object on bus, whose connection already owns the well-known name. False
    /// when the object could not be registered.
    bool publish(QDBusConnection bus);
    /// Announces what changed at once, or at the end of the announcement interval when one
    /// was made less than an interval ago: at most one PropertiesChanged an interval.
    void statusChanged() override;

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

signals:
    /// The bus this object was on went away: it can no longer be reached.
    void busLost();

private slots:
    void onDisconnected();

private:
    QVariantMap properties() const;
    void announce();
    /// A link that outlives its device may find it at another port, or be moved to one from
    /// the tray: the name of the port goes with it, so that a start naming the new port finds
    /// this Monitor.
    void followPort(const QString& port);
    void callMethod(const QDBusMessage& message, const QDBusConnection& connection);
    void callProperties(const QDBusMessage& message, const QDBusConnection& connection);

    InstanceActions m_actions;
    QDBusConnection m_bus{QString()};
    QString m_name;  // the name of its port this Monitor owns
    bool m_published = false;
    QVariantMap m_announced;  // the properties as last announced
    QTimer m_interval;        // runs for an interval after each announcement
    bool m_changedSince = false;
};

/// A start that claimed the instance and could not go on, while it shows why: a new start
/// may take the name over, Quit is answered and ends the showing, and every other call is
/// refused with the reason.
class FailedStartService final : public QDBusVirtualObject {
    Q_OBJECT
public:
    FailedStartService(QString reason, std::function<void()> end);
    ~FailedStartService() override;

    /// Lets a new start take the name over and puts the object on bus. False when either
    /// cannot be done.
    bool publish(QDBusConnection bus);

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private slots:
    void onNameLost(const QString& name);

private:
    void endOnce();

    QString m_reason;
    QString m_name;  // its port's name, which a new start may take over
    std::function<void()> m_end;
    QDBusConnection m_bus{QString()};
    bool m_published = false;
    bool m_ended = false;
};

}  // namespace monitor
