// The server's connections over real sockets on 127.0.0.x: kept open unless the client says
// otherwise, made room for at the per-address limit, closed when the request head comes too
// slowly, closed after one clear answer when the body's length is malformed or too long, and
// served over IPv6.
#include "HttpClient.h"
#include "web/u_AcceptGate.h"
#include "web/u_HttpLater.h"
#include "web/u_HttpServer.h"

#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

constexpr std::size_t BigAnswer = 32 * 1024 * 1024;

class HttpConnections : public ::testing::Test
{
protected:
    void StartWith(THttpLimits limits)
    {
        FServer = std::make_unique<THttpServer>(
            [this](const THttpRequest &q, THttpResponse &r) {
                ++FHandled;
                r.ContentType = "text/plain";
                r.Body = q.Method + "|" + q.Path;
                // "/park" is answered only when the test says so: a request in progress.
                // "/big" is an answer larger than the sockets hold: it is still being sent
                // while its client reads none of it.
                if (q.Path == "/big")
                    r.Body.assign(BigAnswer, 'x');
                if (q.Path == "/park")
                    r.MainThreadLater = [this](THttpLater later) {
                        std::lock_guard lock(FParkLock);
                        FParked.push_back(std::move(later));
                        FParkedChanged.notify_all();
                    };
            },
            limits);
        FServer->SetPort(0);
        FServer->SetListenAddress(FListenAddress);
        FServer->Start();
        FPort = FServer->BoundPort();
    }
    void SetUp() override { StartWith({}); }
    void TearDown() override { FServer.reset(); }

    /// One request from the loopback address `from`, answered and closed.
    [[nodiscard]] THttpReply FetchFrom(const char *from, const std::string &path) const
    {
        TClientSocket socket(FPort, from);
        socket.Send(RequestText("GET", path));
        bool closed = false;
        THttpReply reply = ParseReply(socket.ReadAll(10s, &closed));
        reply.Closed = closed;
        return reply;
    }

    /// Waits until `count` requests are parked.
    void WaitForParked(std::size_t count)
    {
        std::unique_lock lock(FParkLock);
        ASSERT_TRUE(
            FParkedChanged.wait_for(lock, HangGuard, [&] { return FParked.size() >= count; }));
    }
    /// Answers every parked request with "parked".
    void AnswerParked()
    {
        std::lock_guard lock(FParkLock);
        for (const THttpLater &later : FParked)
            later.Complete(PlainAnswer(200, "parked"));
        FParked.clear();
    }

    std::atomic<int> FHandled{0};
    std::string FListenAddress;
    std::unique_ptr<THttpServer> FServer;
    int FPort = 0;
    std::mutex FParkLock;
    std::condition_variable FParkedChanged;
    std::vector<THttpLater> FParked;
};

std::string KeepAliveRequest(const std::string &path)
{
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n";
}

TEST_F(HttpConnections, AConnectionIsKeptOpenUnlessTheClientSaysOtherwise)
{
    const struct {
        const char *Version;
        const char *Connection; ///< the header line, or ""
        bool Kept;
    } cases[] = {
        {"HTTP/1.1", "", true},
        {"HTTP/1.1", "Connection: keep-alive\r\n", true},
        {"HTTP/1.1", "Connection: close\r\n", false},
        {"HTTP/1.1", "Connection: Keep-Alive, Close\r\n", false},
        {"HTTP/1.0", "", false},
        {"HTTP/1.0", "Connection: keep-alive\r\n", true},
    };
    int handled = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.Version) + " " + c.Connection);
        TClientSocket socket(FPort);
        socket.Send(std::string("GET /first ") + c.Version + "\r\nHost: 127.0.0.1\r\n" +
                    c.Connection + "\r\n");
        const THttpReply first = ParseReply(socket.ReadReply(HangGuard));
        EXPECT_EQ(first.Body, "GET|/first");
        ++handled;
        if (!c.Kept) {
            EXPECT_EQ(first.Header("Connection"), "close");
            bool closed = false;
            EXPECT_EQ(socket.ReadAll(HangGuard, &closed), "");
            EXPECT_TRUE(closed);
            continue;
        }
        EXPECT_NE(first.Header("Connection"), "close");
        // The frameset's two frames, as a browser loads them, on the same connection.
        for (const char *path : {"/cmd/", "/dir/"}) {
            socket.Send(std::string("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            const THttpReply next = ParseReply(socket.ReadReply(HangGuard));
            EXPECT_EQ(next.Body, std::string("GET|") + path);
            EXPECT_NE(next.Header("Connection"), "close");
            ++handled;
        }
    }
    EXPECT_EQ(FHandled, handled);
}

