// Two hundred clients at once, for ten seconds, against the real server with the program's
// limits: on the directory page every request gets the whole page, on the command links every
// command is carried out once with its own code, and afterwards the process is back at its idle
// heap and thread count.
#include "QualitySupport.h"

#include <cstdio>
#include <gtest/gtest.h>

namespace
{

constexpr int Clients = 200;
constexpr auto Duration = std::chrono::seconds(10);
// What a load may leave behind in the heap: caches of the C++ and Qt libraries and the blocks
// that each thread which served it keeps freed for its next allocations (glibc's per-thread
// cache, up to about 200 KiB a thread: the pool's and the two listing threads'), nothing per
// request (a leak of 40 bytes per request would pass it).
constexpr std::size_t HeapSlack = 768 * 1024;

struct TIdle {
    std::size_t Heap;
    int Threads;
    long RssKb;
};

/// The process at rest with the server running, after one request has warmed it up.
TIdle IdleFigures(TQualitySite &site, const std::string &warmUp)
{
    ServeEventsWhile([&] { Fetch(site.Port(), "GET", warmUp); });
    WaitForConnections(site.FServer);
    return {HeapInUse(), ThreadCount(), StatusKb("VmRSS")};
}

void ExpectBackAtIdle(const TQualitySite &site, const TIdle &idle)
{
    const int threads = WaitForThreads(idle.Threads);
    EXPECT_EQ(WaitForConnections(site.FServer), 0u) << "connections still open after the load";
    EXPECT_EQ(threads, idle.Threads) << "connection threads still running after the load";
    const std::size_t heap = HeapInUse();
    EXPECT_LE(heap, idle.Heap + HeapSlack)
        << "heap in use grew from " << idle.Heap << " to " << heap << " bytes";
    std::printf("heap in use: %zu bytes idle, %zu after; resident: %ld kB idle, %ld kB after, "
                "%ld kB at the peak\n",
                idle.Heap, heap, idle.RssKb, StatusKb("VmRSS"), StatusKb("VmHWM"));
}

TEST(Load, TwoHundredClientsOnTheDirectoryPage)
{
    TQualitySite site(50);
    const std::string path = "/dir/0/";
    const std::string page = site.PageFor(path);
    ASSERT_NE(page.find("Film 49.avi"), std::string::npos);
    const TIdle idle = IdleFigures(site, path);

    TLoadResult result;
    ServeEventsWhile(
        [&] {
            result = RunClients(site.Port(), Clients, Duration, {path},
                                [&](const std::string &, const THttpReply &reply) -> std::string {
                                    if (reply.Status != 200)
                                        return "status " + std::to_string(reply.Status);
                                    if (reply.Body != page)
                                        return "another page";
                                    return {};
                                });
        },
        Duration + std::chrono::seconds(60));

    std::printf("%ld directory pages in %lld s\n", result.Answered,
                static_cast<long long>(Duration.count()));
    EXPECT_EQ(result.Failed(), 0) << result.FailureText();
    EXPECT_GE(result.Answered, Clients) << "every client was answered";
    result = {};
    ExpectBackAtIdle(site, idle);
}

TEST(Load, TwoHundredClientsSendingCommands)
{
    TQualitySite site(5);
    // Each command word and the player operation that carries it out, once per command.
    const std::map<std::string, std::string> operation = {
        {"/cmd/play", "Play"},       {"/cmd/stop", "Stop"},
        {"/cmd/pause", "Pause"},     {"/cmd/ff", "FastForward"},
        {"/cmd/rew", "FastReverse"}, {"/cmd/next", "Next"},
        {"/cmd/prev", "Previous"},   {"/cmd/mute", "SetMute"},
        {"/cmd/vol50", "SetVolume"}, {"/cmd/f30", "SetCurrentPosition"},
    };
    std::vector<std::string> paths;
    for (const auto &[path, op] : operation)
        paths.push_back(path);
    // The control page does not depend on the command (the title stays empty here).
    const std::string page = site.PageFor("/cmd/");
    const TIdle idle = IdleFigures(site, "/cmd/");

    TLoadResult result;
    ServeEventsWhile(
        [&] {
            result = RunClients(site.Port(), Clients, Duration, paths,
                                [&](const std::string &, const THttpReply &reply) -> std::string {
                                    if (reply.Status != 200)
                                        return "status " + std::to_string(reply.Status) + " " +
                                               reply.Body.substr(0, 80);
                                    if (reply.Body != page)
                                        return "another page";
                                    return {};
                                });
        },
        Duration + std::chrono::seconds(60));

    std::printf("%ld commands in %lld s\n", result.Answered,
                static_cast<long long>(Duration.count()));
    EXPECT_EQ(result.Failed(), 0) << result.FailureText();
    EXPECT_GE(result.Answered, Clients) << "every client was answered";
    // Every answered command ran exactly once, on the main thread, with its own code.
    std::map<std::string, long> expected;
    for (const auto &[path, count] : result.Sent)
        expected[operation.at(path)] += count;
    EXPECT_EQ(site.FPlayer.Counts(), expected);
    EXPECT_EQ(site.FPlayer.OffMainThread(), 0);
    result = {};
    ExpectBackAtIdle(site, idle);
}

} // namespace
