// Faults met by the real server on 127.0.0.1: clients that send a byte at a time, clients that
// go away half-way, a stop in the middle of a load, and the served directory deleted while it is
// being listed. After each the server serves as before and holds no thread.
#include "QualitySupport.h"

#include <QTimer>
#include <cstdio>
#include <future>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace
{

const char *const Commands[] = {"/cmd/play", "/cmd/pause", "/cmd/next", "/cmd/mute", "/cmd/f30"};

std::string StatusText(const THttpReply &reply)
{
    return "status " + std::to_string(reply.Status) + " " + reply.Body.substr(0, 80);
}

TEST(Faults, SlowClientsAreServedAndDelayNobodyElse)
{
    // The shortest idle limit, so that the slow clients outlast it several times over.
    THttpLimits limits;
    limits.IdleTimeoutSeconds = 1;
    TQualitySite site(20, limits);
    const std::string page = site.PageFor("/dir/0/");
    constexpr int SlowClients = 16;
    const std::string request = RequestText("GET", "/dir/0/");
    // The first part goes at once, the last eight bytes one every half of the idle limit: four
    // times the limit in all.
    const std::size_t slowPart = 8;
    const auto byteEvery = std::chrono::milliseconds(limits.IdleTimeoutSeconds * 1000 / 2);
    const int idleThreads = ThreadCount();

    std::vector<THttpReply> slowReplies(SlowClients);
    std::vector<bool> halfClosed(SlowClients / 2);
    TLoadResult others;
    ServeEventsWhile([&] {
        std::vector<TClientSocket> slow;
        for (int i = 0; i < SlowClients; ++i) {
            slow.emplace_back(site.Port());
            slow.back().Send(request.substr(0, request.size() - slowPart));
        }
        // Half of another kind: they stop half-way and must be closed at the idle limit.
        std::vector<TClientSocket> half;
        for (int i = 0; i < SlowClients / 2; ++i) {
            half.emplace_back(site.Port());
            half.back().Send(request.substr(0, request.size() / 2));
        }
        std::thread trickle([&] {
            for (std::size_t b = request.size() - slowPart; b < request.size(); ++b) {
                std::this_thread::sleep_for(byteEvery);
                for (auto &s : slow)
                    s.Send(request.substr(b, 1));
            }
            for (int i = 0; i < SlowClients; ++i) {
                bool closed = false;
                slowReplies[i] = ParseReply(slow[i].ReadAll(HangGuard, &closed));
            }
        });
        // Meanwhile ordinary clients come and go; each must be answered.
        others =
            RunClients(site.Port(), 8, slowPart * byteEvery, {"/dir/0/", "/cmd/play"},
                       [&](const std::string &path, const THttpReply &reply) -> std::string {
                           if (reply.Status != 200 || (path == "/dir/0/" && reply.Body != page))
                               return StatusText(reply);
                           return {};
                       });
        for (std::size_t i = 0; i < half.size(); ++i) {
            bool closed = false;
            half[i].ReadAll(HangGuard, &closed);
            halfClosed[i] = closed;
        }
        trickle.join();
    });

    EXPECT_EQ(others.Failed(), 0) << others.FailureText();
    EXPECT_GT(others.Answered, 0);
    for (int i = 0; i < SlowClients; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(slowReplies[i].Status, 200) << "a client that keeps sending was cut off";
        EXPECT_EQ(slowReplies[i].Body, page);
    }
    for (bool closed : halfClosed)
        EXPECT_TRUE(closed) << "a silent half-request outlived the idle limit";
    EXPECT_EQ(WaitForThreads(idleThreads), idleThreads);
}

TEST(Faults, ClientsThatDisconnectMidRequestLeaveNothingBehind)
{
    TQualitySite site(20);
    const int idleThreads = ThreadCount();
    const std::size_t idleHeap = HeapInUse();
    const std::string page = site.PageFor("/dir/0/");

    // The main thread is busy while the command requests arrive, so their workers wait in the
    // hand-over when their clients vanish.
    std::promise<void> busy;
    QTimer::singleShot(0, [&] {
        busy.set_value();
        std::this_thread::sleep_for(500ms);
    });
    ServeEventsWhile([&] {
        busy.get_future().wait();
        for (int round = 0; round < 20; ++round) {
            std::vector<TClientSocket> gone;
            for (const char *path : Commands) {
                const std::string text = RequestText("GET", path);
                // Cut inside the request line, inside the headers, and after the whole request.
                for (std::size_t cut : {std::size_t{5}, text.size() - 3, text.size()}) {
                    gone.emplace_back(site.Port());
                    gone.back().Send(text.substr(0, cut));
                }
            }
            gone.emplace_back(site.Port());
            gone.back().Send(RequestText("POST", "/dir/0/", std::string(4096, 'b')).substr(0, 300));
        }
        // The sockets are closed at the end of each round; the server must notice on its own.
        const THttpReply after = Fetch(site.Port(), "GET", "/dir/0/");
        EXPECT_EQ(after.Status, 200);
        EXPECT_EQ(after.Body, page);
    });

    EXPECT_EQ(WaitForThreads(idleThreads), idleThreads) << "a vanished client still holds a thread";
    EXPECT_EQ(WaitForConnections(site.FServer), 0u) << "a vanished client still holds a connection";
    EXPECT_EQ(site.FPlayer.OffMainThread(), 0);
    EXPECT_LE(HeapInUse(), idleHeap + 256 * 1024);
}

TEST(Faults, StoppingUnderLoadEndsWithinItsLimitAndTheServerStartsAgain)
{
    TQualitySite site(50);
    const int idleThreads = ThreadCount();
    std::vector<std::string> paths = {"/dir/0/", "/dir/0/Extras/"};
    paths.insert(paths.end(), std::begin(Commands), std::end(Commands));

    // The stop has the program's limit: one that cannot end within it throws.
    std::string stopError;
    bool stopped = false;
    QTimer::singleShot(2s, [&] {
        try {
            site.FServer.Stop();
            stopped = true;
        } catch (const std::exception &e) {
            stopError = e.what();
        }
    });
    TLoadResult result;
    ServeEventsWhile([&] {
        // Slow and silent clients as well as busy ones hold connections when the stop comes.
        std::vector<TClientSocket> idle;
        for (int i = 0; i < 20; ++i) {
            idle.emplace_back(site.Port());
            idle.back().Send("GET /dir/0/ HTTP/1.1\r\nHo");
        }
        // The clients go on after the stop; they then find nobody listening.
        result = RunClients(site.Port(), 200, 4s, paths,
                            [](const std::string &, const THttpReply &reply) -> std::string {
                                // Answers cut off by the stop are no fault; wrong ones are.
                                if (reply.Status == 0 || reply.Status == 200 || reply.Status == 503)
                                    return {};
                                return StatusText(reply);
                            });
    });

    std::printf("%ld requests answered around the stop\n", result.Answered);
    EXPECT_EQ(stopError, "") << "the stop did not end in time";
    EXPECT_TRUE(stopped);
    EXPECT_FALSE(site.FServer.Active());
    EXPECT_GT(result.Answered, 0);
    // Only wrong answers count as failures here; refused connections after the stop are expected.
    for (const auto &[kind, count] : result.Failures)
        EXPECT_NE(kind.find("client error"), std::string::npos) << count << " x " << kind;
    EXPECT_EQ(site.FPlayer.OffMainThread(), 0);
    // Its listening thread has gone too.
    EXPECT_LT(WaitForThreads(idleThreads - 1), idleThreads);

    site.FServer.Start();
    THttpReply again;
    ServeEventsWhile([&] { again = Fetch(site.Port(), "GET", "/cmd/play"); });
    EXPECT_EQ(again.Status, 200);
}

TEST(Faults, TheServedDirectoryDeletedWhileItIsListed)
{
    TQualitySite site(2000);
    const int idleThreads = ThreadCount();
    const std::string fullPage = site.PageFor("/dir/0/");
    // The root listing names only served directories that exist.
    const std::string rootPage = TVidPageProducer("/", "", site.FSettings).BuildRootPage();
    TSettings without(site.FDir.File("other.ini"));
    without.AddDir() = site.FSettings.Dirs(0);
    without.Dirs(0).Dir = site.FDir.File("missing");
    const std::string emptyRootPage = TVidPageProducer("/", "", without).BuildRootPage();

    // The clients ask while the directory goes and comes back a few times, however long that
    // takes on this machine.
    constexpr int Rounds = 4;
    std::atomic<bool> done{false};
    std::atomic<int> deletions{0};
    TLoadResult result;
    ServeEventsWhile([&] {
        std::thread deleter([&] {
            while (deletions < Rounds) {
                std::error_code ec;
                std::filesystem::remove_all(site.Films(), ec);
                ++deletions;
                site.Fill(2000);
            }
            done = true;
        });
        result = RunClientsWhile(
            site.Port(), 8, [&] { return !done; },
            {"/dir/0/", "/dir/0/Extras/", "/dir/0/Film%201.avi"},
            [&](const std::string &, const THttpReply &reply) -> std::string {
                if (reply.Status != 200)
                    return StatusText(reply);
                // A directory page, with whatever the scan still saw, or the
                // root listing when the directory was gone altogether.
                if (reply.Body != rootPage && reply.Body != emptyRootPage &&
                    reply.Body.find("<p class=\"dirname\">Films&nbsp;") == std::string::npos)
                    return "neither a directory page nor the root listing";
                if (reply.Body.find("</html>") == std::string::npos)
                    return "a page cut short";
                return {};
            });
        deleter.join();
    });

    std::printf("%d deletions while %ld pages were answered\n", deletions.load(), result.Answered);
    EXPECT_EQ(result.Failed(), 0) << result.FailureText();
    EXPECT_GT(result.Answered, 0);
    EXPECT_EQ(WaitForThreads(idleThreads), idleThreads);
    // Once it is back, its page is whole again.
    THttpReply after;
    ServeEventsWhile([&] { after = Fetch(site.Port(), "GET", "/dir/0/"); });
    EXPECT_EQ(after.Body, fullPage);
}

} // namespace
