// The HTTP server over real sockets on 127.0.0.1 with a simple handler: what reaches the handler,
// what goes out, the methods it refuses, starting and stopping, limits and bad input.
#include "HttpClient.h"
#include "web/u_HttpServer.h"

#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <malloc.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace
{

/// A handler that records what reached it and answers "METHOD|path" as text.
class TEchoHandler
{
public:
    void operator()(const THttpRequest &request, THttpResponse &response)
    {
        {
            std::lock_guard lock(FLock);
            FSeen.push_back(request.Method + "|" + request.Path);
        }
        if (request.Path == "/throw")
            throw std::runtime_error("the page could not be built: /throw");
        if (request.Path == "/throw-other")
            throw 42;
        if (request.Path == "/status")
            response.Status = 404;
        response.ContentType = "text/plain";
        response.Body = request.Method + "|" + request.Path;
    }
    std::vector<std::string> Seen()
    {
        std::lock_guard lock(FLock);
        return FSeen;
    }

private:
    std::mutex FLock;
    std::vector<std::string> FSeen;
};

class HttpServer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FServer.SetPort(0);
        FServer.Start();
        FPort = FServer.BoundPort();
        ASSERT_GT(FPort, 0);
    }

    TEchoHandler FEcho;
    THttpServer FServer{[this](const THttpRequest &q, THttpResponse &r) { FEcho(q, r); }};
    int FPort = 0;
};

struct TPathCase {
    const char *Raw;      ///< the request target as sent
    const char *Expected; ///< the path the handler must get
};

TEST_F(HttpServer, DeliversTheDecodedPathWithoutTheQuery)
{
    const TPathCase cases[] = {
        {"/", "/"},
        {"/a%20b/c%41", "/a b/cA"},
        {"/dir/0/Season%201/e01.avi", "/dir/0/Season 1/e01.avi"},
        {"/%C3%A9t%C3%A9/", "/\xC3\xA9t\xC3\xA9/"},
        {"/x%zz", "/x%zz"}, // malformed escapes stay literal
        {"/x%4", "/x%4"},
        {"/x%", "/x%"},
        {"/x%g1%1g", "/x%g1%1g"},
        {"/a%00b", "/a%00b"}, // a NUL would cut the path short: kept as written
        {"/%2e%2e/x", "/../x"},
        {"/a+b", "/a+b"},
        {"/back\\slash", "/back\\slash"},
        {"/cmd/play?x=1&y=%41", "/cmd/play"},
        {"/a%3Fb?c", "/a?b"}, // only a literal "?" starts the query
        {"/p%2541", "/p%41"}, // decoded once
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Raw);
        const THttpReply reply = Fetch(FPort, "GET", c.Raw);
        EXPECT_EQ(reply.Status, 200);
        EXPECT_EQ(reply.Body, std::string("GET|") + c.Expected);
    }
}

TEST_F(HttpServer, AnswersWithStatusTypeLengthAndClosesTheConnection)
{
    const THttpReply reply = Fetch(FPort, "GET", "/status");
    EXPECT_EQ(reply.Status, 404);
    EXPECT_EQ(reply.Header("Content-Type"), "text/plain");
    EXPECT_EQ(reply.Header("Content-Length"), std::to_string(reply.Body.size()));
    EXPECT_EQ(reply.Body, "GET|/status");
    EXPECT_EQ(reply.Header("Connection"), "close");
    EXPECT_TRUE(reply.Closed);
}

TEST_F(HttpServer, PostIsDeliveredLikeGetAndItsBodyIsRead)
{
    const std::string bodies[] = {"", "x=1", std::string(300 * 1024, 'b')};
    for (const auto &body : bodies) {
        SCOPED_TRACE(body.size());
        const THttpReply reply = Fetch(FPort, "POST", "/cmd/play", body);
        EXPECT_EQ(reply.Status, 200);
        EXPECT_EQ(reply.Body, "POST|/cmd/play");
    }
    // A body past the limit is answered 413, and the handler never sees the request.
    const THttpReply big = Fetch(FPort, "POST", "/big", std::string(THttpLimits::MaxBody * 3, 'b'));
    EXPECT_EQ(big.Status, 413);
    EXPECT_TRUE(big.Closed);
    EXPECT_EQ(Fetch(FPort, "GET", "/after").Body, "GET|/after");
    EXPECT_EQ(FEcho.Seen().back(), "GET|/after");
    EXPECT_EQ(FEcho.Seen().size(), 4u);
}

