#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>
#include <chrono>
#include <functional>
#include <string>

#include "base/unique_fd.h"

namespace monitor {

/// The desktop's ScreenCast portal, spoken to over the session bus: CreateSession,
/// SelectSources (one monitor, persist until revoked, the last restore token), Start and
/// OpenPipeWireRemote, each step answered asynchronously on the event loop. The portal's
/// dialog, if it shows one, never blocks the window.
class PortalSession final : public QObject {
    Q_OBJECT
public:
    struct Stream {
        UniqueFd fd;               // the PipeWire remote
        uint32_t node = 0;         // the stream's node on that remote
        std::string restoreToken;  // empty when the portal gave none
    };
    struct Failure {
        std::string text;        // names the portal step and the reason
        bool cancelled = false;  // the user said no in the dialog
    };
    using StartedHandler = std::function<void(Stream)>;
    using FailedHandler = std::function<void(const Failure&)>;
    /// The portal closed the session after it had started (screen locked, sharing revoked).
    using ClosedHandler = std::function<void()>;

    /// How long each step may take: the ones that need no person, and Start, which may wait
    /// for the dialog.
    struct Timeouts {
        std::chrono::milliseconds step{10'000};
        std::chrono::milliseconds start{180'000};
    };

    explicit PortalSession(QObject* parent = nullptr);
    explicit PortalSession(Timeouts timeouts, QObject* parent = nullptr);
    ~PortalSession() override;

    /// Begins the handshake; exactly one of the handlers is called later, from the event loop.
    void open(const std::string& restoreToken, StartedHandler started, FailedHandler failed,
              ClosedHandler closed);
    /// Closes the portal session (if any) without waiting; no handler is called afterwards.
    void close();
    bool busy() const { return m_step != Step::Idle && m_step != Step::Running; }

private slots:
    void onResponse(uint response, const QVariantMap& results);
    void onClosed();

private:
    enum class Step { Idle, CreateSession, SelectSources, Start, OpenRemote, Running };

    void request(Step step, const QString& method, const QList<QVariant>& arguments,
                 QVariantMap options, std::chrono::milliseconds timeout);
    void watchRequest(const QString& path);
    void unwatchRequest();
    void onReply(Step step, const QString& method, const QDBusMessage& reply);
    void openRemote();
    void fail(const std::string& text, bool cancelled = false);
    QString newToken();

    Timeouts m_timeouts;
    QDBusConnection m_bus;
    Step m_step = Step::Idle;
    QString m_method;  // the step under way, for messages
    QString m_requestPath;
    QString m_sessionPath;
    QString m_restoreToken;
    Stream m_stream;
    StartedHandler m_started;
    FailedHandler m_failed;
    ClosedHandler m_closed;
    QTimer m_timeout;
    uint m_generation = 0;  // replies of an earlier open() are dropped
};

}  // namespace monitor
