/*
 * Runs the ScreenCast handshake as a chain of asynchronous D-Bus calls and ends it by handing over
 * a PipeWire descriptor, a node id and a restore token. The first three steps go out through
 * request(), and their results arrive in onResponse(), which picks the next call from m_step; the
 * last step, openRemote(), gets its result in the method reply itself. One timer covers whichever
 * step is under way. Every failure passes through fail(), which closes the session before it tells
 * the caller. m_generation grows at each close, so replies to calls from an earlier handshake are
 * recognised and dropped.
 */
#include "sampling/portal/portal_session.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <utility>

namespace monitor {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kObject = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kScreenCast = QStringLiteral("org.freedesktop.portal.ScreenCast");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
const QString kSession = QStringLiteral("org.freedesktop.portal.Session");

// Values of the ScreenCast portal's options.
constexpr uint kSourceMonitor = 1;
// Makes the permission outlast this process, which is what gives the restore token its use in a
// later run.
constexpr uint kPersistUntilRevoked = 2;
// Answers of a Request.
constexpr uint kResponseSuccess = 0;
constexpr uint kResponseCancelled = 1;

std::string text(const QString& s) {
    return s.toStdString();
}

/// Why a call to the portal failed, in the words a user can act on.
std::string callErrorText(const QString& method, const QDBusError& error) {
    // The grouped cases are told apart by what is missing: the whole service, only its ScreenCast
    // interface, or just an answer in time. Anything else keeps the bus's own message, or the
    // error's name when that message is empty.
    switch (error.type()) {
        case QDBusError::ServiceUnknown:
            return "no desktop portal on the session bus (" + text(kService) + " is not there)";
        case QDBusError::UnknownInterface:
        case QDBusError::UnknownMethod:
        case QDBusError::UnknownObject:
            return "the desktop portal has no ScreenCast interface";
        case QDBusError::NoReply:
        case QDBusError::Timeout:
        case QDBusError::TimedOut:
            return "the desktop portal did not answer " + text(method);
        default:
            return text(method) +
                   " failed: " + text(error.message().isEmpty() ? error.name() : error.message());
    }
}

/// The monitor's node from Start's results, a(ua{sv}).
bool readStreams(const QVariant& value, PortalSession::Stream& stream) {
    // A results map without streams gives an invalid variant, which ends here as false instead of
    // being read as an empty array.
    if (!value.canConvert<QDBusArgument>()) return false;
    // Must stay const: the const overloads of beginArray() and beginStructure() read, while the
    // non-const ones are for writing.
    const QDBusArgument argument = value.value<QDBusArgument>();
    bool found = false;
    argument.beginArray();
    // Goes on to the end after the first stream, so that each structure is consumed before
    // endArray(). With an empty array, found stays false and stream.node is left as it was.
    while (!argument.atEnd()) {
        uint node = 0;
        QVariantMap properties;
        argument.beginStructure();
        argument >> node >> properties;
        argument.endStructure();
        // One monitor was asked for: the first stream is it.
        if (!found) stream.node = node;
        found = true;
    }
    argument.endArray();
    return found;
}

}  // namespace

PortalSession::PortalSession(QObject* parent) : PortalSession(Timeouts{}, parent) {}