TEST_F(HttpConnections, AKeptConnectionIsClosedAtTheIdleLimit)
{
    // An idle limit lowered from 30 s, and a head deadline past the test's patience: only the
    // idle limit can end the kept connection before the test gives up.
    THttpLimits limits;
    limits.IdleTimeoutSeconds = 1;
    limits.HeadTimeoutSeconds = 600;
    StartWith(limits);
    TClientSocket kept(FPort);
    kept.Send("GET /kept HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(ParseReply(kept.ReadReply(HangGuard)).Body, "GET|/kept");
    bool closed = false;
    EXPECT_EQ(kept.ReadAll(HangGuard, &closed), "");
    EXPECT_TRUE(closed);
}

TEST_F(HttpConnections, AMalformedLengthGetsOneAnswerAndTheConnectionCloses)
{
    const std::string head = "POST /cmd/play HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
    const std::string cases[] = {
        head + "Content-Length: 99999999999999999999999\r\n\r\nabc",
        head + "Content-Length: 18446744073709551615\r\n\r\nabc",
        head + "Content-Length: -5\r\n\r\nabc",
        head + "Content-Length: 3\r\nContent-Length: 5\r\n\r\nabc",
        head + "Content-Length: 3\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd",
        head + "Content-Length: 3x\r\n\r\nabc",
    };
    for (const auto &raw : cases) {
        SCOPED_TRACE(raw);
        TClientSocket socket(FPort);
        socket.Send(raw);
        bool closed = false;
        const std::string answer = socket.ReadAll(10s, &closed);
        EXPECT_TRUE(closed);
        const THttpReply reply = ParseReply(answer);
        EXPECT_TRUE(reply.Status == 400 || reply.Status == 413) << answer;
        // One status line only: a second head block would be read as the start of the body.
        EXPECT_EQ(answer.find("HTTP/1.", 1), std::string::npos) << answer;
    }
    EXPECT_EQ(FHandled, 0);
    // Two equal lengths say one thing: the request is served.
    const THttpReply same =
        SendRaw(FPort, head + "Content-Length: 3\r\nContent-Length: 3\r\n\r\nabc");
    EXPECT_EQ(same.Status, 200);
    EXPECT_EQ(same.Body, "POST|/cmd/play");
}

TEST_F(HttpConnections, ALaterRequestWithAnEndlessOrConflictingLengthIsRefusedAndClosed)
{
    // The second request of a kept connection: a length that would have the server wait for a
    // body without end, or two lengths that disagree.
    const std::string head = "POST /cmd/play HTTP/1.1\r\nHost: x\r\n";
    const std::pair<std::string, int> cases[] = {
        {head + "Content-Length: 18446744073709551615\r\n\r\nabc", 413},
        {head + "Content-Length: 3\r\nContent-Length: 5\r\n\r\nabc", 400},
        {head + "Content-Length: 3\r\nContent-Length: 03\r\nContent-Length: 4\r\n\r\nabcd", 400},
    };
    for (const auto &[raw, status] : cases) {
        SCOPED_TRACE(raw);
        TClientSocket socket(FPort);
        socket.Send(KeepAliveRequest("/first"));
        EXPECT_EQ(ParseReply(socket.ReadReply(10s)).Status, 200);
        socket.Send(raw);
        bool closed = false;
        const std::string answer = socket.ReadAll(10s, &closed);
        EXPECT_TRUE(closed);
        EXPECT_EQ(ParseReply(answer).Status, status) << answer;
        EXPECT_EQ(answer.find("HTTP/1.", 1), std::string::npos) << answer;
    }
    EXPECT_EQ(FHandled, 3); // the three first requests only
}

TEST_F(HttpConnections, AFullAddressMakesRoomByEndingItsLongestIdleConnection)
{
    // Sixteen connections of one address (a proxy, a NAT), none with a request in progress.
    const struct {
        const char *Kind;
        std::string Sent; ///< what each has sent
        bool Answered;    ///< it had a whole request answered already
    } cases[] = {
        {"connected, nothing sent", "", false},
        {"a head on its way", "GET /held HTTP/1.1\r\n", false},
        {"kept between requests", "GET /kept HTTP/1.1\r\nHost: x\r\n\r\n", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Kind);
        StartWith({});
        std::vector<TClientSocket> idle;
        for (unsigned i = 0; i < THttpLimits::DefaultMaxPerAddress; ++i) {
            idle.emplace_back(FPort, "127.0.0.2");
            if (!c.Sent.empty())
                idle.back().Send(c.Sent);
            // Answered in turn, so that the first is the one idle the longest.
            if (c.Answered) {
                EXPECT_EQ(ParseReply(idle.back().ReadReply(HangGuard)).Body, "GET|/kept");
            }
        }
        // The seventeenth is served: one that was idle made room, unanswered.
        const THttpReply served = FetchFrom("127.0.0.2", "/new");
        EXPECT_EQ(served.Status, 200);
        EXPECT_EQ(served.Body, "GET|/new");
        std::size_t ended = idle.size();
        for (const auto giveUp = Clock::now() + HangGuard;
             ended == idle.size() && Clock::now() < giveUp;)
            for (std::size_t i = 0; i < idle.size() && ended == idle.size(); ++i)
                if (idle[i].ReadableWithin(10ms))
                    ended = i;
        ASSERT_LT(ended, idle.size()) << "no idle connection was ended";
        bool closed = false;
        EXPECT_EQ(idle[ended].ReadAll(HangGuard, &closed), "");
        EXPECT_TRUE(closed);
        // The gate accepts in order, so of the connections still in its hands the first is the
        // one idle the longest. A kept connection's idle time starts when the server has finished
        // its answer, which the client cannot see: any of those may be the longest idle.
        if (!c.Answered) {
            EXPECT_EQ(ended, 0u);
        }
        // The others are still served where they left off.
        const bool partial = !c.Sent.empty() && !c.Answered;
        for (std::size_t i = 0; i < idle.size(); ++i) {
            if (i == ended)
                continue;
            SCOPED_TRACE(i);
            EXPECT_FALSE(idle[i].ReadableWithin(0ms));
            idle[i].Send(partial ? "Host: x\r\nConnection: close\r\n\r\n"
                                 : RequestText("GET", "/second"));
            EXPECT_EQ(ParseReply(idle[i].ReadAll(HangGuard)).Status, 200);
        }
    }
}

TEST_F(HttpConnections, WithEveryConnectionOfAnAddressBusyANewOneGets503WithRetryAfter)
{
    std::vector<TClientSocket> busy;
    for (unsigned i = 0; i < THttpLimits::DefaultMaxPerAddress; ++i) {
        busy.emplace_back(FPort, "127.0.0.2");
        busy.back().Send(RequestText("GET", "/park"));
    }
    WaitForParked(THttpLimits::DefaultMaxPerAddress);

    const THttpReply refused = FetchFrom("127.0.0.2", "/refused");
    EXPECT_EQ(refused.Status, 503);
    EXPECT_FALSE(refused.Header("Retry-After").empty());
    EXPECT_NE(refused.Body.find("Try again"), std::string::npos) << refused.Body;
    EXPECT_EQ(refused.Header("Connection"), "close");
    EXPECT_TRUE(refused.Closed);
    // Another address is served meanwhile; the refused request never reached the handler.
    EXPECT_EQ(FetchFrom("127.0.0.3", "/other").Body, "GET|/other");
    EXPECT_EQ(FHandled, 17);

    // Once the parked requests are answered, the address is served again.
    AnswerParked();
    for (const TClientSocket &socket : busy)
        EXPECT_EQ(ParseReply(socket.ReadAll(HangGuard)).Body, "parked");
    THttpReply again;
    for (const auto deadline = Clock::now() + HangGuard;
         again.Status != 200 && Clock::now() < deadline;)
        again = FetchFrom("127.0.0.2", "/again"); // the server learns of the closes on its own
    EXPECT_EQ(again.Body, "GET|/again");
}

TEST_F(HttpConnections, AConnectionOverForItsClientMakesRoomAtAFullAddressOneInProgressDoesNot)
{
    // A client that reads its answer, closes and connects again at once is back before the
    // server has finished the old connection: that one is over for it and gives its place. A
    // request in progress keeps its place whether or not its client is still there, so that a
    // client cannot go beyond its address's limit by hanging up.
    const struct {
        const char *Kind;
        const char *Path;
        int Status; ///< the answer to the new connection
    } cases[] = {
        {"answer still being sent, client gone", "/big", 200},
        {"request parked, client gone", "/park", 503},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Kind);
        THttpLimits limits;
        limits.MaxPerAddress = 2;
        StartWith(limits);
        std::vector<TClientSocket> gone;
        for (unsigned i = 0; i < limits.MaxPerAddress; ++i) {
            gone.emplace_back(FPort, "127.0.0.2");
            gone.back().Send(RequestText("GET", c.Path));
        }
        if (c.Status == 503)
            WaitForParked(limits.MaxPerAddress);
        for (const TClientSocket &socket : gone) {
            // The answer has begun; it stays unread, so the server goes on sending it.
            if (c.Status == 200) {
                ASSERT_TRUE(socket.ReadableWithin(HangGuard));
            }
            socket.EndSending();
        }
        EXPECT_EQ(FetchFrom("127.0.0.2", "/new").Status, c.Status);
        AnswerParked();
    }
}

