// File-system helpers shared by every layer.
#include "base/u_FileSystem.h"

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

void WriteFileAtomically(const std::string &fileName, std::string_view text, mode_t mode)
{
    std::string tempName = fileName + ".XXXXXX";
    const int fd = mkstemp(tempName.data());
    if (fd < 0)
        throw std::runtime_error("Unable to write to " + fileName);
    // mkstemp makes it 0600; settings are read as any other file the user owns (0644), private
    // caches such as thumbnails stay 0600.
    bool ok = fchmod(fd, mode) == 0;
    for (std::size_t done = 0; ok && done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += static_cast<std::size_t>(n);
    }
    // Without the flush a crash right after the rename could leave an empty file behind.
    ok = ok && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok || std::rename(tempName.c_str(), fileName.c_str()) != 0) {
        unlink(tempName.c_str());
        throw std::runtime_error("Unable to write to " + fileName);
    }
}

std::string ExecutablePath()
{
    std::string buf(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0)
        return {};
    buf.resize(static_cast<std::size_t>(n));
    return buf;
}

namespace
{
bool IsNetworkType(const struct statfs &fs)
{
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969UL:     // NFS
    case 0x517BUL:     // SMB
    case 0xFF534D42UL: // CIFS
    case 0xFE534D42UL: // SMB2
    case 0x65735546UL: // FUSE (sshfs, rclone, ...)
    case 0x01021997UL: // 9P
    case 0x00C36400UL: // Ceph
    case 0x5346414FUL: // AFS
    case 0x47504653UL: // GPFS
        return true;
    default:
        return false;
    }
}
} // namespace

bool IsNetworkFileSystem(const std::string &path)
{
    struct statfs fs {
    };
    return ::statfs(path.c_str(), &fs) == 0 && IsNetworkType(fs);
}

bool IsNetworkFileSystem(int fd)
{
    struct statfs fs {
    };
    return ::fstatfs(fd, &fs) == 0 && IsNetworkType(fs);
}
