// The HTTP server over libmicrohttpd; see u_HttpServer.h for the contract.
#include "web/u_HttpServer.h"

#include "web/u_AcceptGate.h"
#include "web/u_BodyPool.h"
#include "web/u_MainThreadInvoker.h"
#include "web/u_RequestHead.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <microhttpd.h>
#include <mutex>
#include <netinet/in.h>
#include <stdexcept>
#include <strings.h>
#include <sys/socket.h>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace
{

void FreeBody(void *body)
{
    const std::unique_ptr<TSharedBody> owned(static_cast<TSharedBody *>(body));
}

/// Queues the answer. The body is handed to libmicrohttpd, not copied: it is freed once sent.
/// The connection stays open for the next request when `keepAlive` (the client's version and
/// Connection header allow it, and the request was read whole); libmicrohttpd keeps it then, as
/// the answer is queued after the request's head call.
MHD_Result Send(MHD_Connection *connection, int status, const std::string &contentType,
                std::string body, bool keepAlive, bool methodNotAllowed = false,
                const THttpFields &headers = {})
{
    auto owned = std::make_unique<TSharedBody>(TBodyPool::Share(std::move(body)));
    using TResponsePtr = std::unique_ptr<MHD_Response, decltype(&MHD_destroy_response)>;
    TResponsePtr response(
        MHD_create_response_from_buffer_with_free_callback_cls(
            (*owned)->size(), const_cast<char *>((*owned)->data()), &FreeBody, owned.get()),
        &MHD_destroy_response);
    if (!response)
        return MHD_NO;
    owned.release(); // the response frees it
    if (!contentType.empty() &&
        MHD_add_response_header(response.get(), MHD_HTTP_HEADER_CONTENT_TYPE,
                                contentType.c_str()) != MHD_YES)
        return MHD_NO;
    if (!keepAlive &&
        MHD_add_response_header(response.get(), MHD_HTTP_HEADER_CONNECTION, "close") != MHD_YES)
        return MHD_NO;
    if (methodNotAllowed && MHD_add_response_header(response.get(), MHD_HTTP_HEADER_ALLOW,
                                                    "GET, POST, HEAD") != MHD_YES)
        return MHD_NO;
    for (const auto &[name, value] : headers)
        if (MHD_add_response_header(response.get(), name.c_str(), value.c_str()) != MHD_YES)
            return MHD_NO;
    return MHD_queue_response(connection, static_cast<unsigned>(status), response.get());
}

/// A body made while it is sent: the part being sent and the routine that makes the next.
struct TBodyStream {
    std::string Part;
    std::size_t Sent = 0;
    std::function<std::string()> Next;
};

ssize_t ReadStream(void *cls, uint64_t, char *buf, size_t max)
{
    auto &stream = *static_cast<TBodyStream *>(cls);
    try {
        while (stream.Sent == stream.Part.size()) {
            if (!stream.Next)
                return MHD_CONTENT_READER_END_OF_STREAM;
            stream.Part = stream.Next();
            stream.Sent = 0;
            if (stream.Part.empty()) {
                stream.Next = nullptr;
                return MHD_CONTENT_READER_END_OF_STREAM;
            }
        }
    } catch (...) {
        return MHD_CONTENT_READER_END_WITH_ERROR; // the client sees a cut answer, never a whole one
    }
    const std::size_t n = std::min(max, stream.Part.size() - stream.Sent);
    std::memcpy(buf, stream.Part.data() + stream.Sent, n);
    stream.Sent += n;
    if (stream.Sent == stream.Part.size()) {
        stream.Part = std::string(); // its memory goes before the next part is made
        stream.Sent = 0;
    }
    return static_cast<ssize_t>(n);
}

void FreeStream(void *cls)
{
    const std::unique_ptr<TBodyStream> owned(static_cast<TBodyStream *>(cls));
}

/// Queues an answer whose body is made while it is sent (THttpResponse::BodyParts).
MHD_Result SendStream(MHD_Connection *connection, THttpResponse response, bool keepAlive)
{
    auto owned = std::make_unique<TBodyStream>(
        TBodyStream{std::move(response.Body), 0, std::move(response.BodyParts)});
    using TResponsePtr = std::unique_ptr<MHD_Response, decltype(&MHD_destroy_response)>;
    TResponsePtr answer(MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 64 * 1024, &ReadStream,
                                                          owned.get(), &FreeStream),
                        &MHD_destroy_response);
    if (!answer)
        return MHD_NO;
    owned.release(); // the response frees it
    if (!response.ContentType.empty() &&
        MHD_add_response_header(answer.get(), MHD_HTTP_HEADER_CONTENT_TYPE,
                                response.ContentType.c_str()) != MHD_YES)
        return MHD_NO;
    if (!keepAlive &&
        MHD_add_response_header(answer.get(), MHD_HTTP_HEADER_CONNECTION, "close") != MHD_YES)
        return MHD_NO;
    for (const auto &[name, value] : response.Headers)
        if (MHD_add_response_header(answer.get(), name.c_str(), value.c_str()) != MHD_YES)
            return MHD_NO;
    return MHD_queue_response(connection, static_cast<unsigned>(response.Status), answer.get());
}

