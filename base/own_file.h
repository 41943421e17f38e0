#pragma once

// The small files the program keeps for itself between runs: read without following a link,
// without waiting on a pipe and never past a bound; replaced whole, atomically, never through
// a link, and only in a folder no one else can write to.

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace monitor {

/// What readOwnFile found.
struct OwnFileRead {
    /// A regular file of at most the bound was read whole.
    bool read = false;
    std::string content;
    /// Why the file is left aside ("… is a symbolic link", "… is not a regular file", "… is
    /// larger than N bytes"); empty when it was read, is missing or cannot be opened.
    std::string problem;
};

/// Reads path when it is a regular file of at most maxBytes. At most maxBytes + 1 bytes are
/// read, and a pipe, a device or a folder not at all.
OwnFileRead readOwnFile(const std::string& path, size_t maxBytes);

/// Replaces path with a file that holds content, readable by its owner only. It is written
/// beside it under path + ".new", made afresh (what a crash left there is removed first),
/// synced and renamed over path, so a crash leaves the old file or the new one; a link at
/// either name is replaced, never followed. Missing folders are made, readable by their owner
/// only. On Linux nothing is written where the folder belongs to another user or can be
/// written by others, nor while another program replaces a file in the same folder. Returns
/// why it failed, or nothing.
std::string replaceOwnFile(const std::string& path, std::string_view content);

/// path opened for writing from its start and emptied, as a stream; nothing, with why in
/// error, when it cannot be or is no regular file: a pipe or a device could hold the program
/// in its open or its writes.
std::FILE* openOwnFileForWriting(const std::string& path, std::string& error);

/// Removes path + ".new" when a run ended before it was renamed over path, unless another
/// program is replacing a file in that folder right now.
void removeUnfinishedReplace(const std::string& path);

}  // namespace monitor
