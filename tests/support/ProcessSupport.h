// The real program as a child process under a virtual X server: starting it, its windows as
// xwininfo lists them, waiting, and free ports.
#pragma once

#include "HangGuard.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <optional>
#include <random>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

/// A child process, killed if the test leaves it running.
class TProcess
{
public:
    TProcess(const std::vector<std::string> &argv, const std::string &logFile)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        if (posix_spawn(&FPid, args[0], &actions, nullptr, args.data(), environ) != 0)
            FPid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~TProcess()
    {
        if (Running()) {
            kill(FPid, SIGKILL);
            Wait(5s);
        }
    }
    TProcess(const TProcess &) = delete;
    TProcess &operator=(const TProcess &) = delete;

    [[nodiscard]] bool Running()
    {
        if (FPid <= 0 || FStatus)
            return false;
        int status = 0;
        if (waitpid(FPid, &status, WNOHANG) == FPid) {
            FStatus = status;
            return false;
        }
        return true;
    }
    /// The exit status once the process has ended within `limit`; nothing while it runs.
    std::optional<int> Wait(std::chrono::milliseconds limit)
    {
        const auto end = Clock::now() + limit;
        while (Running() && Clock::now() < end)
            std::this_thread::sleep_for(10ms);
        return FStatus;
    }
    void Signal(int number) const { kill(FPid, number); }
    [[nodiscard]] pid_t Pid() const { return FPid; }

private:
    pid_t FPid = -1;
    std::optional<int> FStatus;
};

/// What a command prints.
inline std::string Output(const std::string &command)
{
    std::string out;
    if (FILE *p = popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

/// Ids of the top-level windows titled `title` that carry a window class (helper windows of
/// the toolkit carry none), topmost first.
inline std::vector<std::string> TopLevelWindows(const std::string &title)
{
    std::vector<std::string> ids;
    std::istringstream lines(Output("xwininfo -root -children 2>/dev/null"));
    std::string line;
    while (std::getline(lines, line))
        if (line.find("\"" + title + "\": (\"") != std::string::npos) {
            std::istringstream words(line);
            std::string id;
            words >> id;
            ids.push_back(id);
        }
    return ids;
}

/// Position of window `id` among the top-level windows counted from the top (xwininfo lists
/// them topmost first); -1 when absent.
inline int StackIndex(const std::string &id)
{
    std::istringstream lines(Output("xwininfo -root -children 2>/dev/null"));
    std::string line;
    int index = 0;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string first;
        words >> first;
        if (first.rfind("0x", 0) != 0)
            continue;
        if (first == id)
            return index;
        ++index;
    }
    return -1;
}

/// Those of TopLevelWindows(title) that are shown.
inline std::vector<std::string> ShownWindows(const std::string &title)
{
    std::vector<std::string> shown;
    for (const std::string &id : TopLevelWindows(title))
        if (Output("xwininfo -id " + id).find("IsViewable") != std::string::npos)
            shown.push_back(id);
    return shown;
}

template <class F> inline bool WaitFor(F done, std::chrono::milliseconds limit)
{
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= end)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

inline bool PortOpen(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool open = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    close(fd);
    return open;
}

/// A port in the program's range that nobody listens on now.
inline int FreePort()
{
    std::mt19937 random(std::random_device{}());
    for (;;) {
        const int port = std::uniform_int_distribution<int>(20000, 32767)(random);
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        const bool free = bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
        close(fd);
        if (free)
            return port;
    }
}
