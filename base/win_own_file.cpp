#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/bounded_read.h"
#include "base/own_file.h"
#include "base/win_error.h"

namespace monitor {

namespace {

std::wstring wide(const std::string& text) {
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

/// Owns one handle and closes it once.
class Handle {
public:
    explicit Handle(HANDLE handle) : m_handle(handle) {}
    ~Handle() { close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool valid() const { return m_handle != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return m_handle; }
    bool close() {
        const HANDLE old = m_handle;
        m_handle = INVALID_HANDLE_VALUE;
        return old == INVALID_HANDLE_VALUE || CloseHandle(old) != 0;
    }

private:
    HANDLE m_handle;
};

}  // namespace

OwnFileRead readOwnFile(const std::string& path, size_t maxBytes) {
    OwnFileRead result;
    const std::wstring name = wide(path);
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return result;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        result.problem = path + " is a symbolic link";
        return result;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        result.problem = path + " is not a regular file";
        return result;
    }
    // The link itself, should one be put there meanwhile, not what it points to.
    Handle file(CreateFileW(name.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) return result;
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(file.get(), &info) == 0) return result;
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        result.problem = path + " is a symbolic link";
        return result;
    }
    if (GetFileType(file.get()) != FILE_TYPE_DISK ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        result.problem = path + " is not a regular file";
        return result;
    }
    return readBounded(path, maxBytes, [&file](char* buffer, size_t size) {
        DWORD n = 0;
        const DWORD want = static_cast<DWORD>(std::min<size_t>(size, 1 << 20));
        if (ReadFile(file.get(), buffer, want, &n, nullptr) == 0) return -1LL;
        return static_cast<long long>(n);
    });
}

std::FILE* openOwnFileForWriting(const std::string& path, std::string& error) {
    std::FILE* file = _wfopen(wide(path).c_str(), L"w");
    if (file == nullptr) error = "cannot be opened";
    return file;
}

std::string replaceOwnFile(const std::string& path, std::string_view content) {
    const std::filesystem::path target(wide(path));
    std::error_code made;
    if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), made);
    if (made)
        return "cannot create " + win::fromWide(target.parent_path().c_str()) + ": " +
               win::systemErrorText(static_cast<DWORD>(made.value()));
    // Made afresh beside it: what a crash left there is removed first, and a link there is
    // removed, not followed.
    const std::wstring temporary = target.wstring() + L".new";
    if (DeleteFileW(temporary.c_str()) == 0 && GetLastError() != ERROR_FILE_NOT_FOUND)
        return "cannot remove " + path + ".new: " + win::systemErrorText(GetLastError());
    Handle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid())
        return "cannot write " + path + ".new: " + win::systemErrorText(GetLastError());
    DWORD failure = 0;
    size_t done = 0;
    while (done < content.size() && failure == 0) {
        DWORD n = 0;
        const DWORD want = static_cast<DWORD>(std::min<size_t>(content.size() - done, 1 << 20));
        if (WriteFile(file.get(), content.data() + done, want, &n, nullptr) == 0)
            failure = GetLastError();
        done += n;
    }
    if (failure == 0 && FlushFileBuffers(file.get()) == 0) failure = GetLastError();
    if (!file.close() && failure == 0) failure = GetLastError();
    // Over the old file in one step, as rename does on Linux; a plain rename refuses to.
    if (failure == 0 && MoveFileExW(temporary.c_str(), target.c_str(),
                                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0)
        failure = GetLastError();
    if (failure != 0) {
        DeleteFileW(temporary.c_str());
        return "cannot write " + path + ": " + win::systemErrorText(failure);
    }
    return {};
}

void removeUnfinishedReplace(const std::string& path) {
    DeleteFileW((wide(path) + L".new").c_str());
}

}  // namespace monitor
