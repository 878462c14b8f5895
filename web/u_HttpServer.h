// The HTTP server: libmicrohttpd behind the accept gate, every request through one handler.
#pragma once

#include "web/u_HttpLater.h"
#include "web/u_HttpMessages.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>

class TMainThreadInvoker;

/// The server's limits, all in one place.
struct THttpLimits {
    /// Threads that serve the connections, each watching many. A connection costs memory and a
    /// descriptor, never a thread of its own.
    static constexpr unsigned PoolThreads = 4;
    /// Connections open at once. Further ones wait in the listen backlog until one closes.
    static constexpr unsigned DefaultMaxConnections = 4096;
    /// Connections open at once from one client address (everyone behind one proxy or NAT). A
    /// further one takes the place of the address's connection idle the longest; while each has
    /// a request in progress it is answered 503 with Retry-After.
    static constexpr unsigned DefaultMaxPerAddress = 16;
    /// The request head (request line and headers) must have arrived this long after the
    /// connection opened or its previous answer went out, or the connection is closed: a client
    /// that trickles its head cannot hold a connection for long.
    static constexpr unsigned DefaultHeadTimeoutSeconds = 10;
    /// A connection on which nothing moves for this long (a stalled body, an answer not read, a
    /// kept connection between requests) is closed. HTTP/1.1 connections are kept unless the
    /// client says "Connection: close"; HTTP/1.0 ones only when it asks for keep-alive.
    static constexpr unsigned DefaultIdleTimeoutSeconds = 30;
    /// How long a stop takes at most, from its start: the answers of parked requests (half of
    /// it at most), then the pool threads, which finish the handlers running (they see
    /// THttpRequest::Stop requested and give up within moments, so a stop takes far less). The
    /// bound is for a machine so busy that they cannot: a stop that gave up leaves the server
    /// running, so it is not cut short.
    static constexpr std::chrono::milliseconds DefaultStopTimeout{5000};
    /// A request body is read up to this size; a longer one, declared or sent, is answered 413
    /// before the handler sees the request, and the connection is closed.
    static constexpr std::size_t MaxBody = 1024 * 1024;
    /// A request body up to this size reaches the handler (THttpRequest::Body).
    static constexpr std::size_t MaxKeptBody = 64 * 1024;
    /// Pending connections the kernel keeps while every slot is taken.
    static constexpr int ListenBacklog = 512;

    unsigned MaxConnections = DefaultMaxConnections;
    unsigned MaxPerAddress = DefaultMaxPerAddress;
    unsigned HeadTimeoutSeconds = DefaultHeadTimeoutSeconds;
    unsigned IdleTimeoutSeconds = DefaultIdleTimeoutSeconds;
    std::chrono::milliseconds StopTimeout = DefaultStopTimeout;
};

class THttpServer
{
public:
    /// Inactive until Start. `limits` may be lowered by tests; the program keeps the defaults.
    explicit THttpServer(THttpHandler handler, THttpLimits limits = {});
    [[nodiscard]] const THttpLimits &Limits() const { return FLimits; }
    /// Stops the server if it is active; never throws, and waits no longer than a Stop. When a
    /// handler has not returned by then, the run is left to end on its own: its threads and what
    /// they use of the server stay until the handler returns, and free themselves then
    /// (AbandonedRuns counts such runs meanwhile). What the handler uses beyond the server is
    /// the owner's to keep.
    ~THttpServer();
    /// Runs of servers already gone whose threads have not ended yet: a program that ends
    /// while this is not 0 must not free what its handlers use.
    [[nodiscard]] static unsigned AbandonedRuns();
    THttpServer(const THttpServer &) = delete;
    THttpServer &operator=(const THttpServer &) = delete;

    /// The hand-over that runs the answers' MainThreadLater on the main thread. It must outlive
    /// the server's activity; nullptr (the default) runs them on the pool thread.
    void SetInvoker(TMainThreadInvoker *invoker) { FInvoker = invoker; }

    /// The port that the next Start listens on (0: any free port). Takes no effect while active.
    void SetPort(int port) { FPort = port; }
    [[nodiscard]] int Port() const { return FPort; }

    /// The one address ("127.0.0.1", "::1" or "[::1]") that the next Start listens on; empty (the
    /// default): every local address, IPv6 and IPv4. Takes no effect while active.
    void SetListenAddress(std::string address) { FListenAddress = std::move(address); }
    [[nodiscard]] const std::string &ListenAddress() const { return FListenAddress; }

    /// Listens on ListenAddress() on Port() as TAcceptGate does: an empty address is every local
    /// one, on IPv6 and IPv4 where the machine has IPv6; an IPv4 address is IPv4 alone, an IPv6
    /// one IPv6 alone. Nothing when already active. Throws std::runtime_error("Could not bind
    /// socket. Address and port are already in use.") when the port is taken, "Could not bind
    /// socket. The listen address \"<text>\" is no IP address." and "Could not bind socket. The
    /// listen address <address> is not an address of this machine." for a listen address that
    /// cannot be used, "Could not bind socket. Port <port> needs administrator rights on Linux;
    /// ports from 1024 up, e.g. 8080, work for everyone." for a port the user may not bind, and
    /// "Could not bind socket. <reason>" for any other failure.
    void Start();
    /// Requests every THttpRequest::Stop handed out (a handler at work sees it and returns
    /// early), closes the listening socket, runs the routines already queued on the invoker
    /// (their answers go out if the connection lives long enough), answers 503 to every request
    /// parked or handed over after that, closes every connection and waits for the pool threads
    /// to end. The invoker refuses routines until the next Start. Throws
    /// std::runtime_error("Terminate Thread Timeout") when the threads have not ended within
    /// Limits().StopTimeout of the stop's start (a handler that does not return); the server
    /// then still counts as active, and the next Stop waits again. Call it on the invoker's
    /// (main) thread, never from inside a routine.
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
