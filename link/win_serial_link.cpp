#include "link/win_serial_link.h"

#include <windows.h>

#include <QThread>
#include <QTimer>
#include <chrono>

#include "base/win_error.h"
#include "link/zone_frame.h"

namespace monitor {

namespace {

using Clock = std::chrono::steady_clock;

const QString kInUse = QStringLiteral("in use by another program");
const QString kNotSerial = QStringLiteral("not a serial device");
const QString kDevicePrefix = QStringLiteral("\\\\.\\");

// How long the driver may take to accept a whole frame: well inside the 25 ms tick, and
// ages at 115200 baud, where 5 bytes take 0.4 ms.
constexpr DWORD kFrameWriteBoundMs = 10;
// How long close waits for the queued frames to leave before the line's own settings go
// back; the few frames of a tick leave in about a millisecond.
constexpr std::chrono::milliseconds kCloseDrainBound{50};

struct PortName {
    QString shown;   // in messages
    QString device;  // for CreateFile
};

PortName resolvePort(const QString& port) {
    QString name = port;
    if (name.startsWith(kDevicePrefix)) name = name.mid(kDevicePrefix.size());
    if (name.isEmpty()) return {};
    if (name.contains(QLatin1Char(':')) || name.contains(QLatin1Char('\\')) ||
        name.contains(QLatin1Char('/')))
        return {port, port};
    // Device names are case-blind; the messages say them as the system lists them.
    name = name.toUpper();
    return {name, kDevicePrefix + name};
}

std::wstring wide(const QString& text) {
    return text.toStdWString();
}

// The errors with which the communications calls refuse a handle that is no serial line.
bool meansNotSerial(DWORD error) {
    return error == ERROR_INVALID_HANDLE || error == ERROR_INVALID_FUNCTION ||
           error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_PARAMETER ||
           error == ERROR_BAD_DEV_TYPE;
}

bool hasLineSettings(const DCB& line) {
    return line.BaudRate == CBR_115200 && line.ByteSize == 8 && line.Parity == NOPARITY &&
           line.StopBits == ONESTOPBIT && !line.fOutxCtsFlow && !line.fOutxDsrFlow && !line.fOutX &&
           !line.fInX && line.fRtsControl != RTS_CONTROL_HANDSHAKE &&
           line.fDtrControl != DTR_CONTROL_HANDSHAKE;
}

}  // namespace

QString systemErrorText(unsigned long error) {
    return QString::fromStdString(win::systemErrorText(static_cast<DWORD>(error)));
}

struct WinSerialLink::Line {
    HANDLE handle = INVALID_HANDLE_VALUE;
    DCB savedLine{};               // the settings found at open, put back at close
    COMMTIMEOUTS savedTimeouts{};  // and the timeouts
    bool lineChanged = false;      // savedLine must go back
    bool timeoutsChanged = false;  // savedTimeouts must go back

    bool valid() const { return handle != INVALID_HANDLE_VALUE; }
};

WinSerialLink::WinSerialLink(const QString& port, QObject* parent)
    : SerialLine(parent), m_line(std::make_unique<Line>()) {
    const PortName name = resolvePort(port);
    m_portName = name.shown;
    m_device = name.device;
}

WinSerialLink::~WinSerialLink() {
    releasePort(false);
}

bool WinSerialLink::open() {
    if (m_state == State::Open) return true;
    if (m_state == State::Failed) return false;  // a failed line is never reopened
    m_error.clear();
    if (m_device.isEmpty()) return refuseOpen(QStringLiteral("no serial port given"));

    // No sharing: the port is ours alone until close. Windows refuses a second opener with
    // "access denied" before it can touch the line.
    m_line->handle = ::CreateFileW(wide(m_device).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
    if (!m_line->valid()) {
        const DWORD error = ::GetLastError();
        return refuseOpen(error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION
                              ? kInUse
                              : systemErrorText(error));
    }
    if (::GetFileType(m_line->handle) != FILE_TYPE_CHAR) return refuseOpen(kNotSerial);
    m_line->savedLine.DCBlength = sizeof(DCB);
    if (!::GetCommState(m_line->handle, &m_line->savedLine)) {
        const DWORD error = ::GetLastError();
        return refuseOpen(meansNotSerial(error) ? kNotSerial : systemErrorText(error));
    }
    if (!::GetCommTimeouts(m_line->handle, &m_line->savedTimeouts)) {
        const DWORD error = ::GetLastError();
        return refuseOpen(meansNotSerial(error) ? kNotSerial : systemErrorText(error));
    }

    DCB line = m_line->savedLine;
    line.BaudRate = CBR_115200;
    line.ByteSize = 8;
    line.Parity = NOPARITY;
    line.StopBits = ONESTOPBIT;
    line.fBinary = TRUE;
    line.fParity = FALSE;
    line.fOutxCtsFlow = FALSE;
    line.fOutxDsrFlow = FALSE;
    line.fDtrControl = DTR_CONTROL_ENABLE;
    line.fDsrSensitivity = FALSE;
    line.fOutX = FALSE;
    line.fInX = FALSE;
    line.fErrorChar = FALSE;
    line.fNull = FALSE;
    line.fRtsControl = RTS_CONTROL_ENABLE;
    line.fAbortOnError = FALSE;
    if (!::SetCommState(m_line->handle, &line)) {
        const QString reason = systemErrorText(::GetLastError());
        releasePort(false);
        m_error = QStringLiteral("%1 refused the line settings: %2").arg(m_portName, reason);
        return false;
    }
    m_line->lineChanged = true;
    // A driver may take the call and round what it cannot do: read back what matters.
    DCB applied{};
    applied.DCBlength = sizeof(DCB);
    if (!::GetCommState(m_line->handle, &applied) || !hasLineSettings(applied)) {
        releasePort(false);
        m_error = QStringLiteral("%1 refused the line settings: 115200 baud 8N1 not supported")
                      .arg(m_portName);
        return false;
    }
    // A read returns at once with what is there; a write gives up on what the driver did
    // not take within the bound.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.WriteTotalTimeoutConstant = kFrameWriteBoundMs;
    if (!::SetCommTimeouts(m_line->handle, &timeouts)) {
        const QString reason = systemErrorText(::GetLastError());
        releasePort(false);
        m_error = QStringLiteral("%1 refused the line settings: %2").arg(m_portName, reason);
        return false;
    }
    m_line->timeoutsChanged = true;

    m_watch = new QTimer(this);
    m_watch->setInterval(kLineCheckInterval);
    connect(m_watch, &QTimer::timeout, this, &WinSerialLink::checkLine);
    m_watch->start();
    m_state = State::Open;
    return true;
}

bool WinSerialLink::writeZoneFrame(int16_t zone, int16_t red, int16_t green, int16_t blue) {
    if (m_state != State::Open) {
        if (m_state == State::Closed)
            m_error = QStringLiteral("cannot write to %1: the port is not open").arg(m_portName);
        return false;
    }
    const ZoneFrame frame = makeZoneFrame(zone, red, green, blue);
    DWORD taken = 0;
    if (!::WriteFile(m_line->handle, frame.data(), static_cast<DWORD>(frame.size()), &taken,
                     nullptr)) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_SEM_TIMEOUT && error != ERROR_TIMEOUT)
            return fail(
                QStringLiteral("cannot write to %1: %2").arg(m_portName, systemErrorText(error)),
                taken > 0);
    } else if (taken == frame.size()) {
        return true;
    }
    // The bound passed with the frame taken in part, or not at all. A frame cut short would
    // put a controller that counts bytes out of step for good, so the queued output is
    // discarded rather than left to go out with a fragment at its end.
    return fail(QStringLiteral("cannot write to %1: output buffer full, the device takes no data")
                    .arg(m_portName),
                true);
}

