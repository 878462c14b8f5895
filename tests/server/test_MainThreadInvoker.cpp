// The hand-over to the main thread on its own and under a real server: routines run on the main
// thread one after another, errors come back to the worker, waits can be cancelled, and stopping
// the server while workers wait for the main thread neither deadlocks nor loses a routine.
#include "HttpClient.h"
#include "QtSupport.h"
#include "web/u_HttpServer.h"
#include "web/u_MainThreadInvoker.h"

#include <QThread>
#include <atomic>
#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

/// Waits, on the main thread without serving anything, until `n` routines are queued.
void WaitForPending(const TMainThreadInvoker &invoker, std::size_t n)
{
    const auto deadline = Clock::now() + HangGuard;
    while (invoker.Pending() < n && Clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(invoker.Pending(), n);
}

class MainThreadInvoker : public ::testing::Test
{
protected:
    TCoreAppFirst FApp;
    TMainThreadInvoker FInvoker;
};

TEST_F(MainThreadInvoker, RoutinesRunOnTheMainThreadOneAfterAnotherInOrder)
{
    constexpr int workers = 32, perWorker = 10;
    QThread *const mainThread = QThread::currentThread();
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false}, offMainThread{false};
    std::vector<std::pair<int, int>> runs; // (worker, sequence), touched on the main thread only

    ServeEventsWhile([&] {
        std::vector<std::thread> threads;
        for (int w = 0; w < workers; ++w) {
            threads.emplace_back([&, w] {
                for (int i = 0; i < perWorker; ++i) {
                    FInvoker.Invoke([&, w, i] {
                        if (inside.fetch_add(1) != 0)
                            overlapped = true;
                        if (QThread::currentThread() != mainThread)
                            offMainThread = true;
                        runs.emplace_back(w, i);
                        std::this_thread::sleep_for(50us);
                        inside.fetch_sub(1);
                    });
                }
            });
        }
        for (auto &t : threads)
            t.join();
    });

    EXPECT_FALSE(overlapped);
    EXPECT_FALSE(offMainThread);
    ASSERT_EQ(runs.size(), static_cast<size_t>(workers * perWorker));
    std::vector<int> next(workers, 0);
    for (const auto &[w, i] : runs)
        EXPECT_EQ(i, next[w]++) << "worker " << w << " ran out of order";
}

TEST_F(MainThreadInvoker, ARoutinesErrorIsRaisedAgainInTheWorker)
{
    std::string message;
    int thrown = 0;
    ServeEventsWhile([&] {
        try {
            FInvoker.Invoke([] { throw std::runtime_error("the player refused"); });
        } catch (const std::runtime_error &e) {
            message = e.what();
        }
        try {
            FInvoker.Invoke([] { throw 7; });
        } catch (int value) {
            thrown = value;
        }
    });
    EXPECT_EQ(message, "the player refused");
    EXPECT_EQ(thrown, 7);
}

TEST_F(MainThreadInvoker, OnTheMainThreadARoutineRunsAtOnce)
{
    bool ran = false;
    FInvoker.Invoke([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST_F(MainThreadInvoker, CancelReleasesQueuedWorkersAndRefusesNewRoutinesUntilResume)
{
    std::atomic<int> ran{0}, cancelled{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            try {
                FInvoker.Invoke([&] { ++ran; });
            } catch (const TInvokeCancelled &) {
                ++cancelled;
            }
        });
    }
    WaitForPending(FInvoker, 8);
    FInvoker.Cancel();
    for (auto &t : threads)
        t.join();
    QCoreApplication::processEvents(); // a late drain finds nothing to run
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(cancelled, 8);
    EXPECT_EQ(FInvoker.Pending(), 0u);

    std::thread late([&] { EXPECT_THROW(FInvoker.Invoke([&] { ++ran; }), TInvokeCancelled); });
    late.join();

    FInvoker.Resume();
    ServeEventsWhile([&] { FInvoker.Invoke([&] { ++ran; }); });
    EXPECT_EQ(ran, 1);
}

TEST_F(MainThreadInvoker, RunQueuedUntilServesRoutinesWithoutTheEventLoop)
{
    std::atomic<bool> finished{false};
    int ran = 0;
    std::thread worker([&] {
        for (int i = 0; i < 5; ++i)
            FInvoker.Invoke([&] { ++ran; });
        finished = true;
        FInvoker.Wake();
    });
    EXPECT_TRUE(FInvoker.RunQueuedUntil([&] { return finished.load(); }, Clock::now() + HangGuard));
    worker.join();
    EXPECT_EQ(ran, 5);
    EXPECT_FALSE(FInvoker.RunQueuedUntil([] { return false; }, Clock::now() + 50ms));
}

/// A server whose handler hands a routine to the main thread, as the program's does.
class StopWhileWaiting : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FServer.SetInvoker(&FInvoker);
        FServer.SetPort(0);
        FServer.Start();
    }
    void TearDown() override { FServer.Stop(); }

    void Handle(const THttpRequest &request, THttpResponse &response)
    {
        ++FEntered;
        if (request.Path == "/stuck") {
            std::unique_lock lock(FLock);
            FReleased.wait(lock, [this] { return FRelease; });
        } else {
            // The server runs the routine on the main thread and answers after it (503 when a
            // stop cancels it); the pool thread does not wait.
            response.Body = "done";
            response.AnswerAfter([this, path = request.Path] { FRan.push_back(path); });
        }
        ++FEnded;
    }

    void Release()
    {
        {
            std::lock_guard lock(FLock);
            FRelease = true;
        }
        FReleased.notify_all();
    }

    TCoreAppFirst FApp;
    TMainThreadInvoker FInvoker;
    /// The program's stop waits 800 ms for a stuck handler; the test's one second.
    static THttpLimits Limits()
    {
        THttpLimits limits;
        limits.StopTimeout = 1s;
        return limits;
    }
    THttpServer FServer{[this](const THttpRequest &q, THttpResponse &r) { Handle(q, r); },
                        Limits()};
    std::atomic<int> FEntered{0}, FEnded{0};
    std::vector<std::string> FRan; // main thread only
    std::mutex FLock;
    std::condition_variable FReleased;
    bool FRelease = false;
};