TEST_F(HttpConnections, ABodyOverTheLimitIs413AndNeverReachesTheHandler)
{
    const std::string body(2 * THttpLimits::MaxBody, 'b');
    std::string chunked;
    for (std::size_t at = 0; at < body.size(); at += 65536)
        chunked += "10000\r\n" + body.substr(at, 65536) + "\r\n";
    chunked += "0\r\n\r\n";
    const std::string head = "POST /cmd/mute HTTP/1.1\r\nHost: x\r\n";
    const struct {
        const char *Kind;
        bool Later; ///< sent as the second request of a kept connection
        std::string Request;
    } cases[] = {
        {"declared", false, RequestText("POST", "/cmd/mute", body)},
        {"declared, later", true, RequestText("POST", "/cmd/mute", body)},
        // A declared length is answered before its body: the head alone gets the answer.
        {"declared, head alone", false, head + "Content-Length: 2097152\r\n\r\n"},
        {"declared, later, head alone", true, head + "Content-Length: 2097152\r\n\r\n"},
        {"chunked", false, head + "Transfer-Encoding: chunked\r\n\r\n" + chunked},
        {"chunked, later", true, head + "Transfer-Encoding: chunked\r\n\r\n" + chunked},
    };
    int handled = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Kind);
        TClientSocket socket(FPort);
        if (c.Later) {
            socket.Send("GET /first HTTP/1.1\r\nHost: x\r\n\r\n");
            EXPECT_EQ(ParseReply(socket.ReadReply(HangGuard)).Body, "GET|/first");
            ++handled;
        }
        socket.Send(c.Request);
        bool closed = false;
        const THttpReply reply = ParseReply(socket.ReadAll(HangGuard, &closed));
        EXPECT_EQ(reply.Status, 413);
        EXPECT_TRUE(closed);
        // A request after it is handled; the one over the limit never was.
        EXPECT_EQ(Fetch(FPort, "GET", "/marker").Body, "GET|/marker");
        ++handled;
        EXPECT_EQ(FHandled, handled);
    }
}