TEST_F(HttpServer, HeadSendsTheHeadersOfThePageWithoutItsBody)
{
    const THttpReply get = Fetch(FPort, "GET", "/some/page");
    const THttpReply head = Fetch(FPort, "HEAD", "/some/page");
    EXPECT_EQ(head.Status, 200);
    EXPECT_EQ(head.Header("Content-Type"), "text/plain");
    // The handler saw HEAD, so its page is one byte longer than GET's.
    EXPECT_EQ(head.Header("Content-Length"), std::to_string(get.Body.size() + 1));
    EXPECT_TRUE(head.Body.empty());
    EXPECT_TRUE(head.Closed);
}

TEST_F(HttpServer, OtherMethodsAre405WithAllowAndNeverReachTheHandler)
{
    for (const char *method : {"PUT", "DELETE", "OPTIONS", "PATCH", "TRACE", "get", "FOO"}) {
        SCOPED_TRACE(method);
        const THttpReply reply = Fetch(FPort, method, "/cmd/play");
        EXPECT_EQ(reply.Status, 405);
        EXPECT_EQ(reply.Header("Allow"), "GET, POST, HEAD");
    }
    EXPECT_TRUE(FEcho.Seen().empty());
    // The server still serves afterwards.
    EXPECT_EQ(Fetch(FPort, "GET", "/after").Body, "GET|/after");
}

TEST_F(HttpServer, AnErrorLeavingTheHandlerIs500WithItsMessage)
{
    THttpReply reply = Fetch(FPort, "GET", "/throw");
    EXPECT_EQ(reply.Status, 500);
    EXPECT_EQ(reply.Body, "the page could not be built: /throw");
    EXPECT_EQ(reply.Header("Content-Length"), std::to_string(reply.Body.size()));

    reply = Fetch(FPort, "GET", "/throw-other");
    EXPECT_EQ(reply.Status, 500);
    EXPECT_EQ(reply.Body, "Internal Server Error");
}

TEST_F(HttpServer, StartStopAndPorts)
{
    EXPECT_TRUE(FServer.Active());
    FServer.Start(); // already active: nothing changes
    EXPECT_EQ(FServer.BoundPort(), FPort);

    // A second server on the same port.
    THttpServer other([](const THttpRequest &, THttpResponse &) {});
    other.SetPort(FPort);
    try {
        other.Start();
        FAIL() << "a second server started on a port in use";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "Could not bind socket. Address and port are already in use.");
    }
    EXPECT_FALSE(other.Active());
    EXPECT_EQ(other.BoundPort(), 0);

    // Stop closes the listener; the next start takes the port given last.
    FServer.Stop();
    EXPECT_FALSE(FServer.Active());
    EXPECT_EQ(FServer.BoundPort(), 0);
    EXPECT_THROW(TClientSocket{FPort}, std::system_error);
    FServer.Stop(); // already inactive: nothing happens

    other.Start(); // the port is free again
    EXPECT_EQ(other.BoundPort(), FPort);
    FServer.SetPort(0);
    FServer.Start();
    EXPECT_NE(FServer.BoundPort(), FPort);
    EXPECT_EQ(Fetch(FServer.BoundPort(), "GET", "/again").Body, "GET|/again");
}

TEST(HttpServerPort, StartAndStopLeaveNoSocketOpen)
{
    const auto openFiles = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator{});
    };
    THttpServer server([](const THttpRequest &, THttpResponse &r) { r.Body = "x"; });
    server.SetPort(0);
    server.Start(); // the first start may open files that live on (libraries, resolver)
    server.Stop();
    const auto before = openFiles();
    for (int i = 0; i < 20; ++i) {
        server.Start();
        EXPECT_EQ(Fetch(server.BoundPort(), "GET", "/").Body, "x");
        server.Stop();
    }
    EXPECT_EQ(openFiles(), before);
}

TEST(HttpServerPort, APortHeldByAnotherProgramIsInUse)
{
    // A plain listening socket stands for another program.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);

    THttpServer server([](const THttpRequest &, THttpResponse &) {});
    server.SetPort(ntohs(addr.sin_port));
    try {
        server.Start();
        FAIL() << "started on a port in use";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "Could not bind socket. Address and port are already in use.");
    }
    ::close(fd);
    server.Start();
    EXPECT_TRUE(server.Active());
}