bool WinSerialLink::drain(std::chrono::milliseconds bound) {
    if (m_state != State::Open) return false;
    return waitForEmptyQueue(bound);
}

// FlushFileBuffers has no bound, and a device that takes nothing would hold us with it: the
// queue is watched instead, for as long as the bound allows.
bool WinSerialLink::waitForEmptyQueue(std::chrono::milliseconds bound) {
    const Clock::time_point deadline = Clock::now() + bound;
    for (;;) {
        DWORD errors = 0;
        COMSTAT status{};
        if (!::ClearCommError(m_line->handle, &errors, &status)) return false;
        if (status.cbOutQue == 0) return true;
        if (Clock::now() >= deadline) return false;
        QThread::usleep(500);
    }
}

void WinSerialLink::close() {
    if (m_state != State::Open) return;
    releasePort(false);
    m_state = State::Closed;
}

bool WinSerialLink::refuseOpen(const QString& reason) {
    releasePort(false);
    m_error = QStringLiteral("cannot open %1: %2").arg(m_portName, reason);
    return false;
}

void WinSerialLink::checkLine() {
    if (m_state != State::Open) return;
    DWORD errors = 0;
    COMSTAT status{};
    if (!::ClearCommError(m_line->handle, &errors, &status)) {
        // The device went away (a pulled USB adapter): every call fails from now on, and
        // this one says why.
        fail(QStringLiteral("cannot write to %1: %2")
                 .arg(m_portName, systemErrorText(::GetLastError())),
             true);
        // A copy: the handler may replace itself.
        if (const std::function<void()> handler = m_lostHandler) handler();
        return;
    }
    // Bytes from the device mean nothing to us: drop them, so they never pile up.
    if (status.cbInQue > 0) ::PurgeComm(m_line->handle, PURGE_RXCLEAR);
}

bool WinSerialLink::fail(const QString& message, bool discardOutput) {
    if (m_state != State::Open) return false;
    m_state = State::Failed;
    m_error = message;
    releasePort(discardOutput);
    return false;
}

void WinSerialLink::releasePort(bool discardOutput) {
    if (m_watch) {
        // Stopped at once; deleted later since this may run in its slot.
        m_watch->stop();
        m_watch->deleteLater();
        m_watch = nullptr;
    }
    if (m_line->valid()) {
        // Let what is queued leave at our speed; a device that takes nothing more gets
        // nothing more, rather than a fragment sent at the restored speed.
        if (!discardOutput) discardOutput = !waitForEmptyQueue(kCloseDrainBound);
        if (discardOutput) ::PurgeComm(m_line->handle, PURGE_TXABORT | PURGE_TXCLEAR);
        if (m_line->lineChanged) ::SetCommState(m_line->handle, &m_line->savedLine);
        if (m_line->timeoutsChanged) ::SetCommTimeouts(m_line->handle, &m_line->savedTimeouts);
        ::CloseHandle(m_line->handle);
    }
    *m_line = Line{};
}

std::unique_ptr<SerialLine> makeSerialLine(const QString& port) {
    return std::make_unique<WinSerialLink>(port);
}

// Opened without access, which asks the driver nothing but whether the device is there: a
// port that another program holds is there too.
bool serialPortPresent(const QString& port) {
    const PortName name = resolvePort(port);
    if (name.device.isEmpty()) return false;
    const HANDLE handle =
        ::CreateFileW(wide(name.device).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, 0, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        ::CloseHandle(handle);
        return true;
    }
    const DWORD error = ::GetLastError();
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND &&
           error != ERROR_BAD_DEV_TYPE && error != ERROR_NOT_READY;
}

}  // namespace monitor