MHD_Result Send(MHD_Connection *connection, THttpResponse response, bool keepAlive)
{
    if (response.BodyParts)
        return SendStream(connection, std::move(response), keepAlive);
    return Send(connection, response.Status, response.ContentType, std::move(response.Body),
                keepAlive, false, response.Headers);
}

/// Gathers a request's Content-Length headers from libmicrohttpd's list.
MHD_Result CollectLength(void *cls, MHD_ValueKind, const char *key, const char *value)
{
    if (key != nullptr && ::strcasecmp(key, MHD_HTTP_HEADER_CONTENT_LENGTH) == 0)
        static_cast<TContentLengths *>(cls)->Add(value != nullptr ? value : "");
    return MHD_YES;
}

MHD_Result CollectField(void *cls, MHD_ValueKind, const char *key, const char *value)
{
    if (key != nullptr)
        static_cast<THttpFields *>(cls)->emplace_back(key, value != nullptr ? value : "");
    return MHD_YES;
}

/// The client address of `connection`; nullptr when it has none.
const sockaddr *ClientAddress(MHD_Connection *connection)
{
    const MHD_ConnectionInfo *client =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    return client != nullptr ? client->client_addr : nullptr;
}

/// Answers `verdict` on the connection's socket directly and has libmicrohttpd close it: nothing
/// of this connection is in flight while its handler runs.
MHD_Result RefuseDirectly(MHD_Connection *connection, const THeadVerdict &verdict)
{
    if (const MHD_ConnectionInfo *info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD))
        AnswerRefusedHead(info->connect_fd, verdict);
    return MHD_NO;
}

constexpr THeadVerdict BodyTooLong{THeadVerdict::ContentTooLarge, 413,
                                   "Content Too Large: the request body is too long",
                                   "Content Too Large"};

} // namespace

struct THttpServer::TRequestState {
    std::size_t Discarded = 0;
    std::string Body;       ///< kept up to THttpLimits::MaxKeptBody
    bool KeepAlive = false; ///< the connection stays open after the answer
    /// Set when the answer was handed to a later routine and the connection parked;
    /// decided before the connection resumes.
    std::shared_ptr<THttpLater::TShared> Later;
};

/// libmicrohttpd refuses connections over its own limit by closing them unanswered, and answers a
/// malformed Content-Length with its head block twice (0.9.75). So the accept gate takes the
/// connections, judges each first request head itself, and hands a connection to libmicrohttpd
/// only then and only while a slot is free. (A later request on a kept connection is read by
/// libmicrohttpd alone: a length it cannot parse still gets its doubled head there; the lengths
/// it lets through are judged when the request begins.)
struct THttpServer::TRunning {
    TRunning(const THttpHandler &handler, TMainThreadInvoker *invoker, const THttpLimits &limits)
        : Handler(handler), Invoker(invoker), Limits(limits)
    {
    }

