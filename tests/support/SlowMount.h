// A FUSE mount (tests/playback/slow_fs) holding slow.mp4, a file whose first read waits until
// the test makes the gate file, so the test decides when a reader of it gets on.
#pragma once

#include "HangGuard.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

class TSlowMount
{
public:
    /// Mounts `source` as <mountPoint>/slow.mp4 through the program `slowFs`, whose first read
    /// waits for `gate` to exist; Mounted() tells whether that worked (FUSE may be missing).
    TSlowMount(const std::string &slowFs, const std::string &source, const std::string &mountPoint,
               const std::string &gate)
        : FFile(mountPoint + "/slow.mp4")
    {
        std::filesystem::create_directories(mountPoint);
        FPid = fork();
        if (FPid == 0) {
            execl(slowFs.c_str(), slowFs.c_str(), source.c_str(), mountPoint.c_str(), gate.c_str(),
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        const auto deadline = std::chrono::steady_clock::now() + HangGuard;
        while (std::chrono::steady_clock::now() < deadline && !std::filesystem::exists(FFile) &&
               !Exited())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ~TSlowMount()
    {
        if (FPid > 0 && !Exited()) {
            kill(FPid, SIGTERM); // the file system unmounts itself on SIGTERM
            waitpid(FPid, nullptr, 0);
        }
    }
    TSlowMount(const TSlowMount &) = delete;
    TSlowMount &operator=(const TSlowMount &) = delete;

    [[nodiscard]] bool Mounted() { return FPid > 0 && !Exited() && std::filesystem::exists(FFile); }
    [[nodiscard]] const std::string &File() const { return FFile; }

private:
    bool Exited()
    {
        if (!FExited)
            FExited = waitpid(FPid, nullptr, WNOHANG) == FPid;
        return FExited;
    }
    std::string FFile;
    pid_t FPid = -1;
    bool FExited = false;
};