PortalSession::PortalSession(Timeouts timeouts, QObject* parent)
    : QObject(parent), m_timeouts(timeouts), m_bus(QDBusConnection::sessionBus()) {
    // Single shot, and shared by the steps: starting it for the next step replaces the time left
    // from the one before.
    m_timeout.setSingleShot(true);
    connect(&m_timeout, &QTimer::timeout, this, [this] {
        // Whole seconds are shown as such: 10000 ms gives "10 s", while 1500 ms stays "1500 ms".
        const int ms = m_timeout.interval();
        fail("the desktop portal did not answer " + text(m_method) + " within " +
             (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms"));
    });
}

// close() also clears the handlers, so none of them is called into an owner that is being torn
// down.
PortalSession::~PortalSession() {
    close();
}

QString PortalSession::newToken() {
    // Unique in the process: the portal refuses a request or session path still in use.
    static uint serial = 0;
    // With process id 1234 the first token is monitor1234_1 and the next monitor1234_2. Only
    // letters, digits and underscores are used, since the token becomes an element of a D-Bus
    // object path.
    return QStringLiteral("monitor%1_%2").arg(::getpid()).arg(++serial);
}

void PortalSession::open(const std::string& restoreToken, StartedHandler started,
                         FailedHandler failed, ClosedHandler closed) {
    // Comes before the new handlers are stored, because close() clears them. It also moves
    // m_generation on, so the calls made below carry a number that no earlier call has.
    close();
    m_started = std::move(started);
    m_failed = std::move(failed);
    m_closed = std::move(closed);
    m_restoreToken = QString::fromStdString(restoreToken);
    m_stream = Stream{};
    if (!m_bus.isConnected()) {
        // Said from the event loop, as every other outcome.
        const QString why = !m_bus.lastError().message().isEmpty() ? m_bus.lastError().message()
                            : qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")
                                ? QStringLiteral("DBUS_SESSION_BUS_ADDRESS is not set")
                                : QStringLiteral("the connection was lost");
        const std::string reason = "cannot reach the session bus: " + text(why);
        // Makes busy() true until the failure is delivered, as in a handshake that did reach the
        // bus.
        m_step = Step::CreateSession;
        // The generation is checked when the timer fires: a close() or another open() made in the
        // meantime cancels this report.
        QTimer::singleShot(0, this, [this, reason, generation = m_generation] {
            if (generation == m_generation) fail(reason);
        });
        return;
    }
    QVariantMap options;
    // This token names the session; request() adds a second one that names the request, so the
    // first open() uses up two serial numbers before its call goes out.
    options.insert(QStringLiteral("session_handle_token"), newToken());
    request(Step::CreateSession, QStringLiteral("CreateSession"), {}, options, m_timeouts.step);
}

void PortalSession::request(Step step, const QString& method, const QList<QVariant>& arguments,
                            QVariantMap options, std::chrono::milliseconds timeout) {
    m_step = step;
    m_method = method;
    // The Request object is watched before the call goes out, at the path the portal will
    // give it, so that a quick Response cannot be missed.
    const QString token = newToken();
    // The portal builds the request's path from the caller's bus name and this token. A bus name
    // of :1.42 loses its colon and becomes 1_42, so token monitor1234_2 gives a path ending in
    // /request/1_42/monitor1234_2.
    options.insert(QStringLiteral("handle_token"), token);
    QString sender = m_bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    watchRequest(
        QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token));

    QDBusMessage call = QDBusMessage::createMethodCall(kService, kObject, kScreenCast, method);
    QList<QVariant> all = arguments;
    all << options;
    call.setArguments(all);
    // Two limits apply. The method call itself, which only returns the request's path, gets the
    // step time even for Start; the Response gets the timeout passed in. By default Start must be
    // acknowledged within 10 s but may wait 180 s for the person.
    auto* watcher = new QDBusPendingCallWatcher(
        m_bus.asyncCall(call, static_cast<int>(m_timeouts.step.count())), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, watcher, step, method, generation = m_generation] {
                watcher->deleteLater();
                // The Response can overtake this reply. The step has then moved on, and handling
                // the reply would put the watch back on a request that is already finished.
                if (generation != m_generation || m_step != step) return;
                const QDBusMessage reply = watcher->reply();
                if (reply.type() == QDBusMessage::ErrorMessage) {
                    fail(callErrorText(method, QDBusError(reply)));
                    return;
                }
                const QList<QVariant> values = reply.arguments();
                if (!values.isEmpty()) {
                    const QString path = values.first().value<QDBusObjectPath>().path();
                    // Portals older than the handle_token rule put the request elsewhere.
                    if (!path.isEmpty() && path != m_requestPath) watchRequest(path);
                }
            });
    m_timeout.start(timeout);
}

void PortalSession::watchRequest(const QString& path) {
    // One request is watched at a time, and m_requestPath must still hold the old path here for
    // the disconnect to match its connect.
    unwatchRequest();
    m_requestPath = path;
    m_bus.connect(kService, path, kRequest, QStringLiteral("Response"), this,
                  SLOT(onResponse(uint, QVariantMap)));
}

void PortalSession::unwatchRequest() {
    if (m_requestPath.isEmpty()) return;
    m_bus.disconnect(kService, m_requestPath, kRequest, QStringLiteral("Response"), this,
                     SLOT(onResponse(uint, QVariantMap)));
    m_requestPath.clear();
}

void PortalSession::onResponse(uint response, const QVariantMap& results) {
    if (!busy()) return;
    m_timeout.stop();
    // Done before any fail() below: with the path cleared, close() sends no Close to a request
    // that has already answered.
    unwatchRequest();
    if (response == kResponseCancelled) {
        fail("the screen share was cancelled in the desktop's dialog", true);
        return;
    }
    if (response != kResponseSuccess) {
        fail("the desktop portal refused " + text(m_method) + " (response " +
             std::to_string(response) + ")");
        return;
    }
    switch (m_step) {
        case Step::CreateSession: {
            m_sessionPath = results.value(QStringLiteral("session_handle")).toString();
            if (m_sessionPath.isEmpty()) {
                fail("the desktop portal gave no session for CreateSession");
                return;
            }
            // Watched from the moment the session exists, so a session closed in the middle of the
            // handshake is reported at once instead of after the timeout.
            m_bus.connect(kService, m_sessionPath, kSession, QStringLiteral("Closed"), this,
                          SLOT(onClosed()));
            QVariantMap options;
            // Wrapped as uint because the portal expects an unsigned 32-bit value for this option
            // and for persist_mode.
            options.insert(QStringLiteral("types"), QVariant::fromValue(kSourceMonitor));
            options.insert(QStringLiteral("multiple"), false);
            options.insert(QStringLiteral("persist_mode"),
                           QVariant::fromValue(kPersistUntilRevoked));
            if (!m_restoreToken.isEmpty())
                options.insert(QStringLiteral("restore_token"), m_restoreToken);
            request(Step::SelectSources, QStringLiteral("SelectSources"),
                    {QVariant::fromValue(QDBusObjectPath(m_sessionPath))}, options,
                    m_timeouts.step);
            return;
        }
        case Step::SelectSources:
            // The dialog, when there is one, shows during Start.
            request(Step::Start, QStringLiteral("Start"),
                    {QVariant::fromValue(QDBusObjectPath(m_sessionPath)), QString()}, {},
                    m_timeouts.start);
            return;
        case Step::Start:
            if (!readStreams(results.value(QStringLiteral("streams")), m_stream)) {
                fail("the desktop portal started no stream");
                return;
            }
            // A missing token converts to an empty string, so its absence is not a failure.
            m_stream.restoreToken = text(results.value(QStringLiteral("restore_token")).toString());
            openRemote();
            return;
        default:
            return;
    }
}