TEST_F(HttpServer, StopClosesOpenConnectionsAndWaitsForBusyHandlers)
{
    // One connection idle in the middle of its request line, one whose handler is busy until the
    // stop has begun: the idle one's closing, the stop's first step, lets it go on.
    std::atomic<bool> handlerEnded{false};
    std::promise<void> entered;
    std::promise<void> stopBegun;
    THttpServer server([&](const THttpRequest &, THttpResponse &) {
        entered.set_value();
        stopBegun.get_future().wait_for(HangGuard);
        handlerEnded = true;
    });
    server.SetPort(0);
    server.Start();
    TClientSocket idle(server.BoundPort());
    idle.Send("GET /half");
    TClientSocket busy(server.BoundPort());
    busy.Send(RequestText("GET", "/busy"));
    ASSERT_EQ(entered.get_future().wait_for(HangGuard), std::future_status::ready);

    bool idleClosed = false;
    std::thread watcher([&] {
        idle.ReadAll(HangGuard, &idleClosed);
        stopBegun.set_value();
    });
    server.Stop();
    EXPECT_TRUE(handlerEnded) << "the stop ended before the busy handler";
    watcher.join();
    EXPECT_TRUE(idleClosed);
    bool closed = false;
    busy.ReadAll(HangGuard, &closed);
    EXPECT_TRUE(closed);
}

TEST(HttpServerStop, AStopThatCannotEndInItsLimitReportsTerminateThreadTimeout)
{
    // The program waits 5 s; the test's limit is lowered so as not to sit them out.
    THttpLimits limits;
    limits.StopTimeout = 100ms;
    std::mutex lock;
    std::condition_variable released;
    bool release = false;
    std::promise<void> entered;
    THttpServer server(
        [&](const THttpRequest &, THttpResponse &) {
            entered.set_value();
            std::unique_lock l(lock);
            released.wait(l, [&] { return release; });
        },
        limits);
    server.SetPort(0);
    server.Start();
    TClientSocket client(server.BoundPort());
    client.Send(RequestText("GET", "/stuck"));
    ASSERT_EQ(entered.get_future().wait_for(HangGuard), std::future_status::ready);

    try {
        server.Stop();
        FAIL() << "the stop finished while a handler was stuck";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "Terminate Thread Timeout");
    }
    EXPECT_TRUE(server.Active());
    {
        std::lock_guard l(lock);
        release = true;
    }
    released.notify_all();
    server.Stop();
    EXPECT_FALSE(server.Active());
}

