#include "link/serial_link.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QThread>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "link/zone_frame.h"

namespace monitor {

namespace {

using Clock = std::chrono::steady_clock;

const QString kInUse = QStringLiteral("in use by another program");
const QString kNotSerial = QStringLiteral("not a serial device");

// How long a frame the kernel took only in part may wait for room for the rest: well
// inside the 25 ms tick, and ages at 115200 baud, where 5 bytes take 0.4 ms.
constexpr std::chrono::milliseconds kFrameWriteBound{10};
// How long close waits for the queued frames to leave before the line's own settings go
// back; the few frames of a tick leave in about a millisecond.
constexpr std::chrono::milliseconds kCloseDrainBound{50};

// Input from the device is drained in slices so a chattering device cannot hold up the
// event loop; whatever is left fires the notifier again on the next pass.
constexpr size_t kDrainSlice = 4096;
constexpr int kDrainSlicesPerWake = 16;

QString osReason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

QString resolvePath(const QString& path) {
    if (path.isEmpty() || path.startsWith(QLatin1Char('/'))) return path;
    if (!path.contains(QLatin1Char('/'))) return QStringLiteral("/dev/") + path;
    return QFileInfo(path).absoluteFilePath();
}

// The pseudo-terminal multiplexer makes a new terminal at every open, so the lock and the
// writes would each be on a line of their own, and no device would ever see a frame.
bool isPtyMultiplexer(const struct stat& info) {
    return major(info.st_rdev) == 5 && minor(info.st_rdev) == 2;
}

int millisecondsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

SerialLink::SerialLink(const QString& portPath, QObject* parent)
    : SerialLine(parent), m_portPath(resolvePath(portPath)) {}

SerialLink::~SerialLink() {
    releasePort(false);
}

bool SerialLink::open() {
    if (m_state == State::Open) return true;
    if (m_state == State::Failed) return false;  // a failed line is never reopened
    m_error.clear();
    if (m_portPath.isEmpty()) return refuseOpen(QStringLiteral("no serial port given"));

    const QByteArray path = QFile::encodeName(m_portPath);
    struct stat info {};
    if (::stat(path.constData(), &info) != 0) return refuseOpen(osReason(errno));
    if (!S_ISCHR(info.st_mode) || isPtyMultiplexer(info)) return refuseOpen(kNotSerial);

    m_fd.reset(retryOnEintr(
        [&] { return ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); }));
    if (!m_fd) return refuseOpen(errno == EBUSY ? kInUse : osReason(errno));

    // Locked before the line is touched: a refused second program must not reset the
    // settings of the one that holds the port. flock follows the device, not the name, so
    // it also catches the same port reached through a symlink, and it binds root too, which
    // TIOCEXCL does not.
    if (retryOnEintr([&] { return ::flock(m_fd.get(), LOCK_EX | LOCK_NB); }) != 0)
        return refuseOpen(errno == EWOULDBLOCK ? kInUse : osReason(errno));
    m_ownsLine = true;
    // Programs that do not take the flock are kept out at open instead (root excepted).
    m_exclusive = ::ioctl(m_fd.get(), TIOCEXCL) == 0;

    if (::tcgetattr(m_fd.get(), &m_savedLine) != 0)
        return refuseOpen(errno == ENOTTY ? kNotSerial : osReason(errno));
    termios line = m_savedLine;
    ::cfmakeraw(&line);
    ::cfsetispeed(&line, B115200);
    ::cfsetospeed(&line, B115200);
    line.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    line.c_cflag |= CS8 | CLOCAL | CREAD;
    line.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    line.c_cc[VMIN] = 0;  // a read never waits for the device
    line.c_cc[VTIME] = 0;
    if (retryOnEintr([&] { return ::tcsetattr(m_fd.get(), TCSANOW, &line); }) != 0) {
        const QString reason = osReason(errno);
        releasePort(false);
        m_error = QStringLiteral("%1 refused the line settings: %2").arg(m_portPath, reason);
        return false;
    }
    m_lineChanged = true;
    // tcsetattr succeeds when any of the settings took: read back the ones that matter.
    termios applied{};
    if (::tcgetattr(m_fd.get(), &applied) != 0 || ::cfgetospeed(&applied) != B115200 ||
        (applied.c_cflag & CSIZE) != CS8 || (applied.c_cflag & (PARENB | CSTOPB | CRTSCTS)) != 0) {
        releasePort(false);
        m_error = QStringLiteral("%1 refused the line settings: 115200 baud 8N1 not supported")
                      .arg(m_portPath);
        return false;
    }

