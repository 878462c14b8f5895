// The HTTP server over libmicrohttpd; see u_HttpServer.h for the contract.
#include "web/u_HttpServer.h"

#include "web/u_MainThreadInvoker.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <microhttpd.h>
#include <netinet/in.h>
#include <stdexcept>
#include <string_view>
#include <sys/socket.h>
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
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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
    if (FStopThread.joinable())
        FStopThread.join();
}

void THttpServer::Start()
{
    if (Active())
        return;
    int boundPort = 0;
    const int fd = OpenListenSocket(FPort, THttpLimits::ListenBacklog, boundPort);
    if (FInvoker)
        FInvoker->Resume();
    const unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD |
                           MHD_USE_POLL | MHD_USE_ITC | MHD_USE_ERROR_LOG;
    FDaemon = MHD_start_daemon(
        flags, 0, nullptr, nullptr, &TCallbacks::OnRequest, this, MHD_OPTION_EXTERNAL_LOGGER,
        &TCallbacks::Log, nullptr, MHD_OPTION_LISTEN_SOCKET, fd, MHD_OPTION_CONNECTION_LIMIT,
        FLimits.MaxConnections, MHD_OPTION_CONNECTION_TIMEOUT, FLimits.IdleTimeoutSeconds,
        MHD_OPTION_UNESCAPE_CALLBACK, &TCallbacks::Unescape, nullptr, MHD_OPTION_NOTIFY_COMPLETED,
        &TCallbacks::OnCompleted, nullptr, MHD_OPTION_END);
    if (FDaemon == nullptr) {
        CloseSocket(fd);
        throw std::runtime_error("Could not start the HTTP server.");
    }
    FBoundPort = boundPort;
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

    if (!FStopThread.joinable()) {
        FStopFinished = false;
        TMainThreadInvoker *invoker = FInvoker;
        FStopThread = std::thread([this, invoker, daemon = FDaemon] {
            MHD_stop_daemon(daemon);
            {
                std::lock_guard lock(FStopLock);
                FStopFinished = true;
            }
            FStopDone.notify_all();
            if (invoker)
                invoker->Wake();
        });
    }

    const auto deadline = std::chrono::steady_clock::now() + THttpLimits::StopTimeout;
    const auto finished = [this] {
        std::lock_guard lock(FStopLock);
        return FStopFinished;
    };
    bool done = false;
    if (FInvoker) {
        done = FInvoker->RunQueuedUntil(finished, deadline);
    } else {
        std::unique_lock lock(FStopLock);
        done = FStopDone.wait_until(lock, deadline, [this] { return FStopFinished; });
    }
    if (!done) {
        // Release the workers still waiting for the main thread, so that the threads can end
        // by the next attempt.
        if (FInvoker)
            FInvoker->Cancel();
        throw std::runtime_error("Terminate Thread Timeout");
    }
    FStopThread.join();
    FDaemon = nullptr;
    FBoundPort = 0;
}
