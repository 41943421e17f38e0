#include "link/reconnecting_link.h"

namespace monitor {

ReconnectingLink::ReconnectingLink(const QString& portPath, Locate locate, QObject* parent)
    : QObject(parent),
      m_portPath(makeSerialLine(portPath)->portPath()),  // the path as the line resolves it
      m_locate(std::move(locate)) {
    connect(&m_watch, &DeviceWatch::lookAgain, this, &ReconnectingLink::tryReopen);
}

ReconnectingLink::~ReconnectingLink() {
    m_watch.stop();
    if (m_line) m_line->setLostHandler({});
}

bool ReconnectingLink::open() {
    if (m_state == State::Failed) return false;  // as the line: a failed line stays so
    if (m_state != State::Closed) return true;
    const QString path = m_portPath.isEmpty() && m_locate ? m_locate() : m_portPath;
    std::unique_ptr<SerialLine> line = makeSerialLine(path);
    if (!line->open()) {
        m_error = path.isEmpty() ? QStringLiteral("no LED controller found")
                                 : QString::fromStdString(line->errorString());
        // Not there yet: plugged in after the start, as after a loss. Anything else (held by
        // another program, not a serial device) is for the user to settle first.
        if (!m_waitAtStart || (!path.isEmpty() && serialPortPresent(path))) return false;
        m_state = State::Waiting;
        m_watch.start();
        return true;
    }
    if (m_portPath.isEmpty()) m_portPath = path;
    adopt(std::move(line));
    return true;
}

bool ReconnectingLink::usePort(const QString& path, Locate locate) {
    if (m_state == State::Failed) return false;
    m_watch.stop();
    if (m_line) {
        m_line->setLostHandler({});
        m_line->close();
        dropLine();
    }
    std::unique_ptr<SerialLine> line = makeSerialLine(path);
    m_portPath = line->portPath();  // the path as the line resolves it
    m_locate = std::move(locate);
    m_lastRefusal.clear();
    m_neverOpen = true;
    if (line->open()) {
        adopt(std::move(line));
        return true;
    }
    m_error = QString::fromStdString(line->errorString());
    m_state = State::Waiting;
    m_watch.start();
    return false;
}

bool ReconnectingLink::writeZoneFrame(int16_t zone, int16_t red, int16_t green, int16_t blue) {
    if (m_state == State::Waiting) return true;  // dropped: nobody is there to see it
    if (m_state != State::Open) {
        if (m_state == State::Closed)
            m_error = QStringLiteral("cannot write to %1: the port is not open").arg(m_portPath);
        return false;
    }
    if (m_line->writeZoneFrame(zone, red, green, blue)) return true;
    lose(QString::fromStdString(m_line->errorString()), true);
    return m_state == State::Waiting;
}

void ReconnectingLink::close() {
    m_watch.stop();
    if (m_line) {
        m_line->setLostHandler({});
        m_line->close();
        dropLine();
    }
    if (m_state != State::Failed) m_state = State::Closed;
}

bool ReconnectingLink::drain(std::chrono::milliseconds bound) {
    return m_state == State::Open && m_line->drain(bound);
}

std::string ReconnectingLink::errorString() const {
    return m_error.toStdString();
}

QString ReconnectingLink::waitingText() const {
    if (m_portPath.isEmpty())
        return QStringLiteral("No LED controller found: waiting for one to be connected");
    if (m_neverOpen)
        return QStringLiteral("LED controller not connected: waiting for %1").arg(m_portPath);
    return QStringLiteral("LED controller disconnected: waiting for %1").arg(m_portPath);
}

void ReconnectingLink::adopt(std::unique_ptr<SerialLine> line) {
    m_line = std::move(line);
    // The line calls this from its own notifier when it fails while idle.
    m_line->setLostHandler([this] { lose(QString::fromStdString(m_line->errorString()), false); });
    m_state = State::Open;
    m_neverOpen = false;
    m_error.clear();
    m_lastRefusal.clear();
}

void ReconnectingLink::lose(const QString& reason, bool insideCall) {
    if (m_state != State::Open) return;
    m_error = reason;
    m_line->setLostHandler({});
    dropLine();  // the failed line has already closed its port
    if (m_mayWait && !m_mayWait()) {
        m_state = State::Failed;
        // Inside a write the write's false says it; while idle only the handler can. A copy:
        // the handler may replace itself.
        if (!insideCall)
            if (const std::function<void()> handler = m_lostHandler) handler();
        return;
    }
    m_state = State::Waiting;
    m_watch.start();
    emit disconnected(reason);
}

void ReconnectingLink::dropLine() {
    // Later: this may run inside the line's own notifier.
    m_line.release()->deleteLater();
}

void ReconnectingLink::tryReopen() {
    if (m_state != State::Waiting) return;
    const QString path = m_locate ? m_locate() : m_portPath;
    if (path.isEmpty() || !serialPortPresent(path)) return;  // still away: nothing to say
    std::unique_ptr<SerialLine> line = makeSerialLine(path);
    if (!line->open()) {
        // Gone again between the look and the open: still away.
        if (!serialPortPresent(path)) return;
        const QString reason = QString::fromStdString(line->errorString());
        if (reason != m_lastRefusal) {
            m_lastRefusal = reason;
            emit refused(reason);
        }
        return;
    }
    m_watch.stop();
    if (m_portPath.isEmpty()) m_portPath = path;
    adopt(std::move(line));
    emit reconnected(path);
}

}  // namespace monitor
