// File-system helpers shared by every layer: the atomic replacement of a file, the path of the
// running executable, and whether a file system is one whose changes inotify may not see.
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

/// True when `path` lies on a file system that other machines may change without a local inotify
/// watch seeing it (NFS, SMB/CIFS, FUSE, 9P, Ceph, AFS, GPFS); false when it cannot be looked at.
[[nodiscard]] bool IsNetworkFileSystem(const std::string &path);
/// The same for the file system of the open descriptor `fd`.
[[nodiscard]] bool IsNetworkFileSystem(int fd);
