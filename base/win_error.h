#pragma once

#include <windows.h>

#include <string>

namespace monitor::win {

/// The system's text for an error code (GetLastError, or an HRESULT), in the manner of
/// strerror: one line, no full stop, "Access is denied". A code the system has no text for
/// is given as "error 0x887A0022".
std::string systemErrorText(DWORD code);

/// An HRESULT with its text and its number, for the failures of COM interfaces whose codes
/// users look up: "Not implemented (0x80004001)".
std::string hresultText(HRESULT result);

/// A UTF-16 text of the system as UTF-8.
std::string fromWide(const wchar_t* text);

}  // namespace monitor::win
