// The HTTP server on all local IPv4 addresses or one of them: one event loop (epoll) holds the
// connections whose first request has not arrived yet, and libmicrohttpd serves the others from a
// small pool of threads. It hands method and decoded path to one handler, and parks a request whose
// answer waits for the main thread without holding a thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class TMainThreadInvoker;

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
    /// The client's address ("192.0.2.7"); empty when unknown.
    std::string PeerAddress;
    /// The body, kept whole up to THttpLimits::MaxKeptBody bytes; a longer one is dropped and
    /// BodyTooLarge set.
    std::string Body;
    bool BodyTooLarge = false;

    /// The value of the first header of this name (in any letter case); nullptr when none.
    [[nodiscard]] const std::string *Header(std::string_view name) const;
    /// The value of the first query argument of this name (exact); nullptr when none.
    [[nodiscard]] const std::string *Argument(std::string_view name) const;
};

struct THttpResponse;

/// The promise of an answer that a main-thread routine gives later (THttpResponse::
/// MainThreadLater). Copies share one answer; the first Complete, from any thread, sends it and
/// later ones do nothing. When the last copy goes without a Complete, the client gets 500; when
/// the server stops first, 503.
class THttpLater
{
public:
    struct TShared;
    explicit THttpLater(std::shared_ptr<TShared> shared);
    /// Sends `response` (its routines are ignored). Never throws.
    void Complete(THttpResponse response) const;
    /// True once the answer is decided: completed, abandoned or cancelled by a stop.
    [[nodiscard]] bool Done() const;

private:
    struct TOwner;
    std::shared_ptr<TOwner> FOwner;
};

/// What the handler answers. Content-Length is always the body's length; for HEAD the body is
/// not sent.
struct THttpResponse {
    int Status = 200;
    std::string ContentType;
    std::string Body;
    /// When set, run on the main thread (through the server's invoker) before the answer goes
    /// out; the answer is sent only after it has returned. The connection holds no thread
    /// meanwhile. An exception from it is answered 500 with its message instead; a stop that
    /// comes before it has run answers 503. Without an invoker it runs on the pool thread.
    std::function<void()> MainThreadRoutine;
    /// Instead of MainThreadRoutine: run on the main thread the same way, but the answer goes out
    /// only when the THttpLater it gets is completed (on any thread, at any later time), and this
    /// response's status, type and body are not used. For answers that wait on an event: a
    /// change of state, the end of a load. The connection holds no thread meanwhile.
    std::function<void(THttpLater)> MainThreadLater;
    /// Further response headers (Content-Type and Content-Length come from the fields above).
    THttpFields Headers;
};

/// Runs on one of the server's pool threads, several at a time; keep it short, as it holds up
/// the other connections of its thread. An exception that leaves it is answered with status 500
/// and the exception's message as a plain-text body.
using THttpHandler = std::function<void(const THttpRequest &, THttpResponse &)>;

/// The server's limits, all in one place.
struct THttpLimits {
    /// Threads that serve the connections, each watching many. A connection costs memory and a
    /// descriptor, never a thread of its own.
    static constexpr unsigned PoolThreads = 4;
    /// Connections open at once. Further ones wait in the listen backlog until one closes.
    static constexpr unsigned DefaultMaxConnections = 4096;
    /// Connections open at once from one client address; further ones are closed at once.
    static constexpr unsigned DefaultMaxPerAddress = 16;
    /// The request head (request line and headers) must have arrived this long after the
    /// connection opened or its previous answer went out, or the connection is closed: a client
    /// that trickles its head cannot hold a connection for long.
    static constexpr unsigned DefaultHeadTimeoutSeconds = 10;
    /// A connection on which nothing moves for this long (a stalled body, an answer not read) is
    /// closed.
    static constexpr unsigned DefaultIdleTimeoutSeconds = 30;
    /// How long a stop waits for the pool threads before it gives up.
    static constexpr std::chrono::seconds StopTimeout{5};
    /// A request body is read and dropped up to this size; past it the answer goes out at once
    /// and the connection is closed.
    static constexpr std::size_t MaxDiscardedBody = 1024 * 1024;
    /// A request body up to this size reaches the handler (THttpRequest::Body).
    static constexpr std::size_t MaxKeptBody = 64 * 1024;
    /// Pending connections the kernel keeps while every slot is taken.
    static constexpr int ListenBacklog = 512;

