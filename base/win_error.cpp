/*
 * Turns Windows error codes into UTF-8 text for messages, each step building on the one before:
 * number, wide system text, UTF-8, trimmed sentence part.
 */
#include "base/win_error.h"

#include <cstdio>

namespace monitor::win {

namespace {

std::string hexCode(DWORD code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(code));
    return text;
}

}  // namespace

std::string fromWide(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    // The length -1 makes the size count the terminator, so 1 means an empty text and 0 a failed
    // conversion.
    if (size <= 1) return {};
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    // Drops the terminator the second call wrote: "Hi" gives size 3 and keeps 2.
    out.resize(static_cast<size_t>(size - 1));
    return out;
}

std::string systemErrorText(DWORD code) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the call stores the address of its own buffer in the pointer, hence the
    // cast; LocalFree must release it after the copy.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (length != 0 && buffer != nullptr) text = fromWide(buffer);
    if (buffer != nullptr) LocalFree(buffer);
    // The system's texts end in a full stop and a line break; ours go inside a sentence.
    while (!text.empty() &&
           (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    return text.empty() ? "error " + hexCode(code) : text;
}

std::string hresultText(HRESULT result) {
    const auto code = static_cast<DWORD>(result);
    const std::string text = systemErrorText(code);
    const std::string number = hexCode(code);
    // The fallback must be spelt exactly as in systemErrorText, or a code without text would show
    // its number twice.
    return text == "error " + number ? text : text + " (" + number + ")";
}

}  // namespace monitor::win
