// File-system helpers shared by every layer: the atomic replacement of a file, and the path of
// the running executable.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

/// Replaces `fileName` with `text`: a temporary file beside it (with `mode`) is written, flushed
/// to disk and renamed over it, so the old file is only ever replaced by a complete new one.
/// Throws std::runtime_error("Unable to write to <fileName>"); the temporary file is removed.
void WriteFileAtomically(const std::string &fileName, std::string_view text, mode_t mode = 0644);

/// The full path of the running executable; empty when the system does not tell it.
std::string ExecutablePath();