TEST(HttpServerStop, AServerGoneBeforeAStuckHandlerLeavesItsRunToEndOnItsOwn)
{
    THttpLimits limits;
    limits.StopTimeout = 100ms;
    std::mutex lock;
    std::condition_variable released;
    bool release = false;
    std::promise<void> entered;
    std::atomic<bool> returned{false};
    auto server = std::make_unique<THttpServer>(
        [&](const THttpRequest &, THttpResponse &response) {
            entered.set_value();
            {
                std::unique_lock l(lock);
                released.wait(l, [&] { return release; });
            }
            response = PlainAnswer(200, "late");
            returned = true;
        },
        limits);
    server->SetPort(0);
    server->Start();
    TClientSocket client(server->BoundPort());
    client.Send(RequestText("GET", "/stuck"));
    ASSERT_EQ(entered.get_future().wait_for(HangGuard), std::future_status::ready);
    const unsigned before = THttpServer::AbandonedRuns();

    // The destructor gives up after the stop's limit instead of waiting for the handler.
    auto gone = std::async(std::launch::async, [&] { server.reset(); });
    const bool destroyed = gone.wait_for(HangGuard) == std::future_status::ready;
    EXPECT_TRUE(destroyed) << "the server's end waited for a stuck handler";
    EXPECT_FALSE(returned);
    EXPECT_EQ(THttpServer::AbandonedRuns(), before + 1);
    {
        std::lock_guard l(lock);
        release = true;
    }
    released.notify_all();
    // The handler returns into a run that is still there, which then frees itself (the
    // sanitizers' builds see any use after its end).
    const auto limit = std::chrono::steady_clock::now() + HangGuard;
    while (THttpServer::AbandonedRuns() != before && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(1ms); // the count tells of no change: looked at until it moves
    EXPECT_EQ(THttpServer::AbandonedRuns(), before);
    EXPECT_TRUE(returned);
    bool closed = false;
    client.ReadAll(HangGuard, &closed);
    EXPECT_TRUE(closed);
    gone.wait();
}

TEST(HttpServerStop, AHandlerAtWorkSeesTheStopRequestedAndTheStopEndsWithIt)
{
    // The limit is the hang guard: the stop must end because the handler returned.
    THttpLimits limits;
    limits.StopTimeout = HangGuard;
    std::mutex lock;
    std::condition_variable_any released;
    bool release = false;
    bool sawStop = false;
    std::promise<void> entered;
    THttpServer server(
        [&](const THttpRequest &request, THttpResponse &response) {
            entered.set_value();
            std::unique_lock l(lock);
            sawStop = !released.wait(l, request.Stop, [&] { return release; });
            response = PlainAnswer(200, "given up");
        },
        limits);
    server.SetPort(0);
    server.Start();
    TClientSocket client(server.BoundPort());
    client.Send(RequestText("GET", "/big-listing"));
    ASSERT_EQ(entered.get_future().wait_for(HangGuard), std::future_status::ready);
    try {
        server.Stop();
    } catch (const std::runtime_error &e) {
        ADD_FAILURE() << e.what();
        {
            std::lock_guard l(lock);
            release = true;
        }
        released.notify_all();
        server.Stop();
    }
    EXPECT_FALSE(server.Active());
    EXPECT_TRUE(sawStop);
}

TEST_F(HttpServer, BadRequestsAreRefusedAndTheServerKeepsServing)
{
    const std::string longPath = "/" + std::string(64 * 1024, 'a');
    const std::string badRequests[] = {
        RequestText("GET", longPath),
        "GET\r\n\r\n",
        "GET  HTTP/1.1\r\nHost: x\r\n\r\n",
        "GET HTTP/1.1\r\n\r\n",
        "HELLO\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: -5\r\n\r\n",
        "GET / HTTP/9.9\r\n\r\n",
        std::string(1000, '\xff') + "\r\n\r\n",
    };
    for (const auto &raw : badRequests) {
        SCOPED_TRACE(raw.substr(0, 40));
        const THttpReply reply = SendRaw(FPort, raw, 10s);
        // Either an error status or a closed connection; never a page for a path it invented.
        if (reply.Status != 0) {
            EXPECT_GE(reply.Status, 400);
        }
        EXPECT_TRUE(reply.Closed);
    }
    EXPECT_TRUE(FEcho.Seen().empty());

    // A NUL in the request line ends the path there: the handler never sees what follows it.
    const THttpReply nul = SendRaw(FPort, std::string("GET /a\0/../b HTTP/1.0\r\n\r\n", 26));
    if (nul.Status == 200) {
        EXPECT_EQ(nul.Body, "GET|/a");
    } else {
        EXPECT_GE(nul.Status, 400);
    }
    EXPECT_EQ(Fetch(FPort, "GET", "/still").Body, "GET|/still");
}

TEST(HttpServerLimits, TheProgramsServerKeepsTheDefaultLimits)
{
    // As main.cpp makes it: the idle connection is closed after 30 s (libmicrohttpd's connection
    // timeout and the accept gate's idle limit), a head must come within 10 s, a stop waits 5 s.
    const THttpServer server([](const THttpRequest &, THttpResponse &) {});
    EXPECT_EQ(server.Limits().IdleTimeoutSeconds, 30u);
    EXPECT_EQ(server.Limits().HeadTimeoutSeconds, 10u);
    EXPECT_EQ(server.Limits().StopTimeout, 5s);
    EXPECT_EQ(server.Limits().MaxConnections, 4096u);
    EXPECT_EQ(server.Limits().MaxPerAddress, 16u);
}

TEST(HttpServerLimits, AHalfRequestIsClosedAtTheIdleTimeout)
{
    THttpLimits limits;
    limits.IdleTimeoutSeconds = 1;
    THttpServer server([](const THttpRequest &, THttpResponse &r) { r.Body = "x"; }, limits);
    server.SetPort(0);
    server.Start();
    // Half a head waits in the accept gate; a whole head with half its body is libmicrohttpd's.
    TClientSocket halfHead(server.BoundPort());
    halfHead.Send("GET /never-ends HTTP/1.1\r\nHost: x\r\n");
    TClientSocket halfBody(server.BoundPort());
    halfBody.Send("POST /never-ends HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nabc");
    for (const TClientSocket *half : {&halfHead, &halfBody}) {
        bool closed = false;
        EXPECT_EQ(half->ReadAll(HangGuard, &closed), "");
        EXPECT_TRUE(closed);
    }
    EXPECT_EQ(Fetch(server.BoundPort(), "GET", "/").Status, 200);
}

TEST(HttpServerLimits, ConnectionsOverTheLimitWaitWithoutDisturbingTheServedOnes)
{
    THttpLimits limits;
    limits.MaxConnections = 4;
    THttpServer server(
        [](const THttpRequest &q, THttpResponse &r) {
            r.ContentType = "text/plain";
            r.Body = q.Path;
        },
        limits);
    server.SetPort(0);
    server.Start();
    const int port = server.BoundPort();

    // Four connections take every slot, each half-way through its request.
    std::vector<TClientSocket> held;
    for (int i = 0; i < 4; ++i) {
        held.emplace_back(port);
        held.back().Send("GET /held" + std::to_string(i) + " HTTP/1.1\r\n");
    }
    TClientSocket waiting(port);
    waiting.Send(RequestText("GET", "/waiting"));
    EXPECT_FALSE(waiting.ReadableWithin(500ms)) << "a fifth connection was taken past the limit";

    // The held connections finish and are answered as if nothing else were waiting.
    for (int i = 0; i < 4; ++i) {
        held[i].Send("Host: x\r\nConnection: close\r\n\r\n");
        const THttpReply reply = ParseReply(held[i].ReadAll(10s));
        EXPECT_EQ(reply.Status, 200);
        EXPECT_EQ(reply.Body, "/held" + std::to_string(i));
    }
    // Then the waiting one has its turn.
    const THttpReply reply = ParseReply(waiting.ReadAll(10s));
    EXPECT_EQ(reply.Status, 200);
    EXPECT_EQ(reply.Body, "/waiting");
}

TEST(HttpServerLimits, EveryKindOfEndingGivesItsSlotBack)
{
    THttpLimits limits;
    limits.MaxConnections = 4;
    limits.IdleTimeoutSeconds = 1;
    limits.HeadTimeoutSeconds = 1;
    // "/park" answers only when the test says so; a parked request never times out.
    std::mutex lock;
    std::vector<THttpLater> parked;
    THttpServer server(
        [&](const THttpRequest &q, THttpResponse &r) {
            r.Body = q.Path;
            if (q.Path == "/park")
                r.MainThreadLater = [&](THttpLater later) {
                    std::lock_guard guard(lock);
                    parked.push_back(std::move(later));
                };
        },
        limits);
    server.SetPort(0);
    server.Start();
    const int port = server.BoundPort();

    // Connections that end in every way there is, several times over the limit.
    for (int round = 0; round < 2; ++round) {
        std::vector<std::thread> clients;
        for (int i = 0; i < 4; ++i) {
            clients.emplace_back([port] { Fetch(port, "GET", "/answered"); });
            clients.emplace_back([port] { Fetch(port, "PUT", "/refused"); });
            clients.emplace_back([port] { SendRaw(port, "HELLO\r\n\r\n"); });
            clients.emplace_back([port] { TClientSocket(port).Send("GET /closed-by-client"); });
            clients.emplace_back([port] {
                TClientSocket half(port);
                half.Send("GET /timed-out HTTP/1.1\r\n");
                half.ReadAll(HangGuard);
            });
        }
        for (auto &c : clients)
            c.join();
    }

    // All four slots are free: three parked requests, which hold theirs until they are
    // answered, leave room for a fourth to be served. A lost slot would keep it waiting.
    std::vector<TClientSocket> held;
    for (int i = 0; i < 3; ++i) {
        held.emplace_back(port);
        held.back().Send(RequestText("GET", "/park"));
    }
    const auto parkedSoFar = [&] {
        std::lock_guard guard(lock);
        return parked.size();
    };
    for (const auto deadline = std::chrono::steady_clock::now() + HangGuard;
         parkedSoFar() < 3 && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(1ms);
    TClientSocket fourth(port);
    fourth.Send(RequestText("GET", "/fourth"));
    bool closed = false;
    EXPECT_EQ(ParseReply(fourth.ReadAll(HangGuard, &closed)).Body, "/fourth") << "a slot was lost";
    EXPECT_TRUE(closed);
    std::lock_guard guard(lock);
    ASSERT_EQ(parked.size(), 3u);
    for (const THttpLater &later : parked)
        later.Complete(THttpResponse{200, "text/plain", "/park", {}, {}});
    for (const TClientSocket &socket : held)
        EXPECT_EQ(ParseReply(socket.ReadAll(HangGuard)).Body, "/park");
}

TEST(HttpServerLimits, TwoHundredConnectionsAtOnce)
{
    THttpServer server([](const THttpRequest &q, THttpResponse &r) { r.Body = q.Path; });
    server.SetPort(0);
    server.Start();
    const int port = server.BoundPort();

    // All connect at once; the even ones send a request, the odd ones sit idle until closed.
    constexpr int count = 200;
    std::vector<TClientSocket> sockets;
    for (int i = 0; i < count; ++i)
        sockets.emplace_back(port);
    for (int i = 0; i < count; i += 2)
        sockets[i].Send(RequestText("GET", "/n" + std::to_string(i)));
    // Connections are taken in the order they came: once a later one is answered, the idle
    // ones have been taken too, and their clients close them while the server holds them.
    EXPECT_EQ(Fetch(port, "GET", "/marker").Body, "/marker");
    for (int i = 1; i < count; i += 2)
        sockets[i].Close();
    // Those past the limit waited for a slot; every request is answered with its own page.
    for (int i = 0; i < count; i += 2) {
        SCOPED_TRACE(i);
        bool closed = false;
        const THttpReply reply = ParseReply(sockets[i].ReadAll(HangGuard, &closed));
        EXPECT_TRUE(closed);
        EXPECT_EQ(reply.Status, 200);
        EXPECT_EQ(reply.Body, "/n" + std::to_string(i));
    }
    sockets.clear();
    // A new request is answered after them.
    EXPECT_EQ(Fetch(port, "GET", "/fresh").Body, "/fresh");
}

TEST(HttpServerRequest, HeadersArgumentsPeerAndBodyReachTheHandlerAndHeadersGoOut)
{
    THttpRequest seen;
    std::mutex lock;
    THttpServer server([&](const THttpRequest &q, THttpResponse &r) {
        {
            std::lock_guard guard(lock);
            seen = q;
        }
        r.ContentType = "text/plain";
        r.Body = "ok";
        r.Headers = {{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}};
    });
    server.SetPort(0);
    server.Start();

    TClientSocket client(server.BoundPort(), "127.0.0.3");
    client.Send("POST /api/x?wait=7&a=%41%20b HTTP/1.1\r\nHost: example.test:81\r\n"
                "sec-fetch-site: cross-site\r\nContent-Length: 9\r\n\r\n{\"v\": 1}\n");
    const THttpReply reply = ParseReply(client.ReadReply(HangGuard));
    EXPECT_EQ(reply.Status, 200);
    EXPECT_EQ(reply.Header("Cache-Control"), "no-store");
    EXPECT_EQ(reply.Header("X-Content-Type-Options"), "nosniff");

    std::lock_guard guard(lock);
    EXPECT_EQ(seen.Path, "/api/x");
    ASSERT_NE(seen.Header("Host"), nullptr);
    EXPECT_EQ(*seen.Header("host"), "example.test:81");
    ASSERT_NE(seen.Header("Sec-Fetch-Site"), nullptr);
    EXPECT_EQ(*seen.Header("Sec-Fetch-Site"), "cross-site");
    EXPECT_EQ(seen.Header("Origin"), nullptr);
    ASSERT_NE(seen.Argument("wait"), nullptr);
    EXPECT_EQ(*seen.Argument("wait"), "7");
    ASSERT_NE(seen.Argument("a"), nullptr);
    EXPECT_EQ(*seen.Argument("a"), "A b");
    EXPECT_EQ(seen.Argument("A"), nullptr);
    EXPECT_EQ(seen.PeerAddress, "127.0.0.3");
    EXPECT_EQ(seen.Body, "{\"v\": 1}\n");
    EXPECT_FALSE(seen.BodyTooLarge);
}

TEST(HttpServerRequest, ABodyPastTheKeptSizeIsDroppedAndFlagged)
{
    std::mutex lock;
    std::vector<std::pair<std::size_t, bool>> seen;
    THttpServer server([&](const THttpRequest &q, THttpResponse &r) {
        std::lock_guard guard(lock);
        seen.emplace_back(q.Body.size(), q.BodyTooLarge);
        r.Body = "ok";
    });
    server.SetPort(0);
    server.Start();
    EXPECT_EQ(
        Fetch(server.BoundPort(), "POST", "/a", std::string(THttpLimits::MaxKeptBody, 'x')).Status,
        200);
    EXPECT_EQ(
        Fetch(server.BoundPort(), "POST", "/b", std::string(THttpLimits::MaxKeptBody + 1, 'x'))
            .Status,
        200);
    std::lock_guard guard(lock);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(THttpLimits::MaxKeptBody, false));
    EXPECT_EQ(seen[1], std::make_pair(std::size_t{0}, true));
}

/// A server whose "/later" answers are promised and kept by the test; everything else answers
/// at once, so that a parked connection is seen not to hold up the others.
class HttpLater : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FServer.SetPort(0);
        FServer.Start();
        FPort = FServer.BoundPort();
    }
    /// Waits until the server has handed over `count` promises.
    std::vector<THttpLater> WaitForPromises(std::size_t count)
    {
        std::unique_lock lock(FLock);
        FArrived.wait_for(lock, HangGuard, [&] { return FPromises.size() >= count; });
        return std::exchange(FPromises, {});
    }

    std::mutex FLock;
    std::condition_variable FArrived;
    std::vector<THttpLater> FPromises;
    std::map<std::string, int> FPasses; ///< the passes of each "/again" body through the handler
    THttpServer FServer{[this](const THttpRequest &q, THttpResponse &r) {
        if (q.Path == "/later") {
            r.MainThreadLater = [this](THttpLater later) {
                std::lock_guard lock(FLock);
                FPromises.push_back(std::move(later));
                FArrived.notify_all();
            };
        } else if (q.Path == "/again") {
            // The first pass parks the request for the test; the next one answers.
            std::lock_guard lock(FLock);
            if (++FPasses[q.Body] == 1)
                r.PoolThreadLater = [this](THttpLater later) {
                    std::lock_guard lock(FLock);
                    FPromises.push_back(std::move(later));
                    FArrived.notify_all();
                };
            else
                r.Body = "pass " + std::to_string(FPasses[q.Body]) + ": " + q.Body;
        } else if (q.Path == "/dropped") {
            r.MainThreadLater = [](THttpLater) {};
        } else if (q.Path == "/at-once") {
            r.MainThreadLater = [](THttpLater later) {
                later.Complete(THttpResponse{201, "text/plain", "now", {}, {{"X-A", "1"}}});
            };
        } else if (q.Path == "/throws") {
            r.MainThreadLater = [](THttpLater) { throw std::runtime_error("cannot wait"); };
        } else {
            r.Body = "plain";
        }
    }};
    int FPort = 0;
};