    /// The first call for a request: its head has arrived.
    MHD_Result Begin(MHD_Connection *connection, const char *method, const char *version,
                     void **requestCls);
    /// The request has arrived whole: the page is built here, its routine handed over.
    MHD_Result Answer(MHD_Connection *connection, const char *method, const char *url,
                      TRequestState &state);
    /// Parks the request and runs its later routine, on the main thread or (`onPool`) here; the
    /// decided answer resumes it.
    MHD_Result HandOver(MHD_Connection *connection, std::function<void(THttpLater)> routine,
                        TRequestState &state, bool onPool);
    /// The call after a parked request was resumed: sends the answer decided, or hands the
    /// request to the handler once more.
    MHD_Result Finish(MHD_Connection *connection, const char *method, const char *url,
                      TRequestState &state);

    /// Queues the answer. A connection that closes after it is marked so first, before its
    /// client can see any of it.
    MHD_Result Reply(MHD_Connection *connection, THttpResponse response, bool keepAlive);

    /// Registers the answer of a parked connection; false when the server is stopping.
    bool AddLater(const std::shared_ptr<THttpLater::TShared> &later);
    /// Answers 503 to every answer still open, refuses new ones, and waits a little (until
    /// `deadline` at the latest) for the answers to go out.
    void CloseLaters(std::chrono::steady_clock::time_point deadline);

    /// A copy: a run left to end on its own outlives its server.
    const THttpHandler Handler;
    TMainThreadInvoker *const Invoker;
    /// Every request's Stop; requested as the stop begins.
    std::stop_source Stopping;
    const THttpLimits Limits;
    std::unique_ptr<TAcceptGate> Gate;
    MHD_Daemon *Daemon = nullptr;

    std::mutex Lock;
    /// The answers of parked connections, each until its request is over (so that they cost
    /// nothing once a burst has passed); a stop decides those still open.
    std::unordered_map<const THttpLater::TShared *, std::weak_ptr<THttpLater::TShared>> Laters;
    /// Set by the stop: answers handed over from then on are decided at once.
    bool LatersClosed = false;
    /// Requests parked and not yet completed; the stop lets their answers go out before it ends
    /// the connections.
    unsigned LatersParked = 0;
    std::condition_variable LatersGone;

    // The stop waits for the pool threads on a thread of its own, so that it can give up.
    std::thread StopThread;
    std::chrono::steady_clock::time_point StopStarted;
    bool StopAgain = false;
    std::condition_variable StopDone;
    bool StopFinished = false;
    /// The run itself, once its server has gone before its threads ended: the stop's thread
    /// frees it after them.
    std::unique_ptr<TRunning> Self;
};

namespace
{
std::atomic<unsigned> Abandoned{0};
} // namespace

unsigned THttpServer::AbandonedRuns()
{
    return Abandoned.load();
}

MHD_Result THttpServer::TRunning::Begin(MHD_Connection *connection, const char *method,
                                        const char *version, void **requestCls)
{
    Gate->WaitForHead(connection, false);
    if (!ServedMethod(method)) {
        Gate->Answered(connection);
        return Send(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "text/plain", "Method Not Allowed",
                    false, true);
    }
    // Lengths that libmicrohttpd lets through but that leave the body's end in doubt (it would
    // wait for an endless body): the first request of a connection was judged before it got
    // here, later ones on a kept connection were not. Nothing of this connection is in flight
    // now, so the answer goes out directly and the connection ends.
    TContentLengths lengths(THttpLimits::MaxBody);
    MHD_get_connection_values(connection, MHD_HEADER_KIND, &CollectLength, &lengths);
    if (lengths.Verdict().Refused())
        return RefuseDirectly(connection, lengths.Verdict());

    auto state = std::make_unique<TRequestState>();
    state->KeepAlive = KeepsConnection(
        version != nullptr ? version : "",
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONNECTION));
    *requestCls = state.release();
    return MHD_YES;
}

