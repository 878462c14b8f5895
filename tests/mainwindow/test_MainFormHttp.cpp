// The main window with the real HTTP server: the first show starts it, requests reach the
// player through the window, a port in use is reported, and closing the window stops it.
#include "MainWindowSupport.h"
#include "app/u_HttpServerControl.h"
#include "config/u_IniFile.h"
#include "forms/u_PortEdit.h"
#include "playback/u_Playback.h"
#include "web/u_AccessControl.h"
#include "web/u_MainThreadInvoker.h"
#include "web/u_RequestHandler.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <arpa/inet.h>
#include <atomic>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace
{

/// A socket bound to 127.0.0.1:`port` and listening; -1 when the port is taken.
int Listen(int port)
{
    // Gives the caller an open descriptor to close. INADDR_ANY claims the port on every IPv4
    // interface, so the bind also fails when the port is held on just one address, and a blocker
    // made this way stands in the way of a server on whichever address it wants.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

/// A port in the field's range that nobody listens on now.
int FreePort()
{
    // The upper bound 32767 is also the largest value the port field accepts, so a port from here
    // can be typed without being corrected. The socket that tested the port is closed before
    // returning: the port is free at that moment but not reserved, so callers use it straight
    // away.
    std::mt19937 random(std::random_device{}());
    for (;;) {
        const int port = std::uniform_int_distribution<int>(20000, 32767)(random);
        const int fd = Listen(port);
        if (fd >= 0) {
            close(fd);
            return port;
        }
    }
}

/// GET `path` from 127.0.0.1:`port`; the whole answer, or empty when the connection fails.
std::string Get(int port, const std::string &path)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
        // "Connection: close" asks the server to end the connection after its answer. The read
        // loop below has no other sign of the end, because it does not parse Content-Length.
        const std::string request = "GET " + path +
                                    " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                    "Connection: close\r\n\r\n";
        // MSG_NOSIGNAL turns a connection closed by the server into a failed send; without it
        // SIGPIPE would end the whole test program.
        if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
            char buf[4096];
            ssize_t n;
            // Ends at 0, the orderly close, and at -1, an error; what had arrived before an error
            // is still returned.
            while ((n = recv(fd, buf, sizeof buf, 0)) > 0)
                answer.append(buf, static_cast<std::size_t>(n));
        }
    }
    close(fd);
    return answer;
}

/// GET on another thread while this (main) thread runs its event loop, as in the program.
std::string GetServingEvents(int port, const std::string &path)
{
    // Calling Get directly on the main thread would hang for a request such as /cmd/play: the
    // server needs this thread for the player while the thread sits in recv. So the client gets
    // its own thread, and `done` is set only after `answer` is complete. The answer is read after
    // the join.
    std::atomic<bool> done = false;
    std::string answer;
    std::thread client([&] {
        answer = Get(port, path);
        done = true;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, HangGuardMs));
    client.join();
    return answer;
}

class MainFormHttp : public ::testing::Test, public TMainWindowFixture
{
protected:
    /// The window as the program wires it, with the real server and request handler.
    std::unique_ptr<TMainForm> MakeWiredForm()
    {
        // The handler comes first because both the server and its control refer to it. It stays in
        // the fixture, so a form must be gone before this is called again, which replaces the
        // handler. The settings are passed as a function, so each call looks up the current
        // instance, also after ReleaseInstance.
        auto form = std::make_unique<TMainForm>(Player, Playback, new QWidget());
        Handler = std::make_unique<TRequestHandler>(Playback, SettingsInstance);
        auto server = std::make_unique<THttpServer>(Handler->Handler());
        server->SetInvoker(&Invoker);
        form->SetServer(MakeServerControl(std::move(server), *Handler,
                                          []() -> TSettings & { return TSettings::Instance(); }));
        return form;
    }

    // The server keeps a pointer to this, so it has to outlive every form; the tests hold their
    // forms as locals, which go before the fixture's members.
    TMainThreadInvoker Invoker;
    std::unique_ptr<TRequestHandler> Handler;
};

TEST_F(MainFormHttp, TheServerAnswersFromTheFirstShowUntilTheWindowCloses)
{
    const int port = FreePort();
    // AutoStart=1 lets the first show start the server without a click.
    Dir.Write("lumbrel.ini", "[Settings]\nAutoStart=1\nPort=" + std::to_string(port) + "\n");
    auto form = MakeWiredForm();
    ShowActive(*form);
    EXPECT_TRUE(Errors.empty());
    EXPECT_EQ(form->pnlStatus->text(), "Server Active");
    // Discards what start-up sent to the player, so that the comparison after the request sees
    // "Play" alone.
    Player.TakeTexts();

    const std::string page = GetServingEvents(port, "/cmd/play");
    // rfind with position 0 can match only at the very start, so this is a "begins with" test.
    EXPECT_EQ(page.rfind("HTTP/1.1 200", 0), 0u) << page;
    EXPECT_NE(page.find("text/html"), std::string::npos);
    EXPECT_EQ(Player.TakeTexts(), std::vector<std::string>{"Play"})
        << "carried out on the main thread";

    form->close();
    form.reset();
    EXPECT_EQ(Get(port, "/"), "") << "the server has stopped with the window";
    EXPECT_EQ(TIniFile(IniFile).ReadInteger("Settings", "Port", 0), port);
    EXPECT_TRUE(TIniFile(IniFile).ReadBool("Settings", "AutoStart", false));
}