TEST_F(HttpLater, TheAnswerGoesOutWhenCompletedAndTheServerServesOthersMeanwhile)
{
    TClientSocket waiting(FPort);
    waiting.Send(RequestText("GET", "/later"));
    std::vector<THttpLater> promises = WaitForPromises(1);
    ASSERT_EQ(promises.size(), 1u);
    EXPECT_FALSE(promises[0].Done());
    // Another request is answered meanwhile, and the waiting one still has nothing.
    EXPECT_EQ(Fetch(FPort, "GET", "/other").Body, "plain");
    EXPECT_FALSE(waiting.ReadableWithin(0ms));

    // From another thread, twice: the first answer counts.
    std::thread([&] {
        promises[0].Complete(THttpResponse{
            200, "application/json", "{\"v\":2}", {}, {{"Cache-Control", "no-store"}}});
        promises[0].Complete(THttpResponse{500, "text/plain", "second", {}, {}});
    }).join();
    EXPECT_TRUE(promises[0].Done());
    const THttpReply reply = ParseReply(waiting.ReadAll(5s));
    EXPECT_EQ(reply.Status, 200);
    EXPECT_EQ(reply.Header("Content-Type"), "application/json");
    EXPECT_EQ(reply.Header("Cache-Control"), "no-store");
    EXPECT_EQ(reply.Body, "{\"v\":2}");
}

