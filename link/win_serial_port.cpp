#include "link/win_serial_port.h"

#include <windows.h>

#include <QTimer>

#include "base/win_error.h"
#include "link/serial_line.h"
#include "link/serial_port.h"

namespace monitor {

namespace {

const QString kDevicePrefix = QStringLiteral("\\\\.\\");

struct PortName {
    QString shown;   // in messages
    QString device;  // for CreateFile
};

// "COM7", "com7" and "\\.\COM7" name the same port, called COM7; any name with a drive, a
// slash or a backslash is opened as given.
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

PortRefusal refusedFor(DWORD error) {
    return PortRefusal(systemErrorText(error));
}

// The errors with which the communications calls refuse a handle that is no serial line.
bool meansNotSerial(DWORD error) {
    return error == ERROR_INVALID_HANDLE || error == ERROR_INVALID_FUNCTION ||
           error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_PARAMETER ||
           error == ERROR_BAD_DEV_TYPE;
}

PortRefusal refusedAtOpen(DWORD error) {
    if (meansNotSerial(error)) return PortRefusal::Kind::NotSerial;
    return refusedFor(error);
}

bool hasLineSettings(const DCB& line) {
    return line.BaudRate == CBR_115200 && line.ByteSize == 8 && line.Parity == NOPARITY &&
           line.StopBits == ONESTOPBIT && !line.fOutxCtsFlow && !line.fOutxDsrFlow && !line.fOutX &&
           !line.fInX && line.fRtsControl != RTS_CONTROL_HANDSHAKE &&
           line.fDtrControl != DTR_CONTROL_HANDSHAKE;
}

/// The Win32 communications API on a handle of our own: a write that the driver cannot
/// finish within the bound returns with what it took, so a device that takes nothing fails
/// the write and the torn frame can be purged before it leaves. The line's settings and
/// timeouts found at open go back at close.
class WinSerialPort final : public SerialPort {
public:
    explicit WinSerialPort(const QString& given) {
        const PortName name = resolvePort(given);
        m_name = name.shown;
        m_device = name.device;
    }
    ~WinSerialPort() override { release(); }

    const QString& name() const override { return m_name; }
    std::optional<PortRefusal> acquire() override;
    std::optional<PortRefusal> configure(std::chrono::milliseconds writeBound) override;
    void watch(QObject* owner, std::function<void(const QString&)> lost) override;
    PortWrite write(const uint8_t* bytes, size_t size) override;
    std::optional<size_t> queuedBytes() override;
    void purgeOutput() override { ::PurgeComm(m_handle, PURGE_TXABORT | PURGE_TXCLEAR); }
    bool holdsLine() const override { return m_handle != INVALID_HANDLE_VALUE; }
    void release() override;

private:
    /// Why the line is lost, if it is; what the device sent is dropped.
    std::optional<QString> lineLost();