TEST_F(StopWhileWaiting, StopWithEightWorkersWaitingRunsTheirRoutinesAndEnds)
{
    const int port = FServer.BoundPort();
    std::vector<std::future<bool>> clients;
    for (int i = 0; i < 8; ++i) {
        clients.push_back(std::async(std::launch::async, [port, i] {
            TClientSocket socket(port);
            socket.Send(RequestText("GET", "/w" + std::to_string(i)));
            bool closed = false;
            socket.ReadAll(HangGuard, &closed);
            return closed;
        }));
    }
    // The main thread is busy here, as if in the window's stop: every worker is blocked on it.
    WaitForPending(FInvoker, 8);

    FServer.Stop();
    EXPECT_FALSE(FServer.Active());
    EXPECT_EQ(FEnded, 8);
    EXPECT_EQ(FRan.size(), 8u);
    for (auto &client : clients)
        EXPECT_TRUE(client.get()) << "a connection was left open";

    // A restart on another port serves hand-overs again.
    FServer.SetPort(0);
    FServer.Start();
    EXPECT_NE(FServer.BoundPort(), port);
    THttpReply reply;
    ServeEventsWhile([&] { reply = Fetch(FServer.BoundPort(), "GET", "/after"); });
    EXPECT_EQ(reply.Body, "done");
    EXPECT_EQ(FRan.back(), "/after");
}

TEST_F(StopWhileWaiting, AStopThatTimesOutCancelsTheHandOversUntilTheNextStart)
{
    const int port = FServer.BoundPort();
    TClientSocket stuck(port);
    stuck.Send(RequestText("GET", "/stuck"));
    auto waiting = std::async(std::launch::async, [port] { return Fetch(port, "GET", "/w"); });
    WaitForPending(FInvoker, 1);
    // Both handlers have been entered: the stuck one holds its pool thread.
    for (const auto deadline = Clock::now() + HangGuard; FEntered < 2 && Clock::now() < deadline;)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(FEntered, 2);

    try {
        FServer.Stop();
        FAIL() << "the stop finished while a handler was stuck";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "Terminate Thread Timeout");
    }
    EXPECT_TRUE(FServer.Active());
    // The queued hand-over ran before the deadline; nothing is left waiting for the main thread.
    EXPECT_EQ(FRan, std::vector<std::string>{"/w"});
    EXPECT_EQ(FInvoker.Pending(), 0u);
    // Until the next start, a hand-over is refused at once instead of waiting.
    std::thread late([&] { EXPECT_THROW(FInvoker.Invoke([] {}), TInvokeCancelled); });
    late.join();

    Release();
    FServer.Stop();
    EXPECT_FALSE(FServer.Active());
    EXPECT_EQ(FEnded, FEntered);

    FServer.Start();
    THttpReply reply;
    ServeEventsWhile([&] { reply = Fetch(FServer.BoundPort(), "GET", "/again"); });
    EXPECT_EQ(reply.Body, "done");
}

} // namespace