MHD_Result THttpServer::TRunning::Answer(MHD_Connection *connection, const char *method,
                                         const char *url, TRequestState &state)
{
    THttpRequest request;
    request.Method = method;
    request.Path = url;
    MHD_get_connection_values(connection, MHD_HEADER_KIND, &CollectField, &request.Headers);
    MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, &CollectField, &request.Arguments);
    request.PeerAddress = ClientText(ClientAddress(connection));
    request.Body = std::move(state.Body);
    request.BodyTooLarge = state.Discarded > THttpLimits::MaxKeptBody;
    request.Stop = Stopping.get_token();
    THttpResponse response;
    try {
        Handler(request, response);
    } catch (const std::exception &e) {
        response = PlainAnswer(500, e.what());
    } catch (...) {
        response = PlainAnswer(500, "Internal Server Error");
    }
    if (response.MainThreadLater)
        return HandOver(connection, std::move(response.MainThreadLater), state, false);
    if (response.PoolThreadLater) {
        state.Body = std::move(request.Body); // for the request's next pass through the handler
        return HandOver(connection, std::move(response.PoolThreadLater), state, true);
    }
    return Reply(connection, std::move(response), state.KeepAlive);
}

MHD_Result THttpServer::TRunning::Reply(MHD_Connection *connection, THttpResponse response,
                                        bool keepAlive)
{
    if (!keepAlive)
        Gate->Answered(connection);
    return Send(connection, std::move(response), keepAlive);
}

bool THttpServer::TRunning::AddLater(const std::shared_ptr<THttpLater::TShared> &later)
{
    std::lock_guard lock(Lock);
    if (LatersClosed)
        return false;
    Laters.emplace(later.get(), later);
    return true;
}

void THttpServer::TRunning::CloseLaters(std::chrono::steady_clock::time_point deadline)
{
    std::unordered_map<const THttpLater::TShared *, std::weak_ptr<THttpLater::TShared>> open;
    {
        std::lock_guard lock(Lock);
        LatersClosed = true;
        open.swap(Laters);
    }
    for (const auto &[key, weak] : open)
        if (const auto later = weak.lock())
            later->Cancel();
    // The answers go out on the pool threads; a client that does not read them is not waited for.
    std::unique_lock lock(Lock);
    LatersGone.wait_until(lock, deadline, [this] { return LatersParked == 0; });
}

MHD_Result THttpServer::TRunning::HandOver(MHD_Connection *connection,
                                           std::function<void(THttpLater)> routine,
                                           TRequestState &state, bool onPool)
{
    state.Later =
        std::make_shared<THttpLater::TShared>([connection] { MHD_resume_connection(connection); });
    // Parked before anyone can decide the answer, which resumes the connection. No thread waits
    // meanwhile.
    MHD_suspend_connection(connection);
    const auto later = state.Later;
    {
        std::lock_guard lock(Lock);
        ++LatersParked;
    }
    if (!AddLater(later)) {
        later->Cancel();
        return MHD_YES;
    }
    // The routine's own copy of the promise goes when it throws; this one keeps the answer open
    // until the error is decided.
    auto run = [routine = std::move(routine), later] {
        const THttpLater promise(later);
        std::string error;
        try {
            routine(promise);
            return;
        } catch (const std::exception &e) {
            error = e.what();
        } catch (...) {
            error = "Internal Server Error";
        }
        later->Decide(PlainAnswer(500, std::move(error)));
    };
    if (!Invoker || onPool) {
        run();
        return MHD_YES;
    }
    const bool queued = Invoker->Post(std::move(run), [later](TInvokeResult result) {
        if (result.Cancelled)
            later->Cancel();
    });
    if (!queued)
        later->Cancel();
    return MHD_YES;
}

MHD_Result THttpServer::TRunning::Finish(MHD_Connection *connection, const char *method,
                                         const char *url, TRequestState &state)
{
    if (state.Later->Again()) {
        // This parked pass is over; the next one may park the request again.
        {
            std::lock_guard lock(Lock);
            Laters.erase(state.Later.get());
            if (--LatersParked == 0)
                LatersGone.notify_all();
        }
        state.Later.reset();
        return Answer(connection, method, url, state);
    }
    return Reply(connection, state.Later->Take(), state.KeepAlive);
}

