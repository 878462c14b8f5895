// A request as the handler gets it and the answer it gives, with the handler's signature.
#pragma once

#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class THttpLater;

using THttpFields = std::vector<std::pair<std::string, std::string>>;

/// What the handler gets: only "GET", "POST" and "HEAD" requests reach it.
struct THttpRequest {
    std::string Method;
    /// Query (from the first "?") removed, percent-escapes decoded; a malformed escape, and "%00",
    /// stay as they are.
    std::string Path;
    /// The request headers in the order they came, names as the client wrote them.
    THttpFields Headers;
    /// The query's arguments in order, decoded as Path is.
    THttpFields Arguments;
    /// The client's address ("192.0.2.7", also for IPv4 over IPv6; "2001:db8::7"); empty when
    /// unknown.
    std::string PeerAddress;
    /// The body, kept whole up to THttpLimits::MaxKeptBody bytes; a longer one is dropped and
    /// BodyTooLarge set.
    std::string Body;
    bool BodyTooLarge = false;
    /// Requested once the server is stopping (see THttpServer::Stop): a handler that works long,
    /// such as a listing of a big folder, checks it and gives up, so that the stop need not wait.
    std::stop_token Stop;

    /// The value of the first header of this name (in any letter case); nullptr when none.
    [[nodiscard]] const std::string *Header(std::string_view name) const;
    /// The value of the first query argument of this name (exact); nullptr when none.
    [[nodiscard]] const std::string *Argument(std::string_view name) const;
};

/// What the handler answers. Content-Length is always the body's length; for HEAD the body is
/// not sent.
struct THttpResponse {
    int Status = 200;
    std::string ContentType;
    std::string Body;
    /// When set, run on the main thread (through the server's invoker; without one, on the pool
    /// thread), and the answer goes out only when the THttpLater it gets is completed (on any
    /// thread, at any later time); this response's status, type, body and headers are not used.
    /// For answers that wait on the main thread or on an event: a player command, a change of
    /// state, the end of a load. The connection holds no thread meanwhile. An exception from it
    /// is answered 500 with its message; a stop that comes before it has run answers 503.
    std::function<void(THttpLater)> MainThreadLater;
    /// Further response headers (Content-Type and Content-Length come from the fields above).
    THttpFields Headers;
    /// When set, the body is made while it is sent: Body goes first, then each call's part, until
    /// a call gives an empty one. Called on the pool thread that sends, one call at a time; it
    /// must not throw. There is no Content-Length then: HTTP/1.1 gets the body chunked, HTTP/1.0
    /// the end of the connection. So a large page never sits whole in memory.
    std::function<std::string()> BodyParts{};
    /// When set (and MainThreadLater is not), run at once on the pool thread, once the connection
    /// is parked, and the answer goes out when the THttpLater it gets is completed, as with
    /// MainThreadLater. For answers that other work decides: the routine only hands the promise
    /// on (a password check on its own threads), so it returns at once. A stop that comes before
    /// it has run answers 503.
    std::function<void(THttpLater)> PoolThreadLater{};

    /// Sets MainThreadLater to run `routine` and then complete with this response as it is now
    /// (status, type, body, headers): the answer of a routine that is done when it returns.
    void AnswerAfter(std::function<void()> routine);
};

/// A plain-text answer ("text/plain; charset=utf-8").
[[nodiscard]] THttpResponse PlainAnswer(int status, std::string text);

/// Runs on one of the server's pool threads, several at a time; keep it short, as it holds up
/// the other connections of its thread. An exception that leaves it is answered with status 500
/// and the exception's message as a plain-text body.
using THttpHandler = std::function<void(const THttpRequest &, THttpResponse &)>;
