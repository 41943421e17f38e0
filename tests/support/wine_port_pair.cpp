/*
 * Has a Unix script join two COM ports and works the far one itself through the Win32 serial
 * calls. Each script command is confirmed by a file that appears in the pair's folder, which run
 * waits for. The constructor makes the folder, runs "open", reads the port names and opens the far
 * end; pull closes the far end before its command, and plug opens it again after its own. Those
 * steps leave a text in m_error when they fail, and reading and writing give nothing while m_far
 * is null.
 */
#include "tests/support/wine_port_pair.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace monitor::test {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Wine shows the Unix root as drive Z.
std::string windowsPath(const std::string& unixPath) {
    std::string path = "Z:" + unixPath;
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

bool exists(const std::string& windowsPath) {
    return ::GetFileAttributesA(windowsPath.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Looks for the file before it checks the time, so a file that is already there is found even with
// a limit of zero.
bool waitFor(const std::string& windowsPath, std::chrono::milliseconds limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    while (!exists(windowsPath)) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Reads at most the first 255 bytes; a file that cannot be opened gives an empty text.
std::string readText(const std::string& windowsPath) {
    FILE* file = std::fopen(windowsPath.c_str(), "rb");
    if (file == nullptr) return {};
    char buffer[256] = {};
    const size_t n = std::fread(buffer, 1, sizeof buffer - 1, file);
    std::fclose(file);
    return std::string(buffer, n);
}

}  // namespace

WinePortPair::WinePortPair() {
    const char* prefix = std::getenv("WINEPREFIX");
    if (prefix == nullptr || *prefix == '\0') {
        m_error = "WINEPREFIX is not set: the port pair needs Wine";
        return;
    }
    m_prefix = prefix;
    static std::atomic<int> serial{0};
    // The tick count tells apart two runs that happen to get the same process id, and the serial
    // tells apart pairs made by one process.
    m_unixDir = "/tmp/monitor-wine-ports-" + std::to_string(::GetCurrentProcessId()) + "-" +
                std::to_string(::GetTickCount64()) + "-" + std::to_string(serial++);
    m_windowsDir = windowsPath(m_unixDir);
    if (!::CreateDirectoryA(m_windowsDir.c_str(), nullptr)) {
        m_error = "cannot make " + m_unixDir;
        // An empty m_windowsDir tells the destructor that there is no folder to close or remove.
        m_windowsDir.clear();
        return;
    }
    if (!run("open", "ports")) return;
    std::istringstream ports(readText(m_windowsDir + "\\ports"));
    ports >> m_port >> m_farPort;
    // rfind with position 0 tests whether the text starts with "COM". A missing or short file
    // leaves a name empty, which fails the test as well.
    if (m_port.rfind("COM", 0) != 0 || m_farPort.rfind("COM", 0) != 0) {
        m_error = "wine-port-pair could not make the ports; see " + m_unixDir + "/log";
        return;
    }
    // A failure needs no handling here: openFar sets m_error, and ok() then returns false.
    openFar();
}

WinePortPair::~WinePortPair() {
    closeFar();
    if (m_windowsDir.empty() || m_prefix.empty()) return;
    // The folder is removed only after a confirmed close. Otherwise it stays, and with it the log
    // that the error texts point to.
    if (run("close", "closed")) {
        ::DeleteFileA((m_windowsDir + "\\closed").c_str());
        ::RemoveDirectoryA(m_windowsDir.c_str());
    }
}

bool WinePortPair::run(const std::string& command, const std::string& doneFile) {
    // The program by its Windows path; its arguments reach it as written, Unix paths.
    const std::string line = "Z:\\bin\\bash " + std::string(WINE_PORT_PAIR_SCRIPT) + " " + command +
                             " " + m_unixDir + " " + m_prefix;
    std::string mutableLine = line;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // Wine hands a program that is not a Windows one to the system, and returns no handle:
    // the script says it is done with a file.
    if (!::CreateProcessA(nullptr, mutableLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &process)) {
        m_error = "cannot run " + line;
        return false;
    }
    // Either handle may be null even though the call succeeded, so each is tested.
    if (process.hThread != nullptr) ::CloseHandle(process.hThread);
    if (process.hProcess != nullptr) ::CloseHandle(process.hProcess);
    if (!waitFor(m_windowsDir + "\\" + doneFile, 10s)) {
        m_error = "wine-port-pair " + command + " did not finish; see " + m_unixDir + "/log";
        return false;
    }
    return true;
}

bool WinePortPair::openFar() {
    const std::string device = "\\\\.\\" + m_farPort;
    const HANDLE farEnd = ::CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                        OPEN_EXISTING, 0, nullptr);
    if (farEnd == INVALID_HANDLE_VALUE) {
        m_error =
            "cannot open the far end " + m_farPort + ": error " + std::to_string(::GetLastError());
        return false;
    }
    // The current state is read first and only these fields change. Flow control goes off so that
    // the bytes 0x11 and 0x13 pass as data and a write does not wait for the other side's signals.
    DCB line{};
    line.DCBlength = sizeof line;
    ::GetCommState(farEnd, &line);
    line.BaudRate = CBR_115200;
    line.ByteSize = 8;
    line.Parity = NOPARITY;
    line.StopBits = ONESTOPBIT;
    line.fBinary = TRUE;
    line.fOutxCtsFlow = line.fOutxDsrFlow = line.fOutX = line.fInX = FALSE;
    ::SetCommState(farEnd, &line);
    m_far = farEnd;
    return true;
}

void WinePortPair::closeFar() {
    if (m_far != nullptr) ::CloseHandle(static_cast<HANDLE>(m_far));
    m_far = nullptr;
}

std::vector<uint8_t> WinePortPair::readExactly(size_t n, std::chrono::milliseconds limit) {
    std::vector<uint8_t> got;
    if (m_far == nullptr) return got;
    // One deadline covers all the reads, so bytes that trickle in do not extend the limit. When it
    // passes, the result holds what has come, possibly fewer than n bytes.
    const Clock::time_point deadline = Clock::now() + limit;
    while (got.size() < n) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        // A read that returns with the first bytes, or after the time left.
        COMMTIMEOUTS timeouts{};
        timeouts.ReadIntervalTimeout = MAXDWORD;
        timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
        // Set anew each round because the time left shrinks: with a limit of 100 ms and first
        // bytes after 30, the next read may wait 70. The two MAXDWORD values above select this
        // mode, in which the constant bounds the wait for the first byte.
        timeouts.ReadTotalTimeoutConstant = static_cast<DWORD>(left);
        ::SetCommTimeouts(static_cast<HANDLE>(m_far), &timeouts);
        uint8_t buffer[4096];
        DWORD taken = 0;
        // Never asks for more than is missing, so bytes beyond n stay in the port for the next
        // read.
        const DWORD want = static_cast<DWORD>(std::min(sizeof buffer, n - got.size()));
        if (!::ReadFile(static_cast<HANDLE>(m_far), buffer, want, &taken, nullptr)) break;
        got.insert(got.end(), buffer, buffer + taken);
    }
    return got;
}

std::vector<uint8_t> WinePortPair::readFor(std::chrono::milliseconds window) {
    // No read can reach SIZE_MAX bytes, so the time ends the loop, or a failing read before it.
    return readExactly(SIZE_MAX, window);
}

size_t WinePortPair::writeFar(const std::vector<uint8_t>& bytes, std::chrono::milliseconds limit) {
    if (m_far == nullptr) return 0;
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    // The limit must be above zero: with the multiplier at zero too, a zero constant means no
    // write timeout at all. The read timeouts set here do not last, as readExactly sets its own
    // before each read.
    timeouts.WriteTotalTimeoutConstant = static_cast<DWORD>(limit.count());
    ::SetCommTimeouts(static_cast<HANDLE>(m_far), &timeouts);
    DWORD taken = 0;
    ::WriteFile(static_cast<HANDLE>(m_far), bytes.data(), static_cast<DWORD>(bytes.size()), &taken,
                nullptr);
    // After a timeout this is the number of bytes written until then, which can be less than the
    // size of bytes.
    return taken;
}

bool WinePortPair::pull() {
    // The handle must go before the terminal behind it does. Until plug succeeds, reads return
    // nothing and writes return 0.
    closeFar();
    return run("pull", "pulled");
}

bool WinePortPair::plug() {
    // The port can be opened only once the script has brought it back, so the order matters.
    return run("plug", "plugged") && openFar();
}

}  // namespace monitor::test
