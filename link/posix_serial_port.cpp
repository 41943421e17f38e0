#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/unique_fd.h"
#include "link/serial_line.h"
#include "link/serial_port.h"

namespace monitor {

namespace {

using Clock = std::chrono::steady_clock;

// Input from the device is drained in slices so a chattering device cannot hold up the
// event loop; whatever is left fires the notifier again on the next pass.
constexpr size_t kDrainSlice = 4096;
constexpr int kDrainSlicesPerWake = 16;

QString osReason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

PortRefusal refusedFor(int error) {
    return PortRefusal(osReason(error));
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

/// termios on a descriptor of our own, not QSerialPort: one owner of the line, so the lock,
/// the settings, the writes and the hang-up watch cannot drift apart; no buffer hidden in
/// user space that says "written" for bytes the device never got; a short write is seen and
/// finished, and tcflush can discard a torn frame before it reaches the device; the output
/// queue can be read, so a drain can have a bound (tcdrain has none).
class PosixSerialPort final : public SerialPort {
public:
    explicit PosixSerialPort(const QString& given) : m_path(resolvePath(given)) {}
    ~PosixSerialPort() override { release(); }

    const QString& name() const override { return m_path; }
    std::optional<PortRefusal> acquire() override;
    std::optional<PortRefusal> configure(std::chrono::milliseconds writeBound) override;
    void watch(QObject* owner, std::function<void(const QString&)> lost) override;
    PortWrite write(const uint8_t* bytes, size_t size) override;
    std::optional<size_t> queuedBytes() override;
    void purgeOutput() override { ::tcflush(m_fd.get(), TCOFLUSH); }
    bool holdsLine() const override { return m_fd && m_ownsLine; }
    void release() override;

private:
    /// Why the line is lost, if it is; what the device sent is dropped.
    std::optional<QString> lineLost();

    QString m_path;
    UniqueFd m_fd;
    termios m_savedLine{};       // the settings found at open, put back at close
    bool m_ownsLine = false;     // the flock is ours: only then is the line touched
    bool m_exclusive = false;    // TIOCEXCL set by us
    bool m_lineChanged = false;  // m_savedLine must go back
    std::chrono::milliseconds m_writeBound{0};
    QSocketNotifier* m_watch = nullptr;  // input and hang-up on m_fd
};

std::optional<PortRefusal> PosixSerialPort::acquire() {
    const QByteArray path = QFile::encodeName(m_path);
    struct stat info {};
    if (::stat(path.constData(), &info) != 0) return refusedFor(errno);
    if (!S_ISCHR(info.st_mode) || isPtyMultiplexer(info)) return PortRefusal::Kind::NotSerial;

    m_fd.reset(retryOnEintr(
        [&] { return ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); }));
    if (!m_fd) {
        if (errno == EBUSY) return PortRefusal::Kind::InUse;
        return refusedFor(errno);
    }

    // Locked before the line is touched: a refused second program must not reset the
    // settings of the one that holds the port. flock follows the device, not the name, so
    // it also catches the same port reached through a symlink, and it binds root too, which
    // TIOCEXCL does not.
    if (retryOnEintr([&] { return ::flock(m_fd.get(), LOCK_EX | LOCK_NB); }) != 0) {
        if (errno == EWOULDBLOCK) return PortRefusal::Kind::InUse;
        return refusedFor(errno);
    }
    m_ownsLine = true;
    // Programs that do not take the flock are kept out at open instead (root excepted).
    m_exclusive = ::ioctl(m_fd.get(), TIOCEXCL) == 0;

    if (::tcgetattr(m_fd.get(), &m_savedLine) != 0) {
        if (errno == ENOTTY) return PortRefusal::Kind::NotSerial;
        return refusedFor(errno);
    }
    return std::nullopt;
}

std::optional<PortRefusal> PosixSerialPort::configure(std::chrono::milliseconds writeBound) {
    m_writeBound = writeBound;
    termios line = m_savedLine;
    ::cfmakeraw(&line);
    ::cfsetispeed(&line, B115200);
    ::cfsetospeed(&line, B115200);
    line.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    line.c_cflag |= CS8 | CLOCAL | CREAD;
    line.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    line.c_cc[VMIN] = 0;  // a read never waits for the device
    line.c_cc[VTIME] = 0;
    if (retryOnEintr([&] { return ::tcsetattr(m_fd.get(), TCSANOW, &line); }) != 0)
        return refusedFor(errno);
    m_lineChanged = true;
    // tcsetattr succeeds when any of the settings took: read back the ones that matter.
    termios applied{};
    if (::tcgetattr(m_fd.get(), &applied) != 0 || ::cfgetospeed(&applied) != B115200 ||
        (applied.c_cflag & CSIZE) != CS8 || (applied.c_cflag & (PARENB | CSTOPB | CRTSCTS)) != 0)
        return PortRefusal::Kind::Unsupported;
    return std::nullopt;
}

void PosixSerialPort::watch(QObject* owner, std::function<void(const QString&)> lost) {
    m_watch = new QSocketNotifier(m_fd.get(), QSocketNotifier::Read, owner);
    QObject::connect(m_watch, &QSocketNotifier::activated, m_watch, [this, lost = std::move(lost)] {
        if (const std::optional<QString> reason = lineLost()) lost(*reason);
    });
}

// The kernel may take part of a frame, or none of it: the rest waits a little for room.
PortWrite PosixSerialPort::write(const uint8_t* bytes, size_t size) {
    const ssize_t first = retryOnEintr([&] { return ::write(m_fd.get(), bytes, size); });
    if (first < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return {0, osReason(errno)};
    size_t done = first > 0 ? static_cast<size_t>(first) : 0;
    const Clock::time_point deadline = Clock::now() + m_writeBound;
    while (done < size) {
        const int wait = millisecondsUntil(deadline);
        if (wait == 0) break;
        pollfd p{m_fd.get(), POLLOUT, 0};
        const int ready = retryOnEintr([&] { return ::poll(&p, 1, wait); });
        if (ready < 0) return {done, osReason(errno)};
        if (ready == 0) break;
        // On a hang-up or a line error the write says why.
        const ssize_t taken =
            retryOnEintr([&] { return ::write(m_fd.get(), bytes + done, size - done); });
        if (taken < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (taken < 0) return {done, osReason(errno)};
        done += static_cast<size_t>(taken);
    }
    return {done, {}};
}

std::optional<size_t> PosixSerialPort::queuedBytes() {
    int queued = 0;
    if (::ioctl(m_fd.get(), TIOCOUTQ, &queued) != 0) return std::nullopt;
    return queued > 0 ? static_cast<size_t>(queued) : 0;
}

std::optional<QString> PosixSerialPort::lineLost() {
    pollfd p{m_fd.get(), POLLIN, 0};
    if (retryOnEintr([&] { return ::poll(&p, 1, 0); }) < 0) return osReason(errno);
    if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        // The device went away (a pulled USB adapter, a closed pseudo-terminal). An empty
        // write fetches the reason every write gets from now on.
        int reason = EIO;
        if (::write(m_fd.get(), "", 0) < 0) reason = errno;
        return osReason(reason);
    }
    // Bytes from the device mean nothing to us: read and drop them, so they neither pile up
    // nor keep the notifier firing.
    char sink[kDrainSlice];
    for (int slice = 0; slice < kDrainSlicesPerWake; ++slice) {
        const ssize_t got = retryOnEintr([&] { return ::read(m_fd.get(), sink, sizeof sink); });
        if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return osReason(errno);
        if (got < static_cast<ssize_t>(sizeof sink)) break;
    }
    return std::nullopt;
}

void PosixSerialPort::release() {
    if (m_watch) {
        // Disabled before its descriptor closes; deleted later since this may run in its slot.
        m_watch->setEnabled(false);
        m_watch->deleteLater();
        m_watch = nullptr;
    }
    if (m_fd && m_ownsLine) {
        if (m_lineChanged) ::tcsetattr(m_fd.get(), TCSANOW, &m_savedLine);
        if (m_exclusive) ::ioctl(m_fd.get(), TIOCNXCL);
    }
    m_lineChanged = false;
    m_exclusive = false;
    m_ownsLine = false;
    m_fd.reset();  // also drops the flock
}

}  // namespace

std::unique_ptr<SerialPort> makeSerialPort(const QString& given) {
    return std::make_unique<PosixSerialPort>(given);
}

bool serialPortPresent(const QString& port) {
    return QFileInfo::exists(resolvePath(port));
}

}  // namespace monitor
