// The server's connections over real sockets on 127.0.0.1: kept open when the client asks, closed
// at once over the per-address limit, closed when the request head comes too slowly, and closed
// after one clear answer when the body's length is malformed.
#include "HttpClient.h"
#include "web/u_HttpServer.h"

#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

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
            },
            limits);
        FServer->SetPort(0);
        FServer->Start();
        FPort = FServer->BoundPort();
    }
    void SetUp() override { StartWith({}); }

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

    std::atomic<int> FHandled{0};
    std::unique_ptr<THttpServer> FServer;
    int FPort = 0;
};

std::string KeepAliveRequest(const std::string &path)
{
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n";
}

TEST_F(HttpConnections, AConnectionIsKeptOpenWhenTheClientAsks)
{
    // The frameset and its two frames, as a browser loads them, on one connection.
    TClientSocket socket(FPort);
    for (const char *path : {"/", "/cmd/", "/dir/"}) {
        SCOPED_TRACE(path);
        socket.Send(KeepAliveRequest(path));
        const THttpReply reply = ParseReply(socket.ReadReply(10s));
        EXPECT_EQ(reply.Status, 200);
        EXPECT_EQ(reply.Body, std::string("GET|") + path);
        EXPECT_NE(reply.Header("Connection"), "close");
    }
    // Asked otherwise, the answer closes it.
    socket.Send(RequestText("GET", "/last"));
    bool closed = false;
    const THttpReply last = ParseReply(socket.ReadAll(10s, &closed));
    EXPECT_EQ(last.Body, "GET|/last");
    EXPECT_EQ(last.Header("Connection"), "close");
    EXPECT_TRUE(closed);
    EXPECT_EQ(FHandled, 4);
}

TEST_F(HttpConnections, AMalformedLengthGetsOneAnswerAndTheConnectionCloses)
{
    const std::string head = "POST /cmd/play HTTP/1.1\r\nHost: x\r\n";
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

TEST_F(HttpConnections, OverThePerAddressLimitAConnectionIsClosedAtOnce)
{
    // Sixteen connections of one address, each half-way through its request.
    std::vector<TClientSocket> held;
    for (unsigned i = 0; i < THttpLimits::DefaultMaxPerAddress; ++i) {
        held.emplace_back(FPort, "127.0.0.3");
        held.back().Send("GET /held HTTP/1.1\r\n");
    }
    // The seventeenth sends a whole request and is closed unanswered; the handler never sees it.
    TClientSocket refused(FPort, "127.0.0.3");
    refused.Send(RequestText("GET", "/refused"));
    bool closed = false;
    EXPECT_EQ(refused.ReadAll(HangGuard, &closed), "");
    EXPECT_TRUE(closed);
    // Another address is served meanwhile.
    const THttpReply other = FetchFrom("127.0.0.2", "/other");
    EXPECT_EQ(other.Status, 200);
    EXPECT_EQ(other.Body, "GET|/other");

    // One of the sixteen finishes: its address may connect again.
    held.front().Send("Host: x\r\n\r\n");
    EXPECT_EQ(ParseReply(held.front().ReadAll(HangGuard)).Body, "GET|/held");
    held.front().Close();
    THttpReply again;
    for (const auto deadline = Clock::now() + HangGuard;
         again.Status != 200 && Clock::now() < deadline;)
        again = FetchFrom("127.0.0.3", "/again"); // the server learns of the close on its own
    EXPECT_EQ(again.Body, "GET|/again");
    EXPECT_EQ(FHandled, 3);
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

} // namespace
