// The single-instance guard: the name rule, first and second instances, what a later launch
// does to the running copy's window, and the question for the remote's addresses.
#include "app/u_PrevInstance.h"
#include "support/HangGuard.h"

#include <QLocalSocket>
#include <QTest>
#include <QWidget>
#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <optional>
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

/// Runs `ask` on another thread, as in another process, while this one serves events.
template <class F> auto OnAnotherThread(F ask)
{
    auto answer = std::async(std::launch::async, ask);
    EXPECT_TRUE(WaitFor(
        [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    return answer.get();
}

TEST(PrevInstance, TheRunningCopyTellsTheRemotesAddresses)
{
    const std::string name = UniqueName();
    // No copy runs.
    EXPECT_EQ(OnAnotherThread([&] { return TPrevInstance::AskAddresses(name, HangGuardMs); }),
              std::nullopt);

    TPrevInstance first(name);
    ASSERT_TRUE(first.Claim());
    QWidget window;
    first.SetMainWindow(&window);
    const std::vector<std::vector<std::string>> answers = {
        {}, // without a source: its server is not active
        {"http://192.168.1.20:8080/remote/", "http://10.0.0.5:8080/remote/"},
        {"http://127.0.0.1:8080/remote/"},
        {},
    };
    for (std::size_t i = 0; i < answers.size(); ++i) {
        SCOPED_TRACE(i);
        if (i > 0)
            first.SetAddressSource([&, i] { return answers[i]; });
        const auto told =
            OnAnotherThread([&] { return TPrevInstance::AskAddresses(name, HangGuardMs); });
        EXPECT_EQ(told, std::optional(answers[i]));
    }
    EXPECT_FALSE(window.isVisible()) << "a question raises no window";
}

TEST(PrevInstance, OnlyExactMessagesAreAnswered)
{
    const std::string name = UniqueName();
    TPrevInstance first(name);
    ASSERT_TRUE(first.Claim());
    first.SetAddressSource([] { return std::vector<std::string>{"http://10.0.0.5:80/remote/"}; });
    const struct {
        const char *Sent;
        const char *Answer;
    } cases[] = {
        {"addresses\n", "http://10.0.0.5:80/remote/\n\n"},
        {"addresses\nactivate\n", "http://10.0.0.5:80/remote/\n\n"},
        {"addresset\n", ""},
        {"Addresses\n", ""},
        {"address\n", ""},
        {"activate\n", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Sent);
        // The first copy ends the connection once it has answered, or refused, the message.
        const auto received = OnAnotherThread([&]() -> std::optional<std::string> {
            QLocalSocket socket;
            socket.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
            socket.connectToServer(QString::fromStdString(name) + "." + QString::number(getuid()));
            if (!socket.waitForConnected(HangGuardMs))
                return std::nullopt;
            socket.write(c.Sent);
            socket.waitForBytesWritten(HangGuardMs);
            QByteArray answer;
            while (socket.state() == QLocalSocket::ConnectedState &&
                   socket.waitForReadyRead(HangGuardMs))
                answer += socket.readAll();
            answer += socket.readAll();
            if (socket.state() != QLocalSocket::UnconnectedState)
                return std::nullopt;
            return answer.toStdString();
        });
        EXPECT_EQ(received, std::optional<std::string>(c.Answer));
    }
}

} // namespace