TEST_F(MainFormHttp, APortInUseIsReportedAndTheNextPortIsUsed)
{
    const int busy = FreePort();
    // Holds the port during the first activation. It must stay open until the error has been
    // checked.
    const int blocker = Listen(busy);
    ASSERT_GE(blocker, 0);
    Dir.Write("lumbrel.ini", "[Settings]\nPort=" + std::to_string(busy) + "\n");
    auto form = MakeWiredForm();
    ShowActive(*form);

    QTest::mouseClick(form->btnActivate, Qt::LeftButton);
    EXPECT_EQ(Errors, std::vector<std::string>{
                          "Could not bind socket. Address and port are already in use."});
    EXPECT_EQ(form->pnlStatus->text(), "Server Not Active");
    EXPECT_EQ(form->btnActivate->text(), "&Activate");
    close(blocker);

    const int port = FreePort();
    // With the old port selected, the typed digits replace it instead of being added to it.
    form->edtPort->setFocus();
    form->edtPort->selectAll();
    QTest::keyClicks(form->edtPort, QString::number(port));
    QTest::mouseClick(form->btnActivate, Qt::LeftButton);
    EXPECT_EQ(form->pnlStatus->text(), "Server Active");
    EXPECT_EQ(GetServingEvents(port, "/").rfind("HTTP/1.1 200", 0), 0u);

    // Deactivate closes the port.
    QTest::mouseClick(form->btnActivate, Qt::LeftButton);
    EXPECT_EQ(form->pnlStatus->text(), "Server Not Active");
    EXPECT_EQ(Get(port, "/"), "");
    // Still the one error from the blocked port: the second activation and the deactivation added
    // none.
    EXPECT_EQ(Errors.size(), 1u);
}

TEST_F(MainFormHttp, BrokenAccessSettingsAreReportedAndNothingListens)
{
    struct TCase {
        std::string Access;
        std::string Error;
    };
    const TCase cases[] = {
        {"PasswordHash=secret\n",
         "The password hash in lumbrel.ini ([Access] PasswordHash) is broken. Set the password "
         "again with \"lumbrel --set-password\", or remove it with \"lumbrel --clear-password\"."},
        {"ListenAddress=192.0.2.1\n",
         "Could not bind socket. The listen address 192.0.2.1 is not an address of this machine."},
        {"AllowedNames=a b/c\n",
         "The allowed name \"b/c\" in lumbrel.ini ([Access] AllowedNames) is no host name."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Access);
        const int port = FreePort();
        TSettings::ReleaseInstance(); // saves the last round's settings first
        // Written only after the release above, whose save would otherwise overwrite this round's
        // file with the settings of the last one.
        Dir.Write("lumbrel.ini", "[Settings]\nAutoStart=1\nPort=" + std::to_string(port) +
                                     "\n[Access]\n" + c.Access);
        Errors.clear();
        auto form = MakeWiredForm();
        ShowActive(*form);
        EXPECT_EQ(Errors, std::vector<std::string>{c.Error});
        EXPECT_EQ(form->pnlStatus->text(), "Server Not Active");
        EXPECT_EQ(Get(port, "/"), "") << "no fallback to an open server";
        form->close();
        form.reset();
    }
}

TEST_F(MainFormHttp, AccessChangedOnDiskCountsAtTheNextActivation)
{
    const int port = FreePort();
    Dir.Write("lumbrel.ini", "[Settings]\nPort=" + std::to_string(port) + "\n");
    auto form = MakeWiredForm();
    ShowActive(*form);
    QTest::mouseClick(form->btnActivate, Qt::LeftButton);
    EXPECT_EQ(GetServingEvents(port, "/").rfind("HTTP/1.1 200", 0), 0u);

    // As "lumbrel --set-password" leaves it while the window is open.
    {
        // The block ends before the clicks, so the hash has reached the file by the time the
        // server is activated again.
        TSettings other(IniFile);
        other.Access.PasswordHash = HashPassword("pw");
    }
    // The first click deactivates and the second activates. Access is read again at that point, so
    // the same request that got 200 now gets 401.
    QTest::mouseClick(form->btnActivate, Qt::LeftButton);
    QTest::mouseClick(form->btnActivate, Qt::LeftButton);
    EXPECT_EQ(GetServingEvents(port, "/").rfind("HTTP/1.1 401", 0), 0u);
    EXPECT_TRUE(Errors.empty());
    form->close();
    form.reset();
    // The window's own save keeps the password.
    TSettings::ReleaseInstance();
    EXPECT_NE(Ini().find("PasswordHash=$argon2id$"), std::string::npos);
}

} // namespace