TEST_F(HttpLater, APromiseMaySendTheRequestThroughTheHandlerAgainWithItsBody)
{
    TClientSocket waiting(FPort);
    waiting.Send(RequestText("POST", "/again", "the body"));
    std::vector<THttpLater> promises = WaitForPromises(1);
    ASSERT_EQ(promises.size(), 1u);
    std::thread([&] { promises[0].HandleAgain(); }).join();
    const THttpReply reply = ParseReply(waiting.ReadAll(HangGuard));
    EXPECT_EQ(reply.Status, 200);
    EXPECT_EQ(reply.Body, "pass 2: the body");

    // Parked again, and then the server stops: 503.
    TClientSocket stopped(FPort);
    stopped.Send(RequestText("POST", "/again", "another body"));
    const std::vector<THttpLater> parked = WaitForPromises(1);
    ASSERT_EQ(parked.size(), 1u);
    FServer.Stop();
    EXPECT_EQ(ParseReply(stopped.ReadAll(HangGuard)).Status, 503);
}

TEST_F(HttpLater, AnAnswerGivenAtOnceADroppedPromiseAndAThrowingRoutine)
{
    const struct {
        const char *Path;
        int Status;
        const char *Body;
    } cases[] = {
        {"/at-once", 201, "now"},
        {"/dropped", 500, "Internal Server Error: the answer was dropped"},
        {"/throws", 500, "cannot wait"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Path);
        const THttpReply reply = Fetch(FPort, "GET", c.Path);
        EXPECT_EQ(reply.Status, c.Status);
        EXPECT_EQ(reply.Body, c.Body);
    }
    EXPECT_EQ(Fetch(FPort, "GET", "/at-once").Header("X-A"), "1");
}

