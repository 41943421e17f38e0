/*
 * Starts a program with its standard output and error sent to two files, then follows it through
 * its process handle and its windows. The constructor opens the files, builds the command line and
 * environment, and starts the child; the destructor ends a child not yet known to have exited,
 * then deletes the files. The exit code is recorded in waitFor alone, which close and kill both go
 * through. The output is read from the files afresh on each call, so it can be looked at while the
 * child still runs.
 */
#include "tests/support/win_child_process.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <thread>

namespace monitor::test {

namespace {

using Clock = std::chrono::steady_clock;

// An argument without blanks or quotes passes unchanged, backslashes included. An empty one
// becomes a pair of quotes, as it would otherwise vanish from the command line.
std::string quoted(const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
    // The rules of CommandLineToArgvW: backslashes double before a quote.
    std::string out = "\"";
    size_t slashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++slashes;
            continue;
        }
        // For a quote with one backslash before it, 2 * 1 + 1 = 3 backslashes go out and then the
        // quote: the child reads one backslash and a literal quote. Before any other character the
        // backslashes are written as they came.
        out.append(c == '"' ? 2 * slashes + 1 : slashes, '\\');
        slashes = 0;
        out += c;
    }
    // Backslashes at the end stand before the closing quote, so they double too; otherwise the
    // last one would escape that quote and the argument would run on into the next.
    out.append(2 * slashes, '\\');
    return out + "\"";
}

// The handle is inheritable so that it can serve as a standard handle of the child. The wide
// sharing lets readAll open the file while the child still holds it for writing.
HANDLE inheritableFile(const std::string& path, DWORD access, DWORD creation) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       &inherit, creation, FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::string readAll(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return {};
    std::string text;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    std::fclose(file);
    // Wine writes the child's lines with \r\n.
    std::string plain;
    // Only a \r directly before a \n is dropped: "a\r\nb\r" becomes "a\nb\r".
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) plain += text[i];
    return plain;
}

}  // namespace

std::string windowsPathOf(const std::string& unixPath) {
    std::string path = "Z:" + unixPath;
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

WinChildProcess::WinChildProcess(const std::string& path, const std::vector<std::string>& arguments,
                                 const std::vector<std::string>& env) {
    // The process id keeps test processes that run side by side apart, and the serial keeps
    // several children of one process apart.
    static std::atomic<int> serial{0};
    char folder[MAX_PATH];
    GetTempPathA(sizeof folder, folder);
    const std::string base = std::string(folder) + "monitor-child-" +
                             std::to_string(GetCurrentProcessId()) + "-" + std::to_string(serial++);
    m_outPath = base + ".out";
    m_errPath = base + ".err";
    HANDLE out = inheritableFile(m_outPath, GENERIC_WRITE, CREATE_ALWAYS);
    HANDLE err = inheritableFile(m_errPath, GENERIC_WRITE, CREATE_ALWAYS);
    HANDLE in = inheritableFile("NUL", GENERIC_READ, OPEN_EXISTING);

    std::string command = quoted(windowsPathOf(path));
    for (const std::string& a : arguments) command += " " + quoted(a);
    // The environment: this process's, with the additions.
    std::string block;
    if (LPCH own = GetEnvironmentStringsA()) {
        // The block is a run of NUL-terminated strings that ends with an empty one, so the loop
        // stops at the first string of no length.
        for (const char* p = own; *p != '\0'; p += std::strlen(p) + 1)
            block.append(p).push_back('\0');
        FreeEnvironmentStringsA(own);
    }
    for (const std::string& e : env) block.append(e).push_back('\0');
    // This further NUL is the empty string that ends the block: "A=1\0B=2\0\0".
    block.push_back('\0');

    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION info{};
    // The TRUE makes the child inherit the handles; without it those in startup would mean nothing
    // there. As no program name is given apart, the program is taken from the first quoted part of
    // command.
    if (CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, block.data(), nullptr,
                       &startup, &info)) {
        m_process = info.hProcess;
        m_pid = info.dwProcessId;
        CloseHandle(info.hThread);
    } else {
        m_error = "cannot start " + command + ": error " + std::to_string(GetLastError());
    }
    // A started child has its own copies by now, so these are closed whether or not the start
    // worked.
    for (HANDLE h : {out, err, in})
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

WinChildProcess::~WinChildProcess() {
    if (m_process == nullptr) return;
    // kill waits for the exit, so the child should have let go of the files before they are
    // deleted below.
    if (!m_exit) kill();
    CloseHandle(m_process);
    DeleteFileA(m_outPath.c_str());
    DeleteFileA(m_errPath.c_str());
}

std::optional<DWORD> WinChildProcess::waitFor(std::chrono::milliseconds timeout) {
    // A known exit code comes back at once, and a child that never started gives nullopt without
    // waiting.
    if (m_exit || m_process == nullptr) return m_exit;
    if (WaitForSingleObject(m_process, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0)
        return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(m_process, &code);
    m_exit = code;
    return m_exit;
}

std::vector<HWND> WinChildProcess::windows(const wchar_t* className) const {
    struct Search {
        DWORD pid;
        const wchar_t* className;
        std::vector<HWND> found;
    } search{m_pid, className, {}};
    // The callback captures nothing, as a C function pointer requires, so the search travels
    // through the LPARAM. It returns TRUE even after a match, since FALSE would end the
    // enumeration.
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto& s = *reinterpret_cast<Search*>(data);
            DWORD pid = 0;
            GetWindowThreadProcessId(window, &pid);
            if (pid != s.pid) return TRUE;
            wchar_t name[256] = {};
            GetClassNameW(window, name, 256);
            if (s.className == nullptr || std::wcscmp(name, s.className) == 0)
                s.found.push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND WinChildProcess::waitForWindow(const wchar_t* className,
                                    std::chrono::milliseconds timeout) const {
    const Clock::time_point end = Clock::now() + timeout;
    // The windows are looked up at least once, even with a timeout of zero.
    do {
        const std::vector<HWND> found = windows(className);
        if (!found.empty()) return found.front();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (Clock::now() < end);
    return nullptr;
}

std::optional<DWORD> WinChildProcess::close(std::chrono::milliseconds timeout) {
    // The message is posted, not sent, so a child that handles no messages cannot block the
    // caller. If it does not exit in time the result is nullopt and it goes on running.
    for (HWND window : windows()) PostMessageW(window, WM_CLOSE, 0, 0);
    return waitFor(timeout);
}

void WinChildProcess::kill() {
    if (m_process == nullptr || m_exit) return;
    // A child ended here reports 255 as its exit code from then on.
    TerminateProcess(m_process, 255);
    waitFor(std::chrono::seconds(10));
}

std::string WinChildProcess::out() const {
    return readAll(m_outPath);
}

std::string WinChildProcess::err() const {
    return readAll(m_errPath);
}

}  // namespace monitor::test
