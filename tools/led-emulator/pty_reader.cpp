#include "tools/led-emulator/pty_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace monitor::emulator {

namespace {

constexpr std::chrono::milliseconds kPollInterval{50};
// Longer than Monitor's 25 ms tick, so a running stream never waits on it.
constexpr std::chrono::milliseconds kSettleDelay{50};
// Bounds one wake-up under a flood, so the window and the signals stay served.
constexpr int kMaxReadsPerWake = 64;

QString osError(const QString& what, int error) {
    return QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(error)));
}

short pollLine(int fd) {
    pollfd p{fd, POLLIN, 0};
    const int r = retryOnEintr([&] { return ::poll(&p, 1, 0); });
    return r > 0 ? p.revents : 0;
}

}  // namespace

PtyReader::PtyReader(QObject* parent) : QObject(parent) {
    m_pollTimer.setInterval(kPollInterval);
    connect(&m_pollTimer, &QTimer::timeout, this, &PtyReader::watchLine);
    m_settleTimer.setInterval(kSettleDelay);
    m_settleTimer.setSingleShot(true);
    connect(&m_settleTimer, &QTimer::timeout, this, &PtyReader::settle);
}

PtyReader::~PtyReader() {
    closeMaster();
}

bool PtyReader::open() {
    m_master.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!m_master) {
        const int error = errno;
        m_error = osError(QStringLiteral("cannot create a pseudo-terminal"), error);
        return false;
    }
    char name[128];
    if (::grantpt(m_master.get()) != 0 || ::unlockpt(m_master.get()) != 0 ||
        ::ptsname_r(m_master.get(), name, sizeof name) != 0) {
        const int error = errno;
        m_error = osError(QStringLiteral("cannot set up the pseudo-terminal"), error);
        closeMaster();
        return false;
    }
    m_slavePath = QString::fromLocal8Bit(name);

    // Termios set through the master applies to the slave: whatever a client leaves in
    // place, its bytes arrive unchanged (no CR/LF mapping, no flow-control characters).
    termios tio{};
    if (::tcgetattr(m_master.get(), &tio) != 0) {
        const int error = errno;
        m_error = osError("cannot read the line settings of " + m_slavePath, error);
        closeMaster();
        return false;
    }
    ::cfmakeraw(&tio);
    ::cfsetspeed(&tio, B115200);
    if (::tcsetattr(m_master.get(), TCSANOW, &tio) != 0 ||
        ::fcntl(m_master.get(), F_SETFL, ::fcntl(m_master.get(), F_GETFL) | O_NONBLOCK) != 0) {
        const int error = errno;
        m_error = osError("cannot set up " + m_slavePath, error);
        closeMaster();
        return false;
    }

    // A hang-up on the master is how the absence of a client shows, but Linux reports one
    // only once the slave has been opened and closed again; until then a client that opens
    // the line and stays silent cannot be told from nobody. Opening and closing the slave
    // here, before anyone knows the path, puts every kernel in the state that shows it.
    {
        UniqueFd slave(retryOnEintr([&] { return ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC); }));
        if (!slave) {
            const int error = errno;
            m_error = osError("cannot open " + m_slavePath, error);
            closeMaster();
            return false;
        }
    }
    m_hupBeforePeer = (pollLine(m_master.get()) & POLLHUP) != 0;

    m_notifier = std::make_unique<QSocketNotifier>(m_master.get(), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &PtyReader::readLine);
    if (m_hupBeforePeer) {
        m_notifier->setEnabled(false);
        m_pollTimer.start();
    }
    return true;
}

PtyReader::LineState PtyReader::drain() {
    const uint64_t malformedBefore = m_decoder.malformed();
    const uint64_t skippedBefore = m_decoder.skippedBytes();
    bool decoded = false;
    bool received = false;
    LineState state = LineState::Open;
    uint8_t buffer[4096];
    for (int i = 0; i < kMaxReadsPerWake; ++i) {
        const ssize_t n =
            retryOnEintr([&] { return ::read(m_master.get(), buffer, sizeof buffer); });
        if (n > 0) {
            received = true;
            markPeer();
            const auto frames = m_decoder.feed(std::span(buffer, static_cast<size_t>(n)),
                                               FrameDecoder::Clock::now());
            publish(frames);
            decoded = decoded || !frames.empty();
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n == 0 || errno == EIO) {
            state = LineState::HungUp;
        } else {
            const int error = errno;
            m_error = osError("cannot read " + m_slavePath, error);
            state = LineState::Failed;
        }
        break;
    }
    if (received && !m_decoder.inSync() && m_decoder.pendingBytes() > 0) m_settleTimer.start();
    if (decoded || m_decoder.malformed() != malformedBefore ||
        m_decoder.skippedBytes() != skippedBefore) {
        emit framesDecoded();
    }
    return state;
}

void PtyReader::readLine() {
    if (m_finished) return;
    switch (drain()) {
        case LineState::Open:
            break;
        case LineState::HungUp:
            hangUp();
            break;
        case LineState::Failed:
            finish();
            emit failed(m_error);
            break;
    }
}

void PtyReader::watchLine() {
    const short events = pollLine(m_master.get());
    if (events & POLLIN) {
        readLine();
    } else if ((events & POLLHUP) == 0) {
        markPeer();  // the hang-up is gone: a client holds the slave open
    }
}

void PtyReader::markPeer() {
    if (m_peerSeen) return;
    m_peerSeen = true;
    m_pollTimer.stop();
    if (m_notifier) m_notifier->setEnabled(true);
    emit peerConnected();
}

void PtyReader::hangUp() {
    if (!m_peerSeen && m_hupBeforePeer) {
        // Nobody has connected yet: wait without letting the notifier spin on the hang-up.
        m_notifier->setEnabled(false);
        m_pollTimer.start();
        return;
    }
    if (!m_peerSeen) {
        m_peerSeen = true;  // opened and closed again without a byte
        emit peerConnected();
    }
    finish();
    emit peerClosed();
}

void PtyReader::finish() {
    if (m_finished) return;
    m_finished = true;
    if (m_master) drain();  // what is still waiting belongs to the stream
    m_pollTimer.stop();
    m_settleTimer.stop();
    closeMaster();
    const uint64_t framesBefore = m_decoder.framesTotal();
    const uint64_t malformedBefore = m_decoder.malformed();
    const uint64_t skippedBefore = m_decoder.skippedBytes();
    publish(m_decoder.finish(FrameDecoder::Clock::now()));
    if (m_decoder.framesTotal() != framesBefore || m_decoder.malformed() != malformedBefore ||
        m_decoder.skippedBytes() != skippedBefore) {
        emit framesDecoded();
    }
}

void PtyReader::settle() {
    if (m_finished) return;
    const auto frames = m_decoder.settle(FrameDecoder::Clock::now());
    publish(frames);
    if (!frames.empty()) emit framesDecoded();
}

void PtyReader::publish(const std::vector<DecodedFrame>& frames) {
    for (const DecodedFrame& frame : frames) emit frameReceived(frame);
}

void PtyReader::closeMaster() {
    m_notifier.reset();  // before the descriptor goes
    m_master.reset();
}

}  // namespace monitor::emulator
