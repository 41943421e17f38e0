#include "link/serial_link.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QSerialPort>
#include <QSocketNotifier>
#include <cerrno>
#include <cstring>

#include "link/zone_frame.h"

namespace monitor {

namespace {

const QString kInUse = QStringLiteral("in use by another program");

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

int openRetrying(const QByteArray& path, int flags) {
    int fd;
    do {
        fd = ::open(path.constData(), flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

SerialLink::SerialLink(const QString& portPath, QObject* parent)
    : QObject(parent), m_portPath(resolvePath(portPath)), m_port(new QSerialPort(this)) {
    connect(m_port, &QSerialPort::errorOccurred, this,
            [this](QSerialPort::SerialPortError error) { handlePortError(error); });
}

SerialLink::~SerialLink() {
    releasePort();
}

bool SerialLink::open() {
    if (m_state == State::Open) return true;
    if (m_state == State::Failed) return false;  // a failed line is never reopened
    m_error.clear();
    if (m_portPath.isEmpty()) return refuseOpen(QStringLiteral("no serial port given"));

    // Our own descriptor, locked before Qt touches the line: a refused second program must
    // not reset the settings of the one that holds the port. flock follows the device, not
    // the name, so it also catches the same port reached through a symlink, which Qt's lock
    // file in /run/lock does not, and it binds root too, which TIOCEXCL does not.
    const QByteArray path = QFile::encodeName(m_portPath);
    m_lockFd = openRetrying(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_lockFd < 0) return refuseOpen(errno == EBUSY ? kInUse : osReason(errno));
    struct stat info {};
    if (::fstat(m_lockFd, &info) != 0) return refuseOpen(osReason(errno));
    if (!S_ISCHR(info.st_mode)) return refuseOpen(QStringLiteral("not a serial device"));
    int locked;
    do {
        locked = ::flock(m_lockFd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) return refuseOpen(errno == EWOULDBLOCK ? kInUse : osReason(errno));

    // Write-only: Qt then never reads, so nothing the device sends piles up in its buffer.
    m_port->setPortName(m_portPath);
    if (!m_port->open(QIODevice::WriteOnly)) {
        QString reason = m_port->errorString();
        // Qt reports its lock file held by another program as a permission error.
        if (m_port->error() == QSerialPort::PermissionError)
            reason = ::access(path.constData(), W_OK) == 0 ? kInUse : osReason(errno);
        return refuseOpen(reason);
    }
    if (!m_port->setBaudRate(QSerialPort::Baud115200) || !m_port->setDataBits(QSerialPort::Data8) ||
        !m_port->setParity(QSerialPort::NoParity) || !m_port->setStopBits(QSerialPort::OneStop) ||
        !m_port->setFlowControl(QSerialPort::NoFlowControl)) {
        const QString reason = m_port->errorString();
        releasePort();
        m_error = QStringLiteral("%1 refused the line settings: %2").arg(m_portPath, reason);
        return false;
    }

    m_watch = new QSocketNotifier(m_lockFd, QSocketNotifier::Read, this);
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
    const auto size = static_cast<qint64>(frame.size());

    // QSerialPort::write only buffers; flush hands the bytes to the OS here and now.
    m_writing = true;
    m_writeError.clear();
    const qint64 accepted = m_port->write(reinterpret_cast<const char*>(frame.data()), size);
    bool flushed = false;
    int flushErrno = 0;
    if (accepted == size && m_writeError.isEmpty()) {
        errno = 0;
        flushed = m_port->flush();
        flushErrno = errno;
    }
    const qint64 left = m_port->bytesToWrite();
    m_writing = false;
    if (accepted == size && flushed && left == 0 && m_writeError.isEmpty()) return true;

    QString message;
    if ((!flushed && (flushErrno == EAGAIN || flushErrno == EWOULDBLOCK)) || (flushed && left > 0))
        message = QStringLiteral("cannot write to %1: output buffer full, the device takes no data")
                      .arg(m_portPath);
    else if (!m_writeError.isEmpty())
        message = m_writeError;
    else
        message = QStringLiteral("cannot write to %1: %2").arg(m_portPath, m_port->errorString());
    fail(message);
    return false;
}

void SerialLink::close() {
    if (m_state != State::Open) return;
    releasePort();
    m_state = State::Closed;
}

bool SerialLink::refuseOpen(const QString& reason) {
    releasePort();
    m_error = QStringLiteral("cannot open %1: %2").arg(m_portPath, reason);
    return false;
}

void SerialLink::handlePortError(int error) {
    // Every open starts with NoError; errors while opening are read from the port there.
    if (error == QSerialPort::NoError || m_state != State::Open) return;
    const QString message =
        QStringLiteral("cannot write to %1: %2").arg(m_portPath, m_port->errorString());
    if (m_writing) {
        if (m_writeError.isEmpty()) m_writeError = message;
        return;
    }
    fail(message);
}

void SerialLink::handleLineActivity() {
    if (m_state != State::Open) return;
    pollfd p{m_lockFd, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&p, 1, 0);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) {
        fail(QStringLiteral("cannot write to %1: %2").arg(m_portPath, osReason(errno)));
        return;
    }
    if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        // The device went away (a pulled USB adapter, a closed pseudo-terminal). An empty
        // write fetches the reason every write gets from now on.
        int reason = EIO;
        if (::write(m_port->handle(), "", 0) < 0) reason = errno;
        fail(QStringLiteral("cannot write to %1: %2").arg(m_portPath, osReason(reason)));
        return;
    }
    // Bytes from the device mean nothing to us: read and drop them, so they neither pile
    // up nor keep the notifier firing. With VMIN 0 a read returns 0 once the queue is empty.
    char sink[kDrainSlice];
    for (int slice = 0; slice < kDrainSlicesPerWake; ++slice) {
        const ssize_t got = ::read(m_lockFd, sink, sizeof sink);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            fail(QStringLiteral("cannot write to %1: %2").arg(m_portPath, osReason(errno)));
            return;
        }
        if (got < static_cast<ssize_t>(sizeof sink)) break;
    }
}

void SerialLink::fail(const QString& message) {
    if (m_state != State::Open) return;
    m_state = State::Failed;
    m_error = message;
    releasePort();
    emit failed(message);
    if (m_lost) m_lost();
}

void SerialLink::releasePort() {
    if (m_watch) {
        // Disabled before its descriptor closes; deleted later since this may run in its slot.
        m_watch->setEnabled(false);
        m_watch->deleteLater();
        m_watch = nullptr;
    }
    if (m_port->isOpen()) m_port->close();
    if (m_lockFd >= 0) {
        ::close(m_lockFd);  // never retried, even on EINTR; closing also drops the flock
        m_lockFd = -1;
    }
}

}  // namespace monitor