TEST_F(HttpConnections, ARefusedClientThatGoesOnSendingIsReadToItsEndNotReset)
{
    // The refusal goes out while the body still comes; a reset would take the answer with it.
    const std::string body(2 * THttpLimits::MaxBody, 'b');
    const std::string raw = RequestText("POST", "/cmd/mute", body);
    const std::size_t early = raw.size() - body.size() + 1000;
    TClientSocket socket(FPort);
    socket.Send(raw.substr(0, early));
    EXPECT_EQ(ParseReply(socket.ReadReply(HangGuard)).Status, 413);
    EXPECT_TRUE(socket.Send(raw.substr(early)));
    socket.EndSending();
    EXPECT_EQ(socket.ReadToEnd(HangGuard), 0);
    EXPECT_EQ(Fetch(FPort, "GET", "/marker").Body, "GET|/marker");
    EXPECT_EQ(FHandled, 1);
}

TEST_F(HttpConnections, AHeadThatCannotBeARequestIs400AtOnce)
{
    // A head deadline and an idle limit past the test's patience: only the first bytes can have
    // the connection answered before the test gives up.
    THttpLimits limits;
    limits.HeadTimeoutSeconds = 600;
    limits.IdleTimeoutSeconds = 600;
    StartWith(limits);
    const std::string starts[] = {
        std::string("\0GET / HTTP/1.1\r\n", 17),
        "\x16\x03\x01\x02\x00\x01", // a TLS client hello
        "\x01",
        " GET / HTTP/1.1\r\n",
        "G(T / HTTP/1.1\r\n",
    };
    for (const auto &start : starts) {
        SCOPED_TRACE(::testing::PrintToString(start));
        TClientSocket socket(FPort);
        socket.Send(start);
        bool closed = false;
        const THttpReply reply = ParseReply(socket.ReadAll(HangGuard, &closed));
        EXPECT_EQ(reply.Status, 400);
        EXPECT_TRUE(closed);
    }
    EXPECT_EQ(FHandled, 0);
}

