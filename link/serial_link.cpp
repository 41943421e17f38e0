#include "link/serial_link.h"

#include <QThread>
#include <chrono>

#include "link/serial_port.h"
#include "link/zone_frame.h"

namespace monitor {

namespace {

using Clock = std::chrono::steady_clock;

// How long the system may take to accept a whole frame: well inside the 25 ms tick, and
// ages at 115200 baud, where 5 bytes take 0.4 ms.
constexpr std::chrono::milliseconds kFrameWriteBound{10};
// How long close waits for the queued frames to leave before the line's own settings go
// back; the few frames of a tick leave in about a millisecond.
constexpr std::chrono::milliseconds kCloseDrainBound{50};

QString reasonOf(const PortRefusal& refusal) {
    switch (refusal.kind) {
        case PortRefusal::Kind::InUse:
            return QStringLiteral("in use by another program");
        case PortRefusal::Kind::NotSerial:
            return QStringLiteral("not a serial device");
        case PortRefusal::Kind::Unsupported:
            return QStringLiteral("115200 baud 8N1 not supported");
        case PortRefusal::Kind::System:
            break;
    }
    return refusal.systemReason;
}

}  // namespace

SerialLink::SerialLink(const QString& port, QObject* parent)
    : SerialLine(parent), m_port(makeSerialPort(port)) {}

SerialLink::~SerialLink() {
    releasePort(false);
}

const QString& SerialLink::portPath() const {
    return m_port->name();
}

bool SerialLink::open() {
    if (m_state == State::Open) return true;
    if (m_state == State::Failed) return false;  // a failed line is never reopened
    m_error.clear();
    if (m_port->name().isEmpty()) return refuseOpen(QStringLiteral("no serial port given"));
    if (const auto refusal = m_port->acquire()) return refuseOpen(reasonOf(*refusal));
    if (const auto refusal = m_port->configure(kFrameWriteBound))
        return refuseSettings(reasonOf(*refusal));
    m_port->watch(this, [this](const QString& reason) { handleLoss(reason); });
    m_state = State::Open;
    return true;
}

bool SerialLink::writeZoneFrame(int16_t zone, int16_t red, int16_t green, int16_t blue) {
    if (m_state != State::Open) {
        if (m_state == State::Closed)
            m_error = writeFailure(QStringLiteral("the port is not open"));
        return false;
    }
    const ZoneFrame frame = makeZoneFrame(zone, red, green, blue);
    const PortWrite written = m_port->write(frame.data(), frame.size());
    if (written.taken == frame.size()) return true;
    // A frame cut short would put a controller that counts bytes out of step for good, so
    // the queued output is discarded rather than left to go out with a fragment at its end.
    if (!written.error.isEmpty()) return fail(writeFailure(written.error), written.taken > 0);
    return fail(writeFailure(QStringLiteral("output buffer full, the device takes no data")), true);
}

bool SerialLink::drain(std::chrono::milliseconds bound) {
    if (m_state != State::Open) return false;
    return waitForEmptyQueue(bound);
}

// The system's own drain has no bound, and a device held up by its flow control would hold
// us with it: the queue is watched instead, for as long as the bound allows.
bool SerialLink::waitForEmptyQueue(std::chrono::milliseconds bound) {
    const Clock::time_point deadline = Clock::now() + bound;
    for (;;) {
        const std::optional<size_t> queued = m_port->queuedBytes();
        if (!queued) return false;
        if (*queued == 0) return true;
        if (Clock::now() >= deadline) return false;
        QThread::usleep(500);
    }
}

void SerialLink::close() {
    if (m_state != State::Open) return;
    releasePort(false);
    m_state = State::Closed;
}

bool SerialLink::refuseOpen(const QString& reason) {
    releasePort(false);
    m_error = QStringLiteral("cannot open %1: %2").arg(portPath(), reason);
    return false;
}

bool SerialLink::refuseSettings(const QString& reason) {
    releasePort(false);
    m_error = QStringLiteral("%1 refused the line settings: %2").arg(portPath(), reason);
    return false;
}

QString SerialLink::writeFailure(const QString& reason) const {
    return QStringLiteral("cannot write to %1: %2").arg(portPath(), reason);
}

void SerialLink::handleLoss(const QString& reason) {
    if (m_state != State::Open) return;
    fail(writeFailure(reason), true);
    // A copy: the handler may replace itself.
    if (const std::function<void()> handler = m_lostHandler) handler();
}

bool SerialLink::fail(const QString& message, bool discardOutput) {
    if (m_state != State::Open) return false;
    m_state = State::Failed;
    m_error = message;
    releasePort(discardOutput);
    return false;
}

void SerialLink::releasePort(bool discardOutput) {
    if (m_port->holdsLine()) {
        // Let what is queued leave at our speed; a device that takes nothing more gets
        // nothing more, rather than a fragment sent at the restored speed.
        if (!discardOutput) discardOutput = !waitForEmptyQueue(kCloseDrainBound);
        if (discardOutput) m_port->purgeOutput();
    }
    m_port->release();
}

std::unique_ptr<SerialLine> makeSerialLine(const QString& port) {
    return std::make_unique<SerialLink>(port);
}

}  // namespace monitor