    m_watch = new QSocketNotifier(m_fd.get(), QSocketNotifier::Read, this);
    connect(m_watch, &QSocketNotifier::activated, this, &SerialLink::handleLineActivity);
    m_state = State::Open;
    return true;
}

bool SerialLink::writeZoneFrame(int16_t zone, int16_t red, int16_t green, int16_t blue) {
    if (m_state != State::Open) {
        if (m_state == State::Closed)
            m_error = QStringLiteral("cannot write to %1: the port is not open").arg(m_portPath);
        return false;
    }
    const ZoneFrame frame = makeZoneFrame(zone, red, green, blue);
    const ssize_t taken =
        retryOnEintr([&] { return ::write(m_fd.get(), frame.data(), frame.size()); });
    if (taken == static_cast<ssize_t>(frame.size())) return true;
    if (taken < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
        return fail(QStringLiteral("cannot write to %1: %2").arg(m_portPath, osReason(errno)),
                    false);
    const size_t done = taken > 0 ? static_cast<size_t>(taken) : 0;
    return finishFrame(frame.data() + done, frame.size() - done);
}

// The kernel took part of a frame, or none of it: wait a little for room. A frame cut
// short would put a controller that counts bytes out of step for good, so on giving up the
// queued output is discarded rather than left to go out with a fragment at its end.
bool SerialLink::finishFrame(const uint8_t* rest, size_t left) {
    const Clock::time_point deadline = Clock::now() + kFrameWriteBound;
    while (left > 0) {
        const int wait = millisecondsUntil(deadline);
        if (wait == 0) break;
        pollfd p{m_fd.get(), POLLOUT, 0};
        const int ready = retryOnEintr([&] { return ::poll(&p, 1, wait); });
        if (ready < 0)
            return fail(QStringLiteral("cannot write to %1: %2").arg(m_portPath, osReason(errno)),
                        true);
        if (ready == 0) break;
        // On a hang-up or a line error the write says why.
        const ssize_t taken = retryOnEintr([&] { return ::write(m_fd.get(), rest, left); });
        if (taken < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (taken < 0)
            return fail(QStringLiteral("cannot write to %1: %2").arg(m_portPath, osReason(errno)),
                        true);
        rest += taken;
        left -= static_cast<size_t>(taken);
    }
    if (left == 0) return true;
    return fail(QStringLiteral("cannot write to %1: output buffer full, the device takes no data")
                    .arg(m_portPath),
                true);
}

bool SerialLink::drain(std::chrono::milliseconds bound) {
    if (m_state != State::Open) return false;
    return waitForEmptyQueue(bound);
}

// tcdrain has no bound, and a device held up by its flow control would hold us with it: the
// queue is watched instead, for as long as the bound allows.
bool SerialLink::waitForEmptyQueue(std::chrono::milliseconds bound) {
    const Clock::time_point deadline = Clock::now() + bound;
    int queued = 0;
    while (::ioctl(m_fd.get(), TIOCOUTQ, &queued) == 0 && queued > 0 && Clock::now() < deadline)
        QThread::usleep(500);
    return queued == 0;
}

void SerialLink::close() {
    if (m_state != State::Open) return;
    releasePort(false);
    m_state = State::Closed;
}

bool SerialLink::refuseOpen(const QString& reason) {
    releasePort(false);
    m_error = QStringLiteral("cannot open %1: %2").arg(m_portPath, reason);
    return false;
}

void SerialLink::handleLineActivity() {
    if (m_state != State::Open) return;
    QString lost;
    pollfd p{m_fd.get(), POLLIN, 0};
    if (retryOnEintr([&] { return ::poll(&p, 1, 0); }) < 0) {
        lost = QStringLiteral("cannot write to %1: %2").arg(m_portPath, osReason(errno));
    } else if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        // The device went away (a pulled USB adapter, a closed pseudo-terminal). An empty
        // write fetches the reason every write gets from now on.
        int reason = EIO;
        if (::write(m_fd.get(), "", 0) < 0) reason = errno;
        lost = QStringLiteral("cannot write to %1: %2").arg(m_portPath, osReason(reason));
    } else {
        // Bytes from the device mean nothing to us: read and drop them, so they neither pile
        // up nor keep the notifier firing.
        char sink[kDrainSlice];
        for (int slice = 0; slice < kDrainSlicesPerWake; ++slice) {
            const ssize_t got = retryOnEintr([&] { return ::read(m_fd.get(), sink, sizeof sink); });
            if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                lost = QStringLiteral("cannot write to %1: %2").arg(m_portPath, osReason(errno));
                break;
            }
            if (got < static_cast<ssize_t>(sizeof sink)) break;
        }
    }
    if (lost.isEmpty()) return;
    fail(lost, true);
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
    if (m_watch) {
        // Disabled before its descriptor closes; deleted later since this may run in its slot.
        m_watch->setEnabled(false);
        m_watch->deleteLater();
        m_watch = nullptr;
    }
    if (m_fd && m_ownsLine) {
        // Let what is queued leave at our speed; a device that takes nothing more gets
        // nothing more, rather than a fragment sent at the restored speed.
        if (!discardOutput) discardOutput = !waitForEmptyQueue(kCloseDrainBound);
        if (discardOutput) ::tcflush(m_fd.get(), TCOFLUSH);
        if (m_lineChanged) ::tcsetattr(m_fd.get(), TCSANOW, &m_savedLine);
        if (m_exclusive) ::ioctl(m_fd.get(), TIOCNXCL);
    }
    m_lineChanged = false;
    m_exclusive = false;
    m_ownsLine = false;
    m_fd.reset();  // also drops the flock
}

std::unique_ptr<SerialLine> makeSerialLine(const QString& port) {
    return std::make_unique<SerialLink>(port);
}

bool serialPortPresent(const QString& port) {
    return QFileInfo::exists(resolvePath(port));
}

}  // namespace monitor
