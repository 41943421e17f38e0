#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <QObject>
#include <QString>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "app/command_line.h"
#include "app/instance.h"
#include "app/instance_words.h"
#include "app/win/instance_pipe.h"
#include "base/win_error.h"
#include "link/port_choice.h"

namespace monitor {

namespace win {

namespace {

struct LocalFreer {
    void operator()(void* memory) const { LocalFree(memory); }
};
template <typename T>
using LocalMemory = std::unique_ptr<T, LocalFreer>;

struct HandleCloser {
    void operator()(HANDLE handle) const {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

/// What claimInstance made, kept for the process's life: the name of the instance (the
/// mutex), the pipe's name and its first end until publishInstance takes it.
HANDLE g_claimedPipe = INVALID_HANDLE_VALUE;
HANDLE g_instanceName = nullptr;
std::wstring g_pipeName;

/// The current user alone, as owner and in the only entry of a protected DACL.
LocalMemory<void> currentUserOnly(const std::wstring& sid) {
    const std::wstring sddl = L"O:" + sid + L"D:P(A;;GA;;;" + sid + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr))
        return nullptr;
    return LocalMemory<void>(descriptor);
}

QString text(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

DWORD sessionId() {
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    return session;
}

/// The port as the names of its Monitor carry it: escaped, and a longer one cut, its hash
/// telling it apart, so that the pipe's name stays within its 256 characters.
std::wstring portKey(const QString& port) {
    return escapedPortName(port, 120).toStdWString();
}

std::wstring appId() {
    return QStringLiteral(MONITOR_APP_ID).toStdWString();
}

/// Local\<application ID>-<user SID>-<escaped port>: held by the port's Monitor as long as it
/// runs.
std::wstring instanceMutexName(const std::wstring& sid, const QString& port) {
    return L"Local\\" + appId() + L"-" + sid + L"-" + portKey(port);
}

// Wine lists nothing under \\.\pipe\ (FindFirstFileW there fails with ERROR_BAD_DEV_TYPE), so
// the running Monitors cannot be found from their pipes' names: each writes its port under a
// key of this user and session while it runs, and the key is trusted only as far as the
// port's mutex is held. One that ended without its clean-up leaves a value that is passed by.
std::wstring runningKeyPath() {
    return L"Software\\" + appId() + L"\\Running\\" + std::to_wstring(sessionId());
}

std::wstring runningValueName(const QString& port) {
    return L"port-" + portKey(port);
}

/// The value claimInstance wrote, taken away at the end of the process.
struct RunningEntry {
    std::wstring valueName;
    ~RunningEntry() {
        if (valueName.empty()) return;
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, runningKeyPath().c_str(), 0, KEY_SET_VALUE, &key) !=
            ERROR_SUCCESS)
            return;
        RegDeleteValueW(key, valueName.c_str());
        RegCloseKey(key);
    }
};
RunningEntry g_runningEntry;

/// Lists port under the running Monitors of this user and session.
void writeRunningEntry(const QString& port) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, runningKeyPath().c_str(), 0, nullptr,
                        REG_OPTION_VOLATILE, KEY_SET_VALUE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return;
    const std::wstring name = runningValueName(port);
    const std::wstring data = port.toStdWString();
    if (RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                       static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS)
        g_runningEntry.valueName = name;
    RegCloseKey(key);
}

/// The ports of the Monitors of this user and session that run now, in order.
QStringList runningPorts(const std::wstring& sid) {
    QStringList ports;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, runningKeyPath().c_str(), 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS)
        return ports;
    for (DWORD index = 0;; ++index) {
        wchar_t name[512];
        DWORD nameLength = 512;
        wchar_t data[1024] = {};
        DWORD dataSize = sizeof data - sizeof(wchar_t);
        DWORD type = 0;
        const LSTATUS result = RegEnumValueW(key, index, name, &nameLength, nullptr, &type,
                                             reinterpret_cast<BYTE*>(data), &dataSize);
        if (result == ERROR_NO_MORE_ITEMS) break;
        if (result != ERROR_SUCCESS || type != REG_SZ) continue;
        const QString port = QString::fromWCharArray(data);
        const HANDLE held = OpenMutexW(SYNCHRONIZE, FALSE, instanceMutexName(sid, port).c_str());
        if (held == nullptr) continue;
        CloseHandle(held);
        if (!ports.contains(port)) ports << port;
    }
    RegCloseKey(key);
    ports.sort();
    return ports;
}

}  // namespace