// This call has no Request object and no Response signal: the descriptor comes in the reply, so
// the watcher below does what onResponse() does for the other steps.
void PortalSession::openRemote() {
    m_step = Step::OpenRemote;
    m_method = QStringLiteral("OpenPipeWireRemote");
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kObject, kScreenCast, m_method);
    call.setArguments({QVariant::fromValue(QDBusObjectPath(m_sessionPath)), QVariantMap()});
    auto* watcher = new QDBusPendingCallWatcher(
        m_bus.asyncCall(call, static_cast<int>(m_timeouts.step.count())), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, watcher, generation = m_generation] {
                watcher->deleteLater();
                if (generation != m_generation || m_step != Step::OpenRemote) return;
                // The typed reply also counts as an error when its content is not a file
                // descriptor.
                QDBusPendingReply<QDBusUnixFileDescriptor> reply = *watcher;
                if (reply.isError()) {
                    fail(callErrorText(m_method, reply.error()));
                    return;
                }
                // The duplicate outlives the D-Bus reply, is numbered 3 or higher so it cannot
                // take the place of a standard stream, and is closed on exec.
                const QDBusUnixFileDescriptor descriptor = reply.value();
                // The descriptor object closes its own copy.
                UniqueFd fd(descriptor.isValid()
                                ? ::fcntl(descriptor.fileDescriptor(), F_DUPFD_CLOEXEC, 3)
                                : -1);
                if (!fd) {
                    fail("the desktop portal gave no usable PipeWire descriptor");
                    return;
                }
                m_timeout.stop();
                // Set before the handler runs, so that busy() is already false there and a later
                // Closed signal counts as the end of a running stream, not as a failed handshake.
                m_step = Step::Running;
                m_stream.fd = std::move(fd);
                if (m_started) m_started(std::move(m_stream));
            });
    m_timeout.start(m_timeouts.step);
}

void PortalSession::onClosed() {
    if (m_step == Step::Idle) return;
    const bool wasRunning = m_step == Step::Running;
    m_bus.disconnect(kService, m_sessionPath, kSession, QStringLiteral("Closed"), this,
                     SLOT(onClosed()));
    // Cleared before fail(), whose close() would otherwise send Close to a session the portal has
    // already ended.
    m_sessionPath.clear();
    if (!wasRunning) {
        fail("the desktop portal closed the session during " + text(m_method));
        return;
    }
    m_step = Step::Idle;
    ++m_generation;
    // Called through a copy, since the handler may call open(), which replaces m_closed while it
    // runs.
    if (ClosedHandler closed = m_closed) closed();
}

void PortalSession::fail(const std::string& reason, bool cancelled) {
    // Copied first because close() clears m_failed. The handler runs last, with everything back to
    // idle, so it may call open() again straight away.
    FailedHandler failed = m_failed;
    close();
    if (failed) failed(Failure{reason, cancelled});
}

// May be called in any state: with no request or session path set, it sends nothing and only
// resets.
void PortalSession::close() {
    ++m_generation;
    m_timeout.stop();
    // Needs m_step as it was, so the step is set to Idle only further down.
    if (!m_requestPath.isEmpty() && busy()) {
        // An open dialog goes away with its request.
        m_bus.send(QDBusMessage::createMethodCall(kService, m_requestPath, kRequest,
                                                  QStringLiteral("Close")));
    }
    unwatchRequest();
    if (!m_sessionPath.isEmpty()) {
        m_bus.disconnect(kService, m_sessionPath, kSession, QStringLiteral("Closed"), this,
                         SLOT(onClosed()));
        // Sent without waiting for the answer.
        m_bus.send(QDBusMessage::createMethodCall(kService, m_sessionPath, kSession,
                                                  QStringLiteral("Close")));
        m_sessionPath.clear();
    }
    m_step = Step::Idle;
    m_started = nullptr;
    m_failed = nullptr;
    m_closed = nullptr;
}

}  // namespace monitor
