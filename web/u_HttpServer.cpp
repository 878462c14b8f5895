// The HTTP server over libmicrohttpd; see u_HttpServer.h for the contract.
#include "web/u_HttpServer.h"

#include "web/u_MainThreadInvoker.h"

#include <arpa/inet.h>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <microhttpd.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string_view>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace
{

constexpr const char *PortInUseMessage =
    "Could not bind socket. Address and port are already in use.";

/// One request's progress between the calls libmicrohttpd makes for it.
struct TRequestState {
    std::size_t Discarded = 0;
};

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/// Decodes %HH in place and returns the new length. Malformed escapes stay as they are, and so
/// does "%00": a NUL would silently cut the path short wherever it is used as a C string.
std::size_t DecodeInPlace(char *s)
{
    char *out = s;
    for (const char *in = s; *in != '\0';) {
        if (in[0] == '%' && in[1] != '\0' && in[2] != '\0') {
            const int hi = HexValue(in[1]);
            const int lo = HexValue(in[2]);
            if (hi >= 0 && lo >= 0 && (hi | lo) != 0) {
                *out++ = static_cast<char>(hi * 16 + lo);
                in += 3;
                continue;
            }
        }
        *out++ = *in++;
    }
    *out = '\0';
    return static_cast<std::size_t>(out - s);
}

void CloseSocket(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

/// Binds and listens on all local IPv4 addresses. Binding ourselves makes "port in use" certain
/// to be reported as such, which libmicrohttpd's own start does not promise.
int OpenListenSocket(int port, int backlog, int &boundPort)
{
    // Non-blocking: a client that gives up between poll and accept must not stall the accepting.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        throw std::runtime_error(std::string("Could not bind socket. ") + std::strerror(errno));
    // Lets a restart on the same port succeed while old connections linger in TIME_WAIT; Linux
    // still refuses a second listener on the port.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);

    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0 ||
        ::listen(fd, backlog) != 0) {
        const int error = errno;
        CloseSocket(fd);
        if (error == EADDRINUSE)
            throw std::runtime_error(PortInUseMessage);
        throw std::runtime_error(std::string("Could not bind socket. ") + std::strerror(error));
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    boundPort = ntohs(addr.sin_port);
    return fd;
}

bool AllowedMethod(std::string_view method)
{
    return method == "GET" || method == "POST" || method == "HEAD";
}

MHD_Result Send(MHD_Connection *connection, int status, const std::string &contentType,
                const std::string &body, bool methodNotAllowed = false)
{
    using TResponsePtr = std::unique_ptr<MHD_Response, decltype(&MHD_destroy_response)>;
    TResponsePtr response(MHD_create_response_from_buffer(
                              body.size(), const_cast<char *>(body.data()), MHD_RESPMEM_MUST_COPY),
                          &MHD_destroy_response);
    if (!response)
        return MHD_NO;
    if (!contentType.empty() &&
        MHD_add_response_header(response.get(), MHD_HTTP_HEADER_CONTENT_TYPE,
                                contentType.c_str()) != MHD_YES)
        return MHD_NO;
    // One request per connection.
    if (MHD_add_response_header(response.get(), MHD_HTTP_HEADER_CONNECTION, "close") != MHD_YES)
        return MHD_NO;
    if (methodNotAllowed && MHD_add_response_header(response.get(), MHD_HTTP_HEADER_ALLOW,
                                                    "GET, POST, HEAD") != MHD_YES)
        return MHD_NO;
    return MHD_queue_response(connection, static_cast<unsigned>(status), response.get());
}

} // namespace

/// libmicrohttpd refuses connections over its own limit by closing them unanswered. The server
/// accepts connections itself instead and hands them over only while a slot is free, so that
/// further ones wait in the listen backlog.
struct THttpServer::TRunning {
    explicit TRunning(unsigned maxConnections) : MaxConnections(maxConnections) {}
    ~TRunning()
    {
        CloseSocket(ListenFd);
        CloseSocket(WakeFd);
    }

    void AcceptLoop();
    /// Stops accepting and closes the listening socket; new clients are refused from then on.
    void CloseListener();

    const unsigned MaxConnections;
    int ListenFd = -1;
    int WakeFd = -1; ///< eventfd that ends the accept loop's wait
    int BoundPort = 0;
    MHD_Daemon *Daemon = nullptr;
    std::thread AcceptThread;

    std::mutex Lock;
    std::condition_variable SlotFreed;
    unsigned Pending = 0; ///< handed to libmicrohttpd, which has not taken them up yet
    unsigned Open = 0;    ///< taken up and not yet closed
    bool Closing = false;

    // The stop runs on its own thread so that the caller can keep serving hand-overs while it
    // waits for the workers.
    std::thread StopThread;
    std::condition_variable StopDone;
    bool StopFinished = false;
};

void THttpServer::TRunning::AcceptLoop()
{
    for (;;) {
        {
            std::unique_lock lock(Lock);
            const auto free = [this] { return Closing || Pending + Open < MaxConnections; };
            // libmicrohttpd takes up a handed-over connection within moments; one it dropped
            // unannounced (out of memory or threads) must not hold its slot for ever.
            while (!SlotFreed.wait_for(lock, std::chrono::seconds(1), free))
                Pending = 0;
            if (Closing)
                return;
        }
        // Accept first and wait only when nobody is queued: under load the backlog is seldom
        // empty, and each wait would cost a wake-up per connection.
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        const int fd = ::accept4(ListenFd, reinterpret_cast<sockaddr *>(&addr), &len,
                                 SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            pollfd fds[2] = {{ListenFd, POLLIN, 0}, {WakeFd, POLLIN, 0}};
            // Out of descriptors or memory: the client stays in the backlog; try again shortly.
            const bool starved =
                errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM;
            ::poll(starved ? &fds[1] : fds, starved ? 1 : 2, starved ? 100 : -1);
            if (fds[1].revents != 0)
                return;
            continue;
        }
        // libmicrohttpd takes the connection up on its own thread and reports it there; on
        // failure it closes the socket.
        {
            std::lock_guard lock(Lock);
            ++Pending;
        }
        if (MHD_add_connection(Daemon, fd, reinterpret_cast<const sockaddr *>(&addr), len) !=
            MHD_YES) {
            std::lock_guard lock(Lock);
            if (Pending > 0)
                --Pending;
        }
    }
}

void THttpServer::TRunning::CloseListener()
{
    {
        std::lock_guard lock(Lock);
        Closing = true;
    }
    SlotFreed.notify_all();
    const uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(WakeFd, &one, sizeof one);
    if (AcceptThread.joinable())
        AcceptThread.join();
    CloseSocket(ListenFd);
    ListenFd = -1;
}

struct THttpServer::TCallbacks {
    static MHD_Result OnRequest(void *cls, MHD_Connection *connection, const char *url,
                                const char *method, const char *, const char *,
                                size_t *uploadDataSize, void **requestCls)
    {
        // No exception may cross into libmicrohttpd: anything unexpected closes the connection.
        try {
            auto &server = *static_cast<THttpServer *>(cls);
            if (*requestCls == nullptr) {
                if (!AllowedMethod(method))
                    return Send(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "text/plain",
                                "Method Not Allowed", true);
                *requestCls = std::make_unique<TRequestState>().release();
                return MHD_YES;
            }
            auto &state = *static_cast<TRequestState *>(*requestCls);
            // GET and POST are answered alike: a body is read and dropped, so that the client
            // is not cut off while it still sends. A body past the limit is not waited for.
            if (*uploadDataSize != 0) {
                state.Discarded += *uploadDataSize;
                *uploadDataSize = 0;
                if (state.Discarded <= THttpLimits::MaxDiscardedBody)
                    return MHD_YES;
            }
            THttpRequest request{method, url};
            THttpResponse response;
            try {
                server.FHandler(request, response);
            } catch (const std::exception &e) {
                response = THttpResponse{500, "text/plain; charset=utf-8", e.what()};
            } catch (...) {
                response = THttpResponse{500, "text/plain; charset=utf-8", "Internal Server Error"};
            }
            return Send(connection, response.Status, response.ContentType, response.Body);
        } catch (...) {
            return MHD_NO;
        }
    }

    static void OnCompleted(void *, MHD_Connection *, void **requestCls, MHD_RequestTerminationCode)
    {
        std::unique_ptr<TRequestState> state(static_cast<TRequestState *>(*requestCls));
        *requestCls = nullptr;
    }

    /// Counts the open connections for the accept loop's gate.
    static void OnConnection(void *cls, MHD_Connection *, void **socketContext,
                             MHD_ConnectionNotificationCode code)
    {
        auto &running = *static_cast<TRunning *>(cls);
        std::lock_guard lock(running.Lock);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            if (running.Pending > 0)
                --running.Pending;
            ++running.Open;
            *socketContext = &running;
        } else if (*socketContext != nullptr) {
            --running.Open;
            *socketContext = nullptr;
            running.SlotFreed.notify_one();
        }
    }

    static size_t Unescape(void *, MHD_Connection *, char *s) { return DecodeInPlace(s); }

    /// The program writes no log.
    static void Log(void *, const char *, va_list) {}
};