std::wstring currentUserSid(std::string* why) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        if (why != nullptr) *why = systemErrorText(GetLastError());
        return {};
    }
    const OwnedHandle owned(token);
    alignas(TOKEN_USER) unsigned char buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD length = 0;
    if (!GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &length)) {
        if (why != nullptr) *why = systemErrorText(GetLastError());
        return {};
    }
    wchar_t* sid = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid)) {
        if (why != nullptr) *why = systemErrorText(GetLastError());
        return {};
    }
    const LocalMemory<wchar_t> owner(sid);
    return sid;
}

std::wstring instancePipeName(const std::wstring& sid, const QString& port) {
    return L"\\\\.\\pipe\\" + appId() + L"-" + sid + L"-" + std::to_wstring(sessionId()) + L"-" +
           portKey(port);
}

HANDLE makePipeEnd(bool first) {
    const std::wstring sid = currentUserSid(nullptr);
    const LocalMemory<void> descriptor = currentUserOnly(sid);
    if (sid.empty() || !descriptor) return INVALID_HANDLE_VALUE;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
    return CreateNamedPipeW(
        g_pipeName.c_str(),
        PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
        PIPE_UNLIMITED_INSTANCES, kPipeBuffer, kPipeBuffer, 0, &attributes);
}

HANDLE takeClaimedPipe() {
    const HANDLE pipe = g_claimedPipe;
    g_claimedPipe = INVALID_HANDLE_VALUE;
    return pipe;
}

QString pipeNameText() {
    return QString::fromStdWString(g_pipeName);
}

}  // namespace win

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using win::OwnedHandle;

// The running instance answers from its event loop; one still loading answers once loaded.
constexpr auto kAnswerLimit = 10s;
// How long --quit waits for the instance to be gone.
constexpr auto kQuitLimit = 10s;
// A second start made just as the first claims the name may find no pipe for a moment.
constexpr auto kClaimingLimit = 1s;
// An answer is a few short lines.
constexpr std::size_t kAnswerMax = 16 * 1024;

void say(std::FILE* stream, const QString& text) {
    std::fputs(qPrintable(text), stream);
    std::fflush(stream);
}

/// How messages name the Monitor asked: "the running Monitor" when it is the only one asked,
/// else by its port.
QString who(const QString& port, bool several) {
    return several ? QStringLiteral("the Monitor on %1").arg(portText(port))
                   : QStringLiteral("the running Monitor");
}

/// That none runs: for port, or for a start naming none, at all.
void sayNoneRuns(const QString& port, bool named) {
    const std::wstring sid = win::currentUserSid(nullptr);
    if (named)
        say(stderr, QStringLiteral("monitor: no Monitor drives %1 (nothing listens on %2)\n")
                        .arg(port, QString::fromStdWString(win::instancePipeName(sid, port))));
    else
        say(stderr, QStringLiteral("monitor: no Monitor is running (nothing listens on %1*)\n")
                        .arg(QString::fromStdWString(win::instancePipeName(sid, {}))));
}

void sayProblem(const QString& what) {
    say(stderr, QStringLiteral("monitor: %1\n").arg(what));
}

DWORD millisecondsLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
}

/// Whether the pipe's owner is the current user: else another program holds the name.
bool ownedByCurrentUser(HANDLE pipe) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(pipe, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                        nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    const std::unique_ptr<void, void (*)(void*)> freed(descriptor, [](void* p) { LocalFree(p); });
    wchar_t* sid = nullptr;
    if (owner == nullptr || !ConvertSidToStringSidW(owner, &sid)) return false;
    const bool same = win::currentUserSid(nullptr) == sid;
    LocalFree(sid);
    return same;
}

/// One overlapped transfer on pipe, waited for until deadline; the bytes moved, or -1 with
/// error set (ERROR_TIMEOUT when the deadline passed).
long transfer(HANDLE pipe, bool write, void* data, DWORD size, Clock::time_point deadline,
              DWORD* error) {
    OVERLAPPED overlapped{};
    const OwnedHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    overlapped.hEvent = event.get();
    DWORD moved = 0;
    const BOOL done = write ? WriteFile(pipe, data, size, nullptr, &overlapped)
                            : ReadFile(pipe, data, size, nullptr, &overlapped);
    if (!done && GetLastError() != ERROR_IO_PENDING) {
        *error = GetLastError();
        return -1;
    }
    if (WaitForSingleObject(overlapped.hEvent, millisecondsLeft(deadline)) != WAIT_OBJECT_0) {
        CancelIoEx(pipe, &overlapped);
        GetOverlappedResult(pipe, &overlapped, &moved, TRUE);
        *error = ERROR_TIMEOUT;
        return -1;
    }
    if (!GetOverlappedResult(pipe, &overlapped, &moved, FALSE)) {
        *error = GetLastError();
        return -1;
    }
    return static_cast<long>(moved);
}

