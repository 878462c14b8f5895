// The single-instance guard: the name rule, first and second instances, and what a later launch
// does to the running copy's window.
#include "app/u_PrevInstance.h"
#include "support/HangGuard.h"

#include <QLocalSocket>
#include <QTest>
#include <QWidget>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace
{

TEST(PrevInstance, NameRule)
{
    const std::pair<const char *, const char *> cases[] = {
        {"/usr/bin/lumbrel", "lumbrel"},
        {"/opt/x/Lumbrel.bin", "Lumbrel"},
        {"/a/MyServer.EXE", "Myserver"},
        {"/a/MYSERVER.exe", "Myserver"},
        {"/a/myserver.exe", "myserver"},
        {"/a.b/c/Two.Dots.x", "Two"},
        {"/dir/.hidden", ""},
        {"noslash", "noslash"},
        {"/a/ÄBC", "Äbc"},
    };
    for (const auto &[path, name] : cases)
        EXPECT_EQ(TPrevInstance::InstanceName(path), name) << path;
}

/// A name no other test or program uses.
std::string UniqueName()
{
    static int counter = 0;
    return "Lbtest" + std::to_string(getpid()) + "x" + std::to_string(++counter);
}

/// Processes events until `done` holds, or gives up as hung.
template <class F> bool WaitFor(F done)
{
    return QTest::qWaitFor(done, HangGuardMs);
}

TEST(PrevInstance, ASecondInstanceRaisesTheFirstsWindow)
{
    const std::string name = UniqueName();
    TPrevInstance first(name);
    ASSERT_TRUE(first.Claim());
    QWidget window;
    window.resize(100, 100);
    first.SetMainWindow(&window);
    window.showMinimized();
    ASSERT_TRUE(WaitFor([&] { return window.isMinimized(); }));

    // The second one runs on another thread, as in another process: this one serves events.
    std::atomic<int> second = -1;
    std::thread launch([&] {
        TPrevInstance other(name);
        second = other.Claim() ? 1 : 0;
    });
    EXPECT_TRUE(WaitFor([&] { return second != -1; }));
    launch.join();
    EXPECT_EQ(second, 0);
    EXPECT_TRUE(WaitFor([&] { return !window.isMinimized(); }));
    EXPECT_TRUE(window.isVisible());
}

TEST(PrevInstance, DifferentNamesRunSideBySideAndTheNameIsFreedWithItsHolder)
{
    const std::string a = UniqueName();
    const std::string b = UniqueName();
    {
        TPrevInstance first(a);
        ASSERT_TRUE(first.Claim());
        TPrevInstance other(b);
        EXPECT_TRUE(other.Claim());
        // Names differ in the case of the first letter: side by side too.
        TPrevInstance lower("l" + a.substr(1));
        EXPECT_TRUE(lower.Claim());
    }
    TPrevInstance again(a);
    EXPECT_TRUE(again.Claim());
}

TEST(PrevInstance, OnlyTheExactMessageActivates)
{
    const std::string name = UniqueName();
    TPrevInstance first(name);
    ASSERT_TRUE(first.Claim());
    QWidget window;
    first.SetMainWindow(&window);

    // The first copy ends the connection once it has read a message, in the same step in which
    // it would act on it: so once the client sees the end, the message has done all it does.
    std::atomic<bool> sent = false, ended = false;
    std::thread client([&] {
        QLocalSocket socket;
        socket.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
        socket.connectToServer(QString::fromStdString(name) + "." + QString::number(getuid()));
        if (socket.waitForConnected(HangGuardMs)) {
            socket.write("activats\n");
            socket.waitForBytesWritten(HangGuardMs);
            ended = socket.waitForDisconnected(HangGuardMs);
        }
        sent = true;
    });
    EXPECT_TRUE(WaitFor([&] { return sent.load(); }));
    client.join();
    ASSERT_TRUE(ended) << "the first copy kept the connection";
    EXPECT_FALSE(window.isVisible());
}

} // namespace
