// The program's own idle limit: a client that stops half-way through its request body holds its
// connection for 30 seconds, then the server closes it (a half head meets the shorter head
// deadline instead). Its own executable, as it takes that long.
#include "HttpClient.h"
#include "web/u_HttpServer.h"

#include <gtest/gtest.h>

TEST(HttpIdleTimeout, AHalfRequestIsClosedAfterThirtySeconds)
{
    THttpServer server([](const THttpRequest &, THttpResponse &r) { r.Body = "page"; });
    server.SetPort(0);
    server.Start();
    TClientSocket half(server.BoundPort());
    half.Send("POST /never-ends HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nabc");

    // Still open well before the limit...
    EXPECT_FALSE(half.ReadableWithin(20s));
    // ...and closed, unanswered, once it has passed.
    bool closed = false;
    EXPECT_EQ(half.ReadAll(25s, &closed), "");
    EXPECT_TRUE(closed);
    EXPECT_EQ(Fetch(server.BoundPort(), "GET", "/").Body, "page");
}