/// What came back from the running instance.
struct Exchange {
    QString monitor;  // how messages name it
    enum class Outcome { Answered, NoneRuns, Ended, Failed };
    Outcome outcome = Outcome::Failed;
    QString body;        // for Answered: the lines after "ok"
    OwnedHandle server;  // for quit: the running instance's process, to wait for
};

/// The running instance's pipe, opened within the answer's time, or an invalid handle with
/// outcome set (NoneRuns) or the reason said (Failed).
OwnedHandle openPipe(const std::wstring& name, bool waitWhileClaimed, Clock::time_point start,
                     Clock::time_point deadline, Exchange& result) {
    const QString nameText = QString::fromStdWString(name);
    for (;;) {
        OwnedHandle pipe(CreateFileW(
            name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
            FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
        if (pipe.get() != INVALID_HANDLE_VALUE) return pipe;
        const DWORD error = GetLastError();
        const bool claiming = waitWhileClaimed && Clock::now() - start < kClaimingLimit;
        if (error == ERROR_FILE_NOT_FOUND && !claiming) {
            result.outcome = Exchange::Outcome::NoneRuns;
            return pipe;
        }
        if (error != ERROR_PIPE_BUSY && error != ERROR_FILE_NOT_FOUND) {
            sayProblem(QStringLiteral("cannot reach %1 through %2: %3")
                           .arg(result.monitor, nameText,
                                QString::fromStdString(win::systemErrorText(error))));
            return pipe;
        }
        if (Clock::now() >= deadline) {
            sayProblem(
                QStringLiteral("%1 did not take the request within %2 s (%3 stayed busy)")
                    .arg(result.monitor)
                    .arg(std::chrono::duration_cast<std::chrono::seconds>(kAnswerLimit).count())
                    .arg(nameText));
            return pipe;
        }
        if (error == ERROR_PIPE_BUSY)
            WaitNamedPipeW(name.c_str(), std::min<DWORD>(millisecondsLeft(deadline), 100));
        else
            Sleep(20);
    }
}

/// Writes the request's line and reads the answer up to its empty line; false with outcome
/// set (Ended) or the reason said (Failed) when no whole answer came.
bool trade(HANDLE pipe, const std::string& request, Clock::time_point deadline, std::string& answer,
           Exchange& result) {
    std::string line = request + "\n";
    DWORD error = 0;
    if (transfer(pipe, true, line.data(), static_cast<DWORD>(line.size()), deadline, &error) < 0) {
        if (error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA) {
            result.outcome = Exchange::Outcome::Ended;
        } else {
            sayProblem(
                QStringLiteral("cannot send the request to %1: %2")
                    .arg(result.monitor, QString::fromStdString(win::systemErrorText(error))));
        }
        return false;
    }
    char chunk[1024];
    while (answer.find("\n\n") == std::string::npos && answer.size() <= kAnswerMax) {
        const long n = transfer(pipe, false, chunk, sizeof chunk, deadline, &error);
        if (n < 0 && error == ERROR_TIMEOUT) {
            sayProblem(
                QStringLiteral("%1 did not answer within %2 s (it is still starting, or "
                               "showing why it cannot start)")
                    .arg(result.monitor)
                    .arg(std::chrono::duration_cast<std::chrono::seconds>(kAnswerLimit).count()));
            return false;
        }
        if (n < 0 && error != ERROR_MORE_DATA) {
            result.outcome = Exchange::Outcome::Ended;
            return false;
        }
        answer.append(chunk, static_cast<std::size_t>(std::max(n, 0L)));
    }
    return true;
}

/// "ok" and its lines, or "error" and why, then an empty line.
void readAnswer(const std::string& answer, Exchange& result) {
    const std::size_t end = answer.find("\n\n");
    const std::size_t firstEnd = answer.find('\n');
    const std::string first = answer.substr(0, firstEnd);
    if (end != std::string::npos && first == "ok") {
        result.outcome = Exchange::Outcome::Answered;
        result.body = QString::fromStdString(answer.substr(firstEnd + 1, end - firstEnd));
        if (result.body == QLatin1String("\n")) result.body.clear();
        return;
    }
    if (end != std::string::npos && first.rfind("error ", 0) == 0) {
        sayProblem(QStringLiteral("%1 answered: %2")
                       .arg(result.monitor, QString::fromStdString(first.substr(6))));
        return;
    }
    sayProblem(QStringLiteral("the answer of %1 is not understood").arg(result.monitor));
}

/// Sends request (without its line end) to the Monitor of port, named monitor in messages, and
/// reads its answer. Says on stderr what went wrong, except that none runs and that it ended
/// before answering.
Exchange ask(const QString& port, const QString& monitor, const std::string& request,
             bool waitWhileClaimed, bool keepServer) {
    Exchange result;
    result.monitor = monitor;
    std::string why;
    const std::wstring sid = win::currentUserSid(&why);
    if (sid.empty()) {
        sayProblem(QStringLiteral("cannot tell this user's identity: %1: no running Monitor can "
                                  "be reached")
                       .arg(QString::fromStdString(why)));
        return result;
    }
    const std::wstring name = win::instancePipeName(sid, port);
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + kAnswerLimit;
    const OwnedHandle pipe = openPipe(name, waitWhileClaimed, start, deadline, result);
    if (pipe.get() == INVALID_HANDLE_VALUE) return result;
    if (!ownedByCurrentUser(pipe.get())) {
        sayProblem(QStringLiteral("%1 is not this user's: it is left alone")
                       .arg(QString::fromStdWString(name)));
        return result;
    }
    ULONG serverId = 0;
    if (GetNamedPipeServerProcessId(pipe.get(), &serverId)) {
        // The window comes to the front only if this start, which has the focus, allows it.
        AllowSetForegroundWindow(serverId);
        if (keepServer) result.server.reset(OpenProcess(SYNCHRONIZE, FALSE, serverId));
    }
    std::string answer;
    if (trade(pipe.get(), request, deadline, answer, result)) readAnswer(answer, result);
    return result;
}

/// The exit status of a request to the Monitor of port.
int status(const Exchange& exchange, const QString& port) {
    switch (exchange.outcome) {
        case Exchange::Outcome::Answered:
            return 0;
        case Exchange::Outcome::NoneRuns:
            sayNoneRuns(port, true);
            return 1;
        case Exchange::Outcome::Ended:
            sayProblem(QStringLiteral("%1 ended before it answered").arg(exchange.monitor));
            return 1;
        case Exchange::Outcome::Failed:
            break;
    }
    return 1;
}

}  // namespace

namespace {

/// The one line a start that hands over says of the options it leaves aside, if any.
void sayLeftAside(const CommandLine& options, const QStringList& ports) {
    const QString line = leftAsideLine(options, ports);
    if (!line.isEmpty()) say(stderr, line);
}

/// The ports whose Monitors --status and --quit reach: port, or every running one's when
/// port is empty; empty, with why said, when none is.
QStringList reached(const QString& port) {
    if (!port.isEmpty()) return {port};
    std::string why;
    const std::wstring sid = win::currentUserSid(&why);
    if (sid.empty()) {
        sayProblem(QStringLiteral("cannot tell this user's identity: %1: no running Monitor can "
                                  "be reached")
                       .arg(QString::fromStdString(why)));
        return {};
    }
    const QStringList ports = win::runningPorts(sid);
    if (ports.isEmpty()) sayNoneRuns({}, false);
    return ports;
}

}  // namespace

InstanceClaim claimInstance(const QString& port) {
    std::string why;
    const std::wstring sid = win::currentUserSid(&why);
    if (sid.empty())
        return {InstanceClaim::State::NoBus,
                QStringLiteral("cannot tell this user's identity (%1)").arg(win::text(why)),
                {},
                {}};
    // A named mutex of the session and port claims the name at once (Wine lets a second first
    // end of a pipe be made); the pipe's first end then keeps any other program from the pipe.
    const win::LocalMemory<void> descriptor = win::currentUserOnly(sid);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
    const std::wstring mutexName = win::instanceMutexName(sid, port);
    const HANDLE name = CreateMutexW(descriptor ? &attributes : nullptr, FALSE, mutexName.c_str());
    const DWORD nameError = GetLastError();
    if (name == nullptr)
        return {InstanceClaim::State::NoBus,
                QStringLiteral("cannot claim %1 (%2)")
                    .arg(QString::fromStdWString(mutexName),
                         win::text(win::systemErrorText(nameError))),
                {},
                {}};
    const std::wstring pipeName = win::instancePipeName(sid, port);
    if (nameError == ERROR_ALREADY_EXISTS) {
        CloseHandle(name);
        return {InstanceClaim::State::Taken, {}, {QString::fromStdWString(pipeName)}, {port}};
    }
    win::g_pipeName = pipeName;
    const HANDLE pipe = win::makePipeEnd(true);
    if (pipe == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        CloseHandle(name);
        return {InstanceClaim::State::NoBus,
                QStringLiteral("cannot make %1 (%2)")
                    .arg(win::pipeNameText(), win::text(win::systemErrorText(error))),
                {},
                {}};
    }
    win::g_instanceName = name;
    win::g_claimedPipe = pipe;
    win::writeRunningEntry(port);
    return {InstanceClaim::State::Owned, {}, {}, {}};
}

InstanceClaim findRunning() {
    std::string why;
    const std::wstring sid = win::currentUserSid(&why);
    if (sid.empty())
        return {InstanceClaim::State::NoBus,
                QStringLiteral("cannot tell this user's identity (%1)").arg(win::text(why)),
                {},
                {}};
    const QStringList ports = win::runningPorts(sid);
    if (ports.isEmpty()) return {InstanceClaim::State::Unclaimed, {}, {}, {}};
    QStringList pipes;
    for (const QString& port : ports)
        pipes << QString::fromStdWString(win::instancePipeName(sid, port));
    return {InstanceClaim::State::Taken, {}, pipes, ports};
}

int handOffToRunning(const CommandLine& options, const InstanceClaim& claim) {
    sayLeftAside(options, claim.ports);
    const bool several = claim.ports.size() > 1;
    int result = 0;
    for (const QString& port : claim.ports) {
        const QString monitor = who(port, several);
        const auto request = [&](const std::string& line) {
            return status(ask(port, monitor, line, true, false), port);
        };
        int one = 0;
        if (options.maxBrightness)
            one = request("max-brightness " + std::to_string(*options.maxBrightness));
        if (one == 0 && options.mode)
            one = request("mode " + modeName(*options.mode).toStdString());
        if (!options.maxBrightness && !options.mode) one = request("show");
        result = std::max(result, one);
    }
    return result;
}

int printRunningStatus(const QString& port) {
    const QStringList ports = reached(port);
    if (ports.isEmpty()) return 1;
    const bool several = ports.size() > 1;
    int result = 0;
    QString out;
    for (const QString& each : ports) {
        const Exchange exchange = ask(each, who(each, several), "status", false, false);
        if (exchange.outcome != Exchange::Outcome::Answered) {
            result = std::max(result, status(exchange, each));
            continue;
        }
        if (!out.isEmpty()) out += QLatin1Char('\n');  // a blank line between the blocks
        out += exchange.body;
    }
    say(stdout, out);
    return result;
}

int quitRunning(const QString& port) {
    const QStringList ports = reached(port);
    if (ports.isEmpty()) return 1;
    const bool several = ports.size() > 1;
    int result = 0;
    for (const QString& each : ports) {
        const QString monitor = who(each, several);
        const Exchange exchange = ask(each, monitor, "quit", false, true);
        // A Monitor that ended before its answer left has done what was asked; one that went
        // between the look and the request, as when another --quit came first, too.
        if (exchange.outcome == Exchange::Outcome::NoneRuns && port.isEmpty()) continue;
        if (exchange.outcome != Exchange::Outcome::Answered &&
            exchange.outcome != Exchange::Outcome::Ended) {
            result = std::max(result, status(exchange, each));
            continue;
        }
        if (!exchange.server) continue;
        if (WaitForSingleObject(
                exchange.server.get(),
                static_cast<DWORD>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(kQuitLimit).count())) !=
            WAIT_OBJECT_0) {
            sayProblem(
                QStringLiteral("%1 did not end within %2 s")
                    .arg(monitor)
                    .arg(std::chrono::duration_cast<std::chrono::seconds>(kQuitLimit).count()));
            result = 1;
        }
    }
    return result;
}

std::unique_ptr<QObject> offerFailedStart(const QString&, std::function<void()>) {
    // Not offered here: the start that claimed its port keeps its claim until its dialog is
    // answered.
    return nullptr;
}

}  // namespace monitor
