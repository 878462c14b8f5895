// The HTTP server: libmicrohttpd with one worker thread per connection, on all local IPv4
// addresses, one request per connection. It hands method and decoded path to one handler.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

class TMainThreadInvoker;

/// What the handler gets: only "GET", "POST" and "HEAD" requests reach it.
struct THttpRequest {
    std::string Method;
    /// Query (from the first "?") removed, percent-escapes decoded; a malformed escape, and "%00",
    /// stay as they are.
    std::string Path;
};

/// What the handler answers. Content-Length is always the body's length; for HEAD the body is
/// not sent.
struct THttpResponse {
    int Status = 200;
    std::string ContentType;
    std::string Body;
};

/// Runs on a connection's worker thread, several at a time. An exception that leaves it is
/// answered with status 500 and the exception's message as a plain-text body.
using THttpHandler = std::function<void(const THttpRequest &, THttpResponse &)>;

/// The server's limits, all in one place.
struct THttpLimits {
    /// Connections served at once. Further ones wait in the listen backlog until a slot frees,
    /// so a burst is served in turn and a flood cannot take more threads than this.
    static constexpr unsigned DefaultMaxConnections = 64;
    /// A connection that sends nothing for this long is closed.
    static constexpr unsigned DefaultIdleTimeoutSeconds = 30;
    /// How long a stop waits for the worker threads before it gives up.
    static constexpr std::chrono::seconds StopTimeout{5};
    /// A request body is read and dropped up to this size; past it the answer goes out at once
    /// and the connection is closed.
    static constexpr std::size_t MaxDiscardedBody = 1024 * 1024;
    /// Pending connections the kernel keeps while every slot is taken.
    static constexpr int ListenBacklog = 512;

    unsigned MaxConnections = DefaultMaxConnections;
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

    /// The hand-over that workers wait on. While a stop waits for the worker threads, the
    /// calling (main) thread keeps running the routines queued there, so a worker that waits for
    /// the main thread cannot block the stop. It must outlive the server's activity; nullptr
    /// (the default) for a handler that never waits for the main thread.
    void SetInvoker(TMainThreadInvoker *invoker) { FInvoker = invoker; }

    /// The port that the next Start listens on (0: any free port). Takes no effect while active.
    void SetPort(int port) { FPort = port; }
    [[nodiscard]] int Port() const { return FPort; }

    /// Listens on all local IPv4 addresses on Port(); nothing when already active. Throws
    /// std::runtime_error("Could not bind socket. Address and port are already in use.") when the
    /// port is taken, and "Could not bind socket. <reason>" for any other failure.
    void Start();
    /// Closes the listening socket and every open connection and waits for their threads to end,
    /// running queued hand-overs meanwhile. Throws std::runtime_error("Terminate Thread Timeout")
    /// when the threads have not ended within StopTimeout; the server then still counts as
    /// active, hand-overs that are still queued are cancelled, and the next Stop waits again.
    /// Call it on the invoker's (main) thread, never from inside a hand-over routine.
    void Stop();
    /// True from a successful Start until a Stop has finished.
    [[nodiscard]] bool Active() const { return FRunning != nullptr; }
    /// The port actually listened on while active (useful after SetPort(0)); 0 when inactive.
    [[nodiscard]] int BoundPort() const;

    /// Called by the libmicrohttpd callbacks only.
    struct TCallbacks;
    /// One activity of the server: its socket, the libmicrohttpd daemon and their threads.
    struct TRunning;

private:
    THttpHandler FHandler;
    THttpLimits FLimits;
    TMainThreadInvoker *FInvoker = nullptr;
    int FPort = 80;
    std::unique_ptr<TRunning> FRunning;
    bool FInStop = false;
};