    unsigned MaxConnections = DefaultMaxConnections;
    unsigned MaxPerAddress = DefaultMaxPerAddress;
    unsigned HeadTimeoutSeconds = DefaultHeadTimeoutSeconds;
    unsigned IdleTimeoutSeconds = DefaultIdleTimeoutSeconds;
};

class THttpServer
{
public:
    /// Inactive until Start. `limits` may be lowered by tests; the program keeps the defaults.
    explicit THttpServer(THttpHandler handler, THttpLimits limits = {});
    /// Stops the server if it is active; never throws.
    ~THttpServer();
    THttpServer(const THttpServer &) = delete;
    THttpServer &operator=(const THttpServer &) = delete;

    /// The hand-over that runs the answers' MainThreadRoutine on the main thread. It must outlive
    /// the server's activity; nullptr (the default) runs them on the pool thread.
    void SetInvoker(TMainThreadInvoker *invoker) { FInvoker = invoker; }

    /// The port that the next Start listens on (0: any free port). Takes no effect while active.
    void SetPort(int port) { FPort = port; }
    [[nodiscard]] int Port() const { return FPort; }

    /// The one IPv4 address ("127.0.0.1") that the next Start listens on; empty (the default):
    /// every local IPv4 address. Takes no effect while active.
    void SetListenAddress(std::string address) { FListenAddress = std::move(address); }
    [[nodiscard]] const std::string &ListenAddress() const { return FListenAddress; }

    /// Listens on ListenAddress() (all local IPv4 addresses when empty) on Port(); nothing when
    /// already active. Throws std::runtime_error("Could not bind socket. Address and port are
    /// already in use.") when the port is taken, "Could not bind socket. The listen address
    /// \"<text>\" is no IPv4 address." and "Could not bind socket. The listen address <address> is
    /// not an address of this machine." for a listen address that cannot be used, and "Could not
    /// bind socket. <reason>" for any other failure.
    void Start();
    /// Closes the listening socket, runs the routines already queued on the invoker (their
    /// answers go out if the connection lives long enough), answers 503 to every request handed
    /// over after that, closes every connection and waits for the pool threads to end. The
    /// invoker refuses routines until the next Start. Throws
    /// std::runtime_error("Terminate Thread Timeout") when the threads have not ended within
    /// StopTimeout (a handler that does not return); the server then still counts as active, and
    /// the next Stop waits again. Call it on the invoker's (main) thread, never from inside a
    /// routine.
    void Stop();
    /// True from a successful Start until a Stop has finished.
    [[nodiscard]] bool Active() const { return FRunning != nullptr; }
    /// Connections open now: waiting for their first request head, or served. 0 when inactive.
    [[nodiscard]] std::size_t OpenConnections() const;
    /// The port actually listened on while active (useful after SetPort(0)); 0 when inactive.
    [[nodiscard]] int BoundPort() const;

    /// Called by the libmicrohttpd callbacks only.
    struct TCallbacks;
    /// One activity of the server: its socket, the libmicrohttpd daemon and their threads.
    struct TRunning;
    /// One request's progress between the calls libmicrohttpd makes for it.
    struct TRequestState;

private:
    THttpHandler FHandler;
    THttpLimits FLimits;
    TMainThreadInvoker *FInvoker = nullptr;
    int FPort = 80;
    std::string FListenAddress;
    std::unique_ptr<TRunning> FRunning;
    bool FInStop = false;
};