THttpServer::THttpServer(THttpHandler handler, THttpLimits limits)
    : FHandler(std::move(handler)), FLimits(limits)
{
}

THttpServer::~THttpServer()
{
    if (!Active())
        return;
    try {
        Stop();
    } catch (...) {
        // A stop that timed out has released every wait on the main thread; the remaining
        // threads end on their own, and the daemon must not be freed before they have.
    }
    if (FRunning && FRunning->StopThread.joinable())
        FRunning->StopThread.join();
    FRunning.reset();
}

int THttpServer::BoundPort() const
{
    return FRunning ? FRunning->BoundPort : 0;
}

void THttpServer::Start()
{
    if (Active())
        return;
    auto running = std::make_unique<TRunning>(FLimits.MaxConnections);
    running->ListenFd = OpenListenSocket(FPort, THttpLimits::ListenBacklog, running->BoundPort);
    running->WakeFd = ::eventfd(0, EFD_CLOEXEC);
    if (running->WakeFd < 0)
        throw std::runtime_error("Could not start the HTTP server.");
    if (FInvoker)
        FInvoker->Resume();
    const unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD |
                           MHD_USE_NO_LISTEN_SOCKET | MHD_USE_POLL | MHD_USE_ITC |
                           MHD_USE_ERROR_LOG;
    // libmicrohttpd frees a slot a little after it reports the connection closed: its own limit
    // has room to spare, and the accept loop's gate is the real one.
    const unsigned libraryLimit = 2 * FLimits.MaxConnections + 16;
    running->Daemon = MHD_start_daemon(
        flags, 0, nullptr, nullptr, &TCallbacks::OnRequest, this, MHD_OPTION_EXTERNAL_LOGGER,
        &TCallbacks::Log, nullptr, MHD_OPTION_CONNECTION_LIMIT, libraryLimit,
        MHD_OPTION_CONNECTION_TIMEOUT, FLimits.IdleTimeoutSeconds, MHD_OPTION_UNESCAPE_CALLBACK,
        &TCallbacks::Unescape, nullptr, MHD_OPTION_NOTIFY_COMPLETED, &TCallbacks::OnCompleted,
        nullptr, MHD_OPTION_NOTIFY_CONNECTION, &TCallbacks::OnConnection, running.get(),
        MHD_OPTION_END);
    if (running->Daemon == nullptr)
        throw std::runtime_error("Could not start the HTTP server.");
    TRunning &r = *running;
    r.AcceptThread = std::thread([&r] { r.AcceptLoop(); });
    FRunning = std::move(running);
}