struct THttpServer::TCallbacks {
    static MHD_Result OnRequest(void *cls, MHD_Connection *connection, const char *url,
                                const char *method, const char *version, const char *uploadData,
                                size_t *uploadDataSize, void **requestCls)
    {
        // No exception may cross into libmicrohttpd: anything unexpected closes the connection.
        try {
            auto &running = *static_cast<TRunning *>(cls);
            if (*requestCls == nullptr)
                return running.Begin(connection, method, version, requestCls);
            auto &state = *static_cast<TRequestState *>(*requestCls);
            if (state.Later) {
                *uploadDataSize = 0; // the rest of an oversized body is not waited for
                return running.Finish(connection, method, url, state);
            }
            // GET and POST are answered alike: a body is read (and dropped past what is kept),
            // so that the client is not cut off while it still sends. A body that grows past the
            // limit (a chunked one; a declared length was judged before) is answered 413 and
            // the request never reaches the handler: a client that retries must not have it
            // carried out twice.
            if (*uploadDataSize != 0) {
                if (state.Discarded + *uploadDataSize <= THttpLimits::MaxKeptBody)
                    state.Body.append(uploadData, *uploadDataSize);
                else
                    state.Body.clear();
                state.Discarded += *uploadDataSize;
                *uploadDataSize = 0;
                if (state.Discarded > THttpLimits::MaxBody)
                    return RefuseDirectly(connection, BodyTooLong);
                return MHD_YES;
            }
            return running.Answer(connection, method, url, state);
        } catch (...) {
            return MHD_NO;
        }
    }

    /// The request is over: its state goes, and the head deadline runs for the next request.
    static void OnCompleted(void *cls, MHD_Connection *connection, void **requestCls,
                            MHD_RequestTerminationCode code)
    {
        std::unique_ptr<TRequestState> state(static_cast<TRequestState *>(*requestCls));
        *requestCls = nullptr;
        auto &running = *static_cast<TRunning *>(cls);
        running.Gate->WaitForHead(connection, true);
        if (state && state->Later) {
            std::lock_guard lock(running.Lock);
            running.Laters.erase(state->Later.get());
            if (--running.LatersParked == 0)
                running.LatersGone.notify_all();
        }
        // The answer is out and the connection closes next: its client may connect again at
        // once, before libmicrohttpd reports the closing.
        if (code == MHD_REQUEST_TERMINATED_COMPLETED_OK && state && !state->KeepAlive)
            running.Gate->Release(connection, false);
    }

    /// Reports the open connections to the accept gate, for its slots, its per-address count and
    /// the head deadline.
    static void OnConnection(void *cls, MHD_Connection *connection, void **socketContext,
                             MHD_ConnectionNotificationCode code)
    {
        auto &running = *static_cast<TRunning *>(cls);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            const MHD_ConnectionInfo *fd =
                MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
            running.Gate->Opened(connection, fd != nullptr ? fd->connect_fd : -1,
                                 ClientAddress(connection));
            *socketContext = &running;
        } else if (*socketContext != nullptr) {
            *socketContext = nullptr;
            running.Gate->Release(connection, true);
        }
    }

    static size_t Unescape(void *, MHD_Connection *, char *s) { return DecodePathInPlace(s); }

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
        return;
    } catch (...) {
        // A stop that timed out has answered every parked request; the remaining threads end on
        // their own, and the daemon must not be freed before they have.
    }
    TRunning &r = *FRunning;
    {
        const std::lock_guard lock(r.Lock);
        if (!r.StopFinished) {
            ++Abandoned;
            r.StopThread.detach();
            r.Self = std::move(FRunning);
            return; // from here on the stop's thread owns the run
        }
    }
    r.StopThread.join();
    FRunning.reset();
}

std::size_t THttpServer::OpenConnections() const
{
    return FRunning ? FRunning->Gate->Count() : 0;
}

int THttpServer::BoundPort() const
{
    return FRunning ? FRunning->Gate->BoundPort() : 0;
}