TEST_F(HttpConnections, AHeadThatComesTooSlowlyIsClosed)
{
    // A head limit lowered from the program's 10 s, and an idle limit past the test's patience:
    // only the head deadline can end these connections before the test gives up.
    THttpLimits limits;
    limits.HeadTimeoutSeconds = 1;
    limits.IdleTimeoutSeconds = 600;
    StartWith(limits);

    // A byte every 200 ms keeps the connection busy, until the server closes it unanswered.
    TClientSocket slow(FPort);
    slow.Send("GET /slow HTTP/1.1\r\nX-Slow: ");
    bool closed = false;
    std::string answer;
    for (const auto start = Clock::now(); !closed && Clock::now() - start < HangGuard;) {
        slow.Send("a");
        answer += slow.ReadAll(200ms, &closed);
    }
    EXPECT_TRUE(closed) << "a trickled head outlived its deadline";
    EXPECT_EQ(answer, "");

    // On a kept connection the deadline runs again from the last answer.
    TClientSocket kept(FPort);
    kept.Send(KeepAliveRequest("/first"));
    EXPECT_EQ(ParseReply(kept.ReadReply(HangGuard)).Body, "GET|/first");
    kept.Send("GET /second HTTP/1.1\r\n");
    EXPECT_EQ(kept.ReadAll(HangGuard, &closed), "");
    EXPECT_TRUE(closed);
    EXPECT_EQ(FHandled, 1);
}

/// True when this machine can bind a socket to ::1.
bool HasIpv6Loopback()
{
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_loopback;
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0;
    ::close(fd);
    return bound;
}

/// One request on `socket`, answered and closed.
THttpReply FetchOn(const TClientSocket &socket, const std::string &path)
{
    socket.Send(RequestText("GET", path));
    return ParseReply(socket.ReadAll(HangGuard));
}

TEST_F(HttpConnections, EveryAddressListensOnIpv6AndIpv4)
{
    if (!HasIpv6Loopback())
        GTEST_SKIP() << "this machine has no IPv6 loopback address";
    EXPECT_EQ(FetchOn(TClientSocket::To("::1", FPort), "/six").Body, "GET|/six");
    EXPECT_EQ(FetchOn(TClientSocket::To("127.0.0.1", FPort), "/four").Body, "GET|/four");
}

