#pragma once

#include <windows.h>

#include <QString>
#include <chrono>
#include <cstddef>
#include <string>

// The application ID is set once for the whole build; this is the same ID for a build of
// the app folder on its own.
#ifndef MONITOR_APP_ID
#define MONITOR_APP_ID "io.github.monitorlight.monitor"
#endif

namespace monitor::win {

// Each Monitor of a user's desktop session listens on a named pipe of that user, session and
// port. A client sends one request, a line of plain text ("mode auto", "max-brightness 40",
// "show", "identify", "status", "quit"), and reads one answer: "ok" or "error <why>" on the
// first line, for "status" its lines after it, and an empty line at the end.

/// A request is at most this long, its line end included.
inline constexpr std::size_t kRequestLimit = 256;
/// A client that has not sent its whole request, or read its answer, within this time is
/// let go, so that no client can hold the pipe.
inline constexpr std::chrono::milliseconds kClientLimit{2000};
/// Clients served at the same time; more wait for the pipe.
inline constexpr int kClientsAtOnce = 4;
/// The pipe's buffers each way.
inline constexpr DWORD kPipeBuffer = 4096;

/// The current user's SID in its text form ("S-1-5-21-..."); empty with why set when the
/// process's token cannot be read.
std::wstring currentUserSid(std::string* why);

/// \\.\pipe\<application ID>-<user SID>-<session>-<escaped port>: one per user, desktop
/// session and port.
std::wstring instancePipeName(const std::wstring& sid, const QString& port);

/// A new server end of the pipe claimInstance named, for overlapped I/O, refusing remote clients,
/// that the current user alone may open (and, for first, only when no other end of that name
/// exists). INVALID_HANDLE_VALUE with GetLastError's code when it cannot be made.
HANDLE makePipeEnd(bool first);

/// The pipe's first end as claimInstance made it, handed over once; INVALID_HANDLE_VALUE
/// when this start made none.
HANDLE takeClaimedPipe();

/// The claimed pipe's name as messages show it.
QString pipeNameText();

}  // namespace monitor::win