void THttpServer::Start()
{
    if (Active())
        return;
    auto running = std::make_unique<TRunning>(FHandler, FInvoker, FLimits);
    TRunning &r = *running;
    const TAcceptGate::TLimits gateLimits{FLimits.MaxConnections,
                                          FLimits.MaxPerAddress,
                                          std::chrono::seconds(FLimits.HeadTimeoutSeconds),
                                          std::chrono::seconds(FLimits.IdleTimeoutSeconds),
                                          THttpLimits::ListenBacklog,
                                          THttpLimits::MaxBody};
    // libmicrohttpd takes the connection up on one of its threads and reports it there; on
    // failure it closes the socket.
    r.Gate = std::make_unique<TAcceptGate>(
        FListenAddress, FPort, gateLimits, [&r](int fd, const sockaddr *addr, socklen_t length) {
            return MHD_add_connection(r.Daemon, fd, addr, length) == MHD_YES;
        });
    if (FInvoker)
        FInvoker->Resume();
    // poll, not libmicrohttpd's epoll: that one is edge-triggered and misses a client's end that
    // came before the connection was handed over. Only connections with a request go there.
    const unsigned flags = MHD_USE_POLL_INTERNAL_THREAD | MHD_USE_NO_LISTEN_SOCKET |
                           MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ITC | MHD_USE_ERROR_LOG;
    // libmicrohttpd frees a slot a little after it reports the connection closed, and splits its
    // limit among the pool's threads: its own limit has room to spare, and the accept gate's is
    // the real one.
    const unsigned libraryLimit = 2 * FLimits.MaxConnections + 16 * THttpLimits::PoolThreads;
    r.Daemon = MHD_start_daemon(
        flags, 0, nullptr, nullptr, &TCallbacks::OnRequest, &r, MHD_OPTION_EXTERNAL_LOGGER,
        &TCallbacks::Log, nullptr, MHD_OPTION_THREAD_POOL_SIZE, THttpLimits::PoolThreads,
        MHD_OPTION_CONNECTION_LIMIT, libraryLimit, MHD_OPTION_CONNECTION_TIMEOUT,
        FLimits.IdleTimeoutSeconds, MHD_OPTION_UNESCAPE_CALLBACK, &TCallbacks::Unescape, nullptr,
        MHD_OPTION_NOTIFY_COMPLETED, &TCallbacks::OnCompleted, &r, MHD_OPTION_NOTIFY_CONNECTION,
        &TCallbacks::OnConnection, &r, MHD_OPTION_END);
    if (r.Daemon == nullptr)
        throw std::runtime_error("Could not start the HTTP server.");
    r.Gate->Start();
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
        r.StopStarted = std::chrono::steady_clock::now();
        r.Stopping.request_stop();
        r.Gate->Close();
        if (FInvoker) {
            // What is queued already is carried out; what is handed over from here on is
            // answered 503. libmicrohttpd must not be stopped while a connection is parked, and
            // after this none is: each one parked has been resumed.
            (void)FInvoker->RunQueuedUntil([] { return true; }, std::chrono::steady_clock::now());
            FInvoker->Cancel();
        }
        r.CloseLaters(r.StopStarted + FLimits.StopTimeout / 2);
        r.StopThread = std::thread([&r] {
            MHD_stop_daemon(r.Daemon);
            std::unique_ptr<TRunning> self;
            {
                const std::lock_guard lock(r.Lock);
                r.StopFinished = true;
                r.StopDone.notify_all();
                self = std::move(r.Self);
            }
            if (self)
                --Abandoned; // and the run goes, after every thread of its daemon
        });
    }

    // The limit counts from the stop's start; a stop that gave up once waits it whole again.
    const auto deadline = r.StopAgain ? std::chrono::steady_clock::now() + FLimits.StopTimeout
                                      : r.StopStarted + FLimits.StopTimeout;
    r.StopAgain = true;
    {
        std::unique_lock lock(r.Lock);
        if (!r.StopDone.wait_until(lock, deadline, [&r] { return r.StopFinished; }))
            throw std::runtime_error("Terminate Thread Timeout");
    }
    r.StopThread.join();
    FRunning.reset();
}
