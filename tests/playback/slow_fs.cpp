// A file system for the load tests: one read-only file, slow.mp4, with the bytes of a given file,
// whose first read waits, as a disk that spins up or a network mount would: a given time, or until
// a gate file exists (so a test decides when the file opens, whatever the machine's speed).
//     slow_fs <source file> <mount point> <delay ms | path of the gate file>
// Runs in the foreground until SIGTERM, which unmounts it.
#define FUSE_USE_VERSION 31
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fuse3/fuse.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{

std::string Source;
int DelayMs = 0;
std::string Gate;
std::atomic<bool> Delayed{false};
const char *const FileName = "/slow.mp4";

int GetAttr(const char *path, struct stat *st, fuse_file_info *)
{
    if (std::strcmp(path, "/") == 0) {
        std::memset(st, 0, sizeof *st);
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    if (std::strcmp(path, FileName) != 0)
        return -ENOENT;
    if (::stat(Source.c_str(), st) != 0)
        return -errno;
    st->st_mode = S_IFREG | 0444;
    return 0;
}

int ReadDir(const char *path, void *buf, fuse_fill_dir_t fill, off_t, fuse_file_info *,
            fuse_readdir_flags)
{
    if (std::strcmp(path, "/") != 0)
        return -ENOENT;
    fill(buf, ".", nullptr, 0, FUSE_FILL_DIR_PLUS);
    fill(buf, "..", nullptr, 0, FUSE_FILL_DIR_PLUS);
    fill(buf, FileName + 1, nullptr, 0, FUSE_FILL_DIR_PLUS);
    return 0;
}

int Open(const char *path, fuse_file_info *fi)
{
    if (std::strcmp(path, FileName) != 0)
        return -ENOENT;
    const int fd = ::open(Source.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    fi->fh = static_cast<uint64_t>(fd);
    fi->direct_io = 1; // every read reaches Read, none comes from the page cache
    return 0;
}

int Read(const char *, char *buf, size_t size, off_t offset, fuse_file_info *fi)
{
    if (!Delayed.exchange(true)) {
        if (Gate.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(DelayMs));
        else
            while (::access(Gate.c_str(), F_OK) != 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const ssize_t n = ::pread(static_cast<int>(fi->fh), buf, size, offset);
    return n < 0 ? -errno : static_cast<int>(n);
}

int Release(const char *, fuse_file_info *fi)
{
    ::close(static_cast<int>(fi->fh));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 4)
        return 2;
    Source = argv[1];
    if (argv[3][0] == '/')
        Gate = argv[3];
    else
        DelayMs = std::stoi(argv[3]);
    fuse_operations ops{};
    ops.getattr = GetAttr;
    ops.readdir = ReadDir;
    ops.open = Open;
    ops.read = Read;
    ops.release = Release;
    char foreground[] = "-f", singleThread[] = "-s";
    char *args[] = {argv[0], foreground, singleThread, argv[2]};
    return fuse_main(4, args, &ops, nullptr);
}