TEST_F(HttpConnections, AnIpv6ListenAddressTakesIpv6Alone)
{
    if (!HasIpv6Loopback())
        GTEST_SKIP() << "this machine has no IPv6 loopback address";
    // "::" too, which the program's empty address would open to IPv4 as well.
    for (const char *address : {"::1", "[::1]", "::"}) {
        SCOPED_TRACE(address);
        FListenAddress = address;
        StartWith({});
        EXPECT_EQ(FetchOn(TClientSocket::To("::1", FPort), "/six").Body, "GET|/six");
        EXPECT_THROW(TClientSocket::To("127.0.0.1", FPort), std::system_error);
    }
    // An IPv4 address takes IPv4 alone.
    FListenAddress = "127.0.0.1";
    StartWith({});
    EXPECT_EQ(FetchOn(TClientSocket::To("127.0.0.1", FPort), "/four").Body, "GET|/four");
    EXPECT_THROW(TClientSocket::To("::1", FPort), std::system_error);
}

TEST_F(HttpConnections, AnIpv4ClientCountsAsOneAddressOverIpv4AndIpv6)
{
    if (!HasIpv6Loopback())
        GTEST_SKIP() << "this machine has no IPv6 loopback address";
    // Sixteen requests in progress from 127.0.0.2, half of them through IPv6's mapped form.
    std::vector<TClientSocket> busy;
    for (unsigned i = 0; i < THttpLimits::DefaultMaxPerAddress; ++i) {
        busy.push_back(i % 2 == 0
                           ? TClientSocket::To("127.0.0.1", FPort, "127.0.0.2")
                           : TClientSocket::To("::ffff:127.0.0.1", FPort, "::ffff:127.0.0.2"));
        busy.back().Send(RequestText("GET", "/park"));
    }
    WaitForParked(THttpLimits::DefaultMaxPerAddress);
    for (const char *from : {"127.0.0.2", "::ffff:127.0.0.2"}) {
        SCOPED_TRACE(from);
        const std::string to = from[0] == ':' ? "::ffff:127.0.0.1" : "127.0.0.1";
        EXPECT_EQ(FetchOn(TClientSocket::To(to, FPort, from), "/refused").Status, 503);
    }
    EXPECT_EQ(FetchOn(TClientSocket::To("::1", FPort), "/other").Body, "GET|/other");
    AnswerParked();
}

TEST(ClientAddresses, AnIpv4AddressIsOneKeyWhetherPlainOrMapped)
{
    const auto v4 = [](const char *text) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        EXPECT_EQ(::inet_pton(AF_INET, text, &a.sin_addr), 1);
        return a;
    };
    const auto v6 = [](const char *text) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        EXPECT_EQ(::inet_pton(AF_INET6, text, &a.sin6_addr), 1);
        return a;
    };
    const sockaddr_in plain = v4("127.0.0.2");
    const sockaddr_in6 mapped = v6("::ffff:127.0.0.2");
    const sockaddr_in6 loopback = v6("::1");
    const sockaddr_in other = v4("127.0.0.3");
    const auto *p = reinterpret_cast<const sockaddr *>(&plain);
    const auto *m = reinterpret_cast<const sockaddr *>(&mapped);
    const auto *l = reinterpret_cast<const sockaddr *>(&loopback);
    const auto *o = reinterpret_cast<const sockaddr *>(&other);
    EXPECT_EQ(ClientKey(p), ClientKey(m));
    EXPECT_NE(ClientKey(p), ClientKey(o));
    EXPECT_NE(ClientKey(p), ClientKey(l));
    EXPECT_EQ(ClientText(p), "127.0.0.2");
    EXPECT_EQ(ClientText(m), "127.0.0.2");
    EXPECT_EQ(ClientText(l), "::1");
    EXPECT_EQ(ClientText(nullptr), "");
}

} // namespace