void THttpServer::Stop()
{
    if (!Active())
        return;
    if (FInStop)
        throw std::logic_error("THttpServer::Stop called while a stop is running");
    FInStop = true;
    struct TLeave {
        bool &Flag;
        ~TLeave() { Flag = false; }
    } leave{FInStop};

    TRunning &r = *FRunning;
    if (!r.StopThread.joinable()) {
        TMainThreadInvoker *invoker = FInvoker;
        r.StopThread = std::thread([&r, invoker] {
            r.CloseListener();
            MHD_stop_daemon(r.Daemon);
            {
                std::lock_guard lock(r.Lock);
                r.StopFinished = true;
            }
            r.StopDone.notify_all();
            if (invoker)
                invoker->Wake();
        });
    }

    const auto deadline = std::chrono::steady_clock::now() + THttpLimits::StopTimeout;
    bool done = false;
    if (FInvoker) {
        done = FInvoker->RunQueuedUntil(
            [&r] {
                std::lock_guard lock(r.Lock);
                return r.StopFinished;
            },
            deadline);
    } else {
        std::unique_lock lock(r.Lock);
        done = r.StopDone.wait_until(lock, deadline, [&r] { return r.StopFinished; });
    }
    if (!done) {
        // Release the workers still waiting for the main thread, so that the threads can end
        // by the next attempt.
        if (FInvoker)
            FInvoker->Cancel();
        throw std::runtime_error("Terminate Thread Timeout");
    }
    r.StopThread.join();
    FRunning.reset();
}