TEST_F(HttpLater, AStopAnswersEveryOpenPromise503AndLaterCompletesDoNothing)
{
    std::vector<TClientSocket> clients;
    for (int i = 0; i < 3; ++i) {
        clients.emplace_back(FPort);
        clients.back().Send(RequestText("GET", "/later"));
    }
    std::vector<THttpLater> promises;
    while (promises.size() < 3) {
        auto more = WaitForPromises(1);
        ASSERT_FALSE(more.empty());
        promises.insert(promises.end(), more.begin(), more.end());
    }
    FServer.Stop();
    for (auto &promise : promises) {
        EXPECT_TRUE(promise.Done());
        promise.Complete(THttpResponse{200, "text/plain", "too late", {}, {}});
    }
    for (auto &client : clients) {
        const THttpReply reply = ParseReply(client.ReadAll(5s));
        EXPECT_EQ(reply.Status, 503);
    }
}

/// Bytes the heap has handed out and not yet taken back (not the resident size, which freed
/// memory keeps up).
long HeapInUse()
{
    return static_cast<long>(::mallinfo2().uordblks);
}

TEST(HttpServerMemory, ClientsSlowToReadOnePageShareOneCopyOfIt)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' allocators do not report the heap through mallinfo2";
#endif
    // Larger than what the kernel buffers for a socket, so that unread answers stay with us.
    constexpr std::size_t PageSize = 16 * 1024 * 1024;
    constexpr int Clients = 12;
    std::atomic<int> built{0};
    THttpServer server([&](const THttpRequest &, THttpResponse &r) {
        std::string page(PageSize, 'p');
        for (std::size_t i = 0; i < page.size(); i += 4096)
            page[i] = static_cast<char>('a' + (i / 4096) % 26);
        r.Body = std::move(page);
        ++built;
    });
    server.SetPort(0);
    server.Start();
    // A first reader that reads everything: the pool and the server's own buffers are warm.
    ASSERT_EQ(Fetch(server.BoundPort(), "GET", "/page").Body.size(), PageSize);
    const long before = HeapInUse();

    std::vector<TClientSocket> slow;
    for (int i = 0; i < Clients; ++i) {
        slow.emplace_back(server.BoundPort());
        slow.back().Send(RequestText("GET", "/page"));
    }
    // Each client sees its answer start and then reads no further.
    for (auto &client : slow)
        ASSERT_TRUE(client.ReadableWithin(20s));
    EXPECT_EQ(built, Clients + 1);
    const long grown = HeapInUse() - before;
    // One copy each would be 12 pages; shared, it is about one.
    EXPECT_LT(grown, static_cast<long>(3 * PageSize)) << "grew by " << grown << " bytes";
}

} // namespace
