// The real road of a request for load and fault tests: served directories on disk, the settings
// naming them, the player routines against a counting player, the main-thread hand-over and the
// HTTP server with its program defaults on an ephemeral port of 127.0.0.1. Also the process
// figures (heap in use, threads, resident memory) that tell whether a load left anything behind.
#pragma once

#include "config/u_Settings.h"
#include "playback/u_KeyCommands.h"
#include "playback/u_Playback.h"
#include "server/HttpClient.h"
#include "server/QtSupport.h"
#include "server/ServedParts.h"
#include "support/TempDir.h"
#include "support/TestPlayer.h"
#include "web/u_HttpServer.h"
#include "web/u_MainThreadInvoker.h"
#include "web/u_RequestHandler.h"
#include "web/u_VidPageProd.h"

#include <QThread>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' allocator replaces malloc's; GCC ships no header for this one.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

/// One served directory "Films" with `files` video files and a readme, wired as the program wires
/// it, the server with `limits` (the program's defaults unless a test lowers them).
class TQualitySite : public TServedParts
{
public:
    explicit TQualitySite(int files = 50, THttpLimits limits = {})
        : FServer(FHandler.Handler(), limits)
    {
        Fill(files);
        TVideoDirectory &films = FSettings.AddDir();
        films.Name = "Films";
        films.Dir = Films();
        // Counts only, so that a long load does not grow the player.
        FPlayer.KeepCalls = false;
        FPlayer.Position = 100;
        FPlayer.VolumeValue = 50;
        FServer.SetInvoker(&FInvoker);
        FServer.SetPort(0);
        FServer.Start();
    }
    ~TQualitySite()
    {
        try {
            FServer.Stop();
        } catch (...) {
            // A test that expected the stop to succeed has already said so.
        }
    }

    /// Lays out the served directory: `files` video files, a sub-directory, some other files.
    void Fill(int files) const
    {
        FDir.Write("films/lb_readme.txt", "Films for the load test.");
        for (int i = 0; i < files; ++i)
            FDir.Write("films/Film " + std::to_string(i) + ".avi", std::string(100 + i, 'x'));
        FDir.Write("films/Extras/extra.avi", "x");
        FDir.Write("films/notes.txt", "not a video");
    }

    [[nodiscard]] std::string Films() const { return FDir.File("films"); }
    [[nodiscard]] int Port() const { return FServer.BoundPort(); }
    /// The page the producer builds for `path` now, as the server must answer it.
    [[nodiscard]] std::string PageFor(const std::string &path) const
    {
        return TVidPageProducer(path, FController.NowPlaying(), FSettings).Html;
    }

    THttpServer FServer;
};

/// What a crowd of clients saw.
struct TLoadResult {
    long Answered = 0;                    ///< requests answered as expected
    std::map<std::string, long> Sent;     ///< answered requests per path
    std::map<std::string, long> Failures; ///< what went wrong, by kind, with an example
    std::vector<double> LatencyMs;

    [[nodiscard]] long Failed() const
    {
        long n = 0;
        for (const auto &[kind, count] : Failures)
            n += count;
        return n;
    }
    [[nodiscard]] std::string FailureText() const
    {
        std::string text;
        for (const auto &[kind, count] : Failures)
            text += std::to_string(count) + " x " + kind + "\n";
        return text;
    }
};

/// `clients` threads, each sending one request after another (a new connection each, as a
/// browser does with this server) while `more()` holds, and at least one however late its thread
/// starts. Client i asks for paths[(i + n) % paths.size()] on its n-th request;
/// `expected(path, reply)` returns an empty text when the reply is right, otherwise what is wrong
/// with it.
inline TLoadResult
RunClientsWhile(int port, int clients, const std::function<bool()> &more,
                const std::vector<std::string> &paths,
                const std::function<std::string(const std::string &, const THttpReply &)> &expected)
{
    TLoadResult result;
    std::mutex lock;
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(clients));
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
            TLoadResult mine;
            for (std::size_t n = 0; n == 0 || more(); ++n) {
                const std::string &path = paths[(c + n) % paths.size()];
                const auto start = std::chrono::steady_clock::now();
                std::string wrong;
                try {
                    const THttpReply reply = Fetch(port, "GET", path);
                    wrong = expected(path, reply);
                } catch (const std::exception &e) {
                    wrong = std::string("client error: ") + e.what();
                }
                if (wrong.empty()) {
                    ++mine.Answered;
                    ++mine.Sent[path];
                    mine.LatencyMs.push_back(std::chrono::duration<double, std::milli>(
                                                 std::chrono::steady_clock::now() - start)
                                                 .count());
                } else {
                    ++mine.Failures[path + ": " + wrong];
                }
            }
            std::lock_guard guard(lock);
            result.Answered += mine.Answered;
            for (const auto &[path, count] : mine.Sent)
                result.Sent[path] += count;
            for (const auto &[kind, count] : mine.Failures)
                result.Failures[kind] += count;
            result.LatencyMs.insert(result.LatencyMs.end(), mine.LatencyMs.begin(),
                                    mine.LatencyMs.end());
        });
    for (auto &t : threads)
        t.join();
    return result;
}

/// RunClientsWhile for `duration`.
inline TLoadResult
RunClients(int port, int clients, std::chrono::milliseconds duration,
           const std::vector<std::string> &paths,
           const std::function<std::string(const std::string &, const THttpReply &)> &expected)
{
    const auto deadline = std::chrono::steady_clock::now() + duration;
    return RunClientsWhile(
        port, clients, [deadline] { return std::chrono::steady_clock::now() < deadline; }, paths,
        expected);
}

/// Bytes the program has allocated and not freed.
inline std::size_t HeapInUse()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

/// Threads of this process.
inline int ThreadCount()
{
    int n = 0;
    for ([[maybe_unused]] const auto &entry :
         std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

/// A line of /proc/self/status in kB ("VmRSS", "VmHWM").
inline long StatusKb(const std::string &field)
{
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, field.size() + 1, field + ":") == 0)
            return std::stol(line.substr(field.size() + 1));
    return -1;
}

/// Waits, serving the main thread's events, until the server's connection threads have ended
/// and only `idleThreads` remain; returns the count it ended with.
inline int WaitForThreads(int idleThreads, std::chrono::milliseconds limit = HangGuard)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (ThreadCount() > idleThreads && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ThreadCount();
}

/// Waits, serving the main thread's events, until `server` has no connection open; returns how
/// many it ended with. A connection's memory is freed a little after its client has gone.
inline std::size_t WaitForConnections(const THttpServer &server,
                                      std::chrono::milliseconds limit = HangGuard)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (server.OpenConnections() > 0 && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return server.OpenConnections();
}
