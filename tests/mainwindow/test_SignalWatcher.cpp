// SIGINT and SIGTERM reach the main thread's event loop as calls.
#include "app/u_SignalWatcher.h"
#include "support/HangGuard.h"

#include <QTest>
#include <QWidget>
#include <csignal>
#include <gtest/gtest.h>

namespace
{

TEST(SignalWatcher, SignalsArriveInTheEventLoopAndTheOldHandlersComeBack)
{
    std::vector<int> seen;
    {
        TSignalWatcher watcher({SIGINT, SIGTERM}, [&](int number) { seen.push_back(number); });
        EXPECT_THROW(TSignalWatcher({SIGUSR1}, [](int) {}), std::runtime_error)
            << "one watcher per process";
        raise(SIGTERM);
        raise(SIGINT);
        EXPECT_TRUE(seen.empty()) << "not inside the signal handler";
        EXPECT_TRUE(QTest::qWaitFor([&] { return seen.size() >= 2; }, HangGuardMs));
        EXPECT_EQ(seen, (std::vector<int>{SIGTERM, SIGINT}));
    }
    struct sigaction action = {};
    sigaction(SIGTERM, nullptr, &action);
    EXPECT_EQ(action.sa_handler, SIG_DFL);

    // A new watcher can be made once the first is gone.
    TSignalWatcher again({SIGTERM}, [&](int number) { seen.push_back(number); });
    raise(SIGTERM);
    EXPECT_TRUE(QTest::qWaitFor([&] { return seen.size() >= 3; }, HangGuardMs));
    EXPECT_EQ(seen.size(), 3u);
}

} // namespace