    QString m_name;    // as the messages name it
    QString m_device;  // what is opened
    HANDLE m_handle = INVALID_HANDLE_VALUE;
    DCB m_savedLine{};               // the settings found at open, put back at close
    COMMTIMEOUTS m_savedTimeouts{};  // and the timeouts
    bool m_lineChanged = false;      // m_savedLine must go back
    bool m_timeoutsChanged = false;  // m_savedTimeouts must go back
    QTimer* m_watch = nullptr;
};

std::optional<PortRefusal> WinSerialPort::acquire() {
    // No sharing: the port is ours alone until close. Windows refuses a second opener with
    // "access denied" before it can touch the line.
    m_handle = ::CreateFileW(wide(m_device).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    if (m_handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION)
            return PortRefusal::Kind::InUse;
        return refusedFor(error);
    }
    if (::GetFileType(m_handle) != FILE_TYPE_CHAR) return PortRefusal::Kind::NotSerial;
    m_savedLine.DCBlength = sizeof(DCB);
    if (!::GetCommState(m_handle, &m_savedLine)) return refusedAtOpen(::GetLastError());
    if (!::GetCommTimeouts(m_handle, &m_savedTimeouts)) return refusedAtOpen(::GetLastError());
    return std::nullopt;
}

std::optional<PortRefusal> WinSerialPort::configure(std::chrono::milliseconds writeBound) {
    DCB line = m_savedLine;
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
    if (!::SetCommState(m_handle, &line)) return refusedFor(::GetLastError());
    m_lineChanged = true;
    // A driver may take the call and round what it cannot do: read back what matters.
    DCB applied{};
    applied.DCBlength = sizeof(DCB);
    if (!::GetCommState(m_handle, &applied) || !hasLineSettings(applied))
        return PortRefusal::Kind::Unsupported;
    // A read returns at once with what is there; a write gives up on what the driver did
    // not take within the bound.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.WriteTotalTimeoutConstant = static_cast<DWORD>(writeBound.count());
    if (!::SetCommTimeouts(m_handle, &timeouts)) return refusedFor(::GetLastError());
    m_timeoutsChanged = true;
    return std::nullopt;
}

// Windows tells nothing when the device goes away while no call is under way: the driver is
// asked on a timer instead.
void WinSerialPort::watch(QObject* owner, std::function<void(const QString&)> lost) {
    m_watch = new QTimer(owner);
    m_watch->setInterval(kLineCheckInterval);
    QObject::connect(m_watch, &QTimer::timeout, m_watch, [this, lost = std::move(lost)] {
        if (const std::optional<QString> reason = lineLost()) lost(*reason);
    });
    m_watch->start();
}

PortWrite WinSerialPort::write(const uint8_t* bytes, size_t size) {
    DWORD taken = 0;
    if (!::WriteFile(m_handle, bytes, static_cast<DWORD>(size), &taken, nullptr)) {
        const DWORD error = ::GetLastError();
        // A timeout is the bound passing, with what the driver took by then.
        if (error != ERROR_SEM_TIMEOUT && error != ERROR_TIMEOUT)
            return {taken, systemErrorText(error)};
    }
    return {taken, {}};
}

std::optional<size_t> WinSerialPort::queuedBytes() {
    DWORD errors = 0;
    COMSTAT status{};
    if (!::ClearCommError(m_handle, &errors, &status)) return std::nullopt;
    return status.cbOutQue;
}

std::optional<QString> WinSerialPort::lineLost() {
    DWORD errors = 0;
    COMSTAT status{};
    // The device went away (a pulled USB adapter): every call fails from now on, and this
    // one says why.
    if (!::ClearCommError(m_handle, &errors, &status)) return systemErrorText(::GetLastError());
    // Bytes from the device mean nothing to us: drop them, so they never pile up.
    if (status.cbInQue > 0) ::PurgeComm(m_handle, PURGE_RXCLEAR);
    return std::nullopt;
}

void WinSerialPort::release() {
    if (m_watch) {
        // Stopped at once; deleted later since this may run in its slot.
        m_watch->stop();
        m_watch->deleteLater();
        m_watch = nullptr;
    }
    if (m_handle != INVALID_HANDLE_VALUE) {
        if (m_lineChanged) ::SetCommState(m_handle, &m_savedLine);
        if (m_timeoutsChanged) ::SetCommTimeouts(m_handle, &m_savedTimeouts);
        ::CloseHandle(m_handle);
    }
    m_handle = INVALID_HANDLE_VALUE;
    m_savedLine = DCB{};
    m_savedTimeouts = COMMTIMEOUTS{};
    m_lineChanged = false;
    m_timeoutsChanged = false;
}

}  // namespace

QString systemErrorText(unsigned long error) {
    return QString::fromStdString(win::systemErrorText(static_cast<DWORD>(error)));
}

std::unique_ptr<SerialPort> makeSerialPort(const QString& given) {
    return std::make_unique<WinSerialPort>(given);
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
