// The HTTP server over libmicrohttpd; see u_HttpServer.h for the contract.
#include "web/u_HttpServer.h"

#include "base/u_Text.h"
#include "web/u_MainThreadInvoker.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <microhttpd.h>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>

namespace
{

constexpr const char *PortInUseMessage =
    "Could not bind socket. Address and port are already in use.";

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

/// Binds and listens on `address` (all local IPv4 addresses when empty). Binding ourselves makes
/// "port in use" certain to be reported as such, which libmicrohttpd's own start does not promise.
int OpenListenSocket(const std::string &address, int port, int backlog, int &boundPort)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (!address.empty() && ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1)
        throw std::runtime_error("Could not bind socket. The listen address \"" + address +
                                 "\" is no IPv4 address.");

    // Non-blocking: a client that gives up between poll and accept must not stall the accepting.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        throw std::runtime_error(std::string("Could not bind socket. ") + std::strerror(errno));
    // Lets a restart on the same port succeed while old connections linger in TIME_WAIT; Linux
    // still refuses a second listener on the port.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);

    if (::bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0 ||
        ::listen(fd, backlog) != 0) {
        const int error = errno;
        CloseSocket(fd);
        if (error == EADDRINUSE)
            throw std::runtime_error(PortInUseMessage);
        // Never a fallback to every address: the owner asked for this one.
        if (error == EADDRNOTAVAIL)
            throw std::runtime_error("Could not bind socket. The listen address " + address +
                                     " is not an address of this machine.");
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

/// True when the comma-separated header value `list` names `token`, in any letter case.
bool HasToken(std::string_view list, std::string_view token)
{
    for (;;) {
        const std::size_t comma = list.find(',');
        std::string_view item = list.substr(0, comma);
        const std::size_t first = item.find_first_not_of(" \t");
        const std::size_t last = item.find_last_not_of(" \t");
        if (first != std::string_view::npos &&
            SameText(item.substr(first, last - first + 1), token))
            return true;
        if (comma == std::string_view::npos)
            return false;
        list.remove_prefix(comma + 1);
    }
}

/// What is wrong with one Content-Length value: the status that answers it (0 when nothing is)
/// and its text; `n` gets the length.
std::pair<int, const char *> CheckLength(std::string_view value, uint64_t &n)
{
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
    n = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (value.empty() || value.front() == '-' || value.front() == '+' ||
        (ec != std::errc() && ec != std::errc::result_out_of_range) ||
        end != value.data() + value.size())
        return {MHD_HTTP_BAD_REQUEST, "Bad Request: a malformed Content-Length"};
    // The largest number also means "length unknown" to libmicrohttpd.
    if (ec == std::errc::result_out_of_range || n == UINT64_MAX)
        return {MHD_HTTP_CONTENT_TOO_LARGE, "Content Too Large"};
    return {0, ""};
}

/// The verdict on the Content-Length headers of one request, taken one value after another.
struct TLengthHeaders {
    int Status = 0; ///< the status that answers the request; 0 while nothing is wrong
    const char *Text = "";
    std::optional<uint64_t> First;

    void Add(std::string_view value)
    {
        if (Status != 0)
            return;
        uint64_t n = 0;
        std::tie(Status, Text) = CheckLength(value, n);
        if (Status == 0 && First && *First != n) {
            Status = MHD_HTTP_BAD_REQUEST;
            Text = "Bad Request: conflicting Content-Length headers";
        }
        First = n;
    }
};

/// What is wrong with the Content-Length headers of a request head: the status that answers it
/// (0 when nothing is) and its text.
std::pair<int, const char *> CheckLengths(std::string_view head)
{
    constexpr std::string_view Name = "content-length:";
    TLengthHeaders lengths;
    for (std::size_t pos = head.find("\r\n"); pos != std::string_view::npos;) {
        const std::size_t start = pos + 2;
        pos = head.find("\r\n", start);
        const std::string_view line = head.substr(start, pos - start);
        if (line.size() >= Name.size() && SameText(line.substr(0, Name.size()), Name))
            lengths.Add(line.substr(Name.size()));
    }
    return {lengths.Status, lengths.Text};
}

/// Answers a request that never reaches libmicrohttpd, once, and ends the connection.
void SendErrorAndClose(int fd, int status, std::string_view text)
{
    const char *reason = status == MHD_HTTP_CONTENT_TOO_LARGE ? "Content Too Large" : "Bad Request";
    std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                         "\r\nConnection: close\r\nContent-Type: text/plain; charset=utf-8\r\n"
                         "Content-Length: " +
                         std::to_string(text.size()) + "\r\n\r\n";
    answer += text;
    [[maybe_unused]] const auto sent =
        ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(fd, SHUT_WR);
    // What the client sent is read first: closing over unread bytes would reset the connection
    // and could take the answer with it.
    char drain[16384];
    while (::recv(fd, drain, sizeof drain, MSG_DONTWAIT) > 0) {
    }
}

/// Gathers a request's Content-Length headers from libmicrohttpd's list.
MHD_Result CollectLength(void *cls, MHD_ValueKind, const char *key, const char *value)
{
    if (key != nullptr && ::strcasecmp(key, MHD_HTTP_HEADER_CONTENT_LENGTH) == 0)
        static_cast<TLengthHeaders *>(cls)->Add(value != nullptr ? value : "");
    return MHD_YES;
}

MHD_Result CollectField(void *cls, MHD_ValueKind, const char *key, const char *value)
{
    if (key != nullptr)
        static_cast<THttpFields *>(cls)->emplace_back(key, value != nullptr ? value : "");
    return MHD_YES;
}

using TBody = std::shared_ptr<const std::string>;

/// Bodies being sent, shared by content: clients that are slow to read the same page hold one
/// copy of it between them, not one each.
class TBodyPool
{
public:
    /// Pages smaller than this are not worth the look-up.
    static constexpr std::size_t MinShared = 16 * 1024;

    static TBody Share(std::string body)
    {
        if (body.size() < MinShared)
            return std::make_shared<const std::string>(std::move(body));
        static TBodyPool pool;
        const std::size_t key = std::hash<std::string_view>()(body);
        std::lock_guard lock(pool.FLock);
        auto &bucket = pool.FBodies[key];
        std::erase_if(bucket,
                      [](const std::weak_ptr<const std::string> &w) { return w.expired(); });
        for (const auto &weak : bucket)
            if (TBody shared = weak.lock(); shared && *shared == body)
                return shared;
        TBody made = std::make_shared<const std::string>(std::move(body));
        bucket.push_back(made);
        // Buckets of bodies that are gone are dropped now and then, so the table stays small.
        if (++pool.FInserts % 256 == 0) {
            for (auto entry = pool.FBodies.begin(); entry != pool.FBodies.end();) {
                std::erase_if(entry->second, [](const auto &w) { return w.expired(); });
                entry = entry->second.empty() ? pool.FBodies.erase(entry) : std::next(entry);
            }
        }
        return made;
    }

private:
    std::mutex FLock;
    std::unordered_map<std::size_t, std::vector<std::weak_ptr<const std::string>>> FBodies;
    std::size_t FInserts = 0;
};

void FreeBody(void *body)
{
    const std::unique_ptr<TBody> owned(static_cast<TBody *>(body));
}

/// Queues the answer. The body is handed to libmicrohttpd, not copied: it is freed once sent.
/// The connection stays open for the next request only when the client asked for that and the
/// answer is no error.
MHD_Result Send(MHD_Connection *connection, int status, const std::string &contentType,
                std::string body, bool keepAlive, bool methodNotAllowed = false,
                const THttpFields &headers = {})
{
    auto owned = std::make_unique<TBody>(TBodyPool::Share(std::move(body)));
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
    if ((!keepAlive || status >= 400) &&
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

MHD_Result SendError(MHD_Connection *connection, int status, const std::string &text)
{
    return Send(connection, status, "text/plain; charset=utf-8", text, false);
}

} // namespace

struct THttpLater::TShared {
    std::mutex Lock;
    bool Done = false;
    MHD_Connection *Connection = nullptr;
    THttpResponse Response;

    /// Decides the answer once and resumes the parked connection; false when it was decided.
    bool Decide(THttpResponse response)
    {
        std::lock_guard lock(Lock);
        if (Done)
            return false;
        Done = true;
        Response = std::move(response);
        Response.MainThreadRoutine = nullptr;
        Response.MainThreadLater = nullptr;
        // Under the lock: a stop that finds the answer decided knows the connection is resumed.
        MHD_resume_connection(Connection);
        return true;
    }
};

/// The last copy of a THttpLater going unanswered answers 500.
struct THttpLater::TOwner {
    std::shared_ptr<TShared> Shared;
    ~TOwner()
    {
        if (Shared)
            Shared->Decide(THttpResponse{500,
                                         "text/plain; charset=utf-8",
                                         "Internal Server Error: the answer was dropped",
                                         {},
                                         {},
                                         {}});
    }
};

THttpLater::THttpLater(std::shared_ptr<TShared> shared) : FOwner(std::make_shared<TOwner>())
{
    FOwner->Shared = std::move(shared);
}

void THttpLater::Complete(THttpResponse response) const
{
    try {
        FOwner->Shared->Decide(std::move(response));
    } catch (...) {
        // Out of memory while storing the answer: the owner's end answers 500.
    }
}

bool THttpLater::Done() const
{
    std::lock_guard lock(FOwner->Shared->Lock);
    return FOwner->Shared->Done;
}

const std::string *THttpRequest::Header(std::string_view name) const
{
    for (const auto &[key, value] : Headers)
        if (SameText(key, name))
            return &value;
    return nullptr;
}

const std::string *THttpRequest::Argument(std::string_view name) const
{
    for (const auto &[key, value] : Arguments)
        if (key == name)
            return &value;
    return nullptr;
}

struct THttpServer::TRequestState {
    std::size_t Discarded = 0;
    std::string Body;        ///< kept up to THttpLimits::MaxKeptBody
    bool KeepAlive = false;  ///< the client asked to keep the connection open
    bool HandedOver = false; ///< the routine went to the invoker and the connection was parked
    THttpResponse Response;  ///< the answer that waits for the routine
    TInvokeResult Result;    ///< how the routine ended; written before the connection resumes
    /// The answer of a MainThreadLater routine; decided before the connection resumes.
    std::shared_ptr<THttpLater::TShared> Later;
};

/// libmicrohttpd refuses connections over its own limit by closing them unanswered, and answers a
/// malformed Content-Length with its head block twice (0.9.75). The server accepts connections
/// itself instead: it holds a new connection until its first request head has arrived (without
/// reading it), answers a malformed length itself, and hands the connection to libmicrohttpd
/// only then and only while a slot is free, so that further ones wait in the listen backlog. The
/// accepting thread also closes the connections whose request head is overdue. (A later request
/// on a kept connection is read by libmicrohttpd alone: a length it cannot parse still gets its
/// doubled head there; the lengths it lets through are checked when the request begins.)
struct THttpServer::TRunning {
    using TClock = std::chrono::steady_clock;

    TRunning(const THttpHandler &handler, TMainThreadInvoker *invoker, const THttpLimits &limits)
        : Handler(handler), Invoker(invoker), Limits(limits)
    {
    }
    ~TRunning()
    {
        CloseSocket(ListenFd);
        CloseSocket(WakeFd);
        CloseSocket(EpollFd);
    }

    void AcceptLoop();
    /// Stops accepting, closes the listening socket and the connections not yet handed over; new
    /// clients are refused from then on.
    void CloseListener();
    /// Ends every connection whose request head has not arrived by its deadline, and every held
    /// one that has sent nothing for the idle timeout.
    void CloseLateHeads();
    /// The head deadline of `connection` runs (from now) or is met.
    void SetWaitingForHead(MHD_Connection *connection, bool waiting);

    /// A connection just accepted: refused over its address's limit, else held for its head.
    void Admit(int fd, const sockaddr_in &addr);
    /// Looks at what a held connection has sent so far and hands it over once its head is whole;
    /// `hungUp`: the client has stopped sending.
    void Look(int fd, bool hungUp);
    /// Closes a held connection and gives its address's slot back.
    void Drop(int fd);
    /// One connection fewer for `address`.
    void Release(in_addr_t address);
    /// Gives the address count of `connection` back, once.
    void ReleaseConnection(MHD_Connection *connection, bool closed);

    /// The first call for a request: its head has arrived.
    MHD_Result Begin(MHD_Connection *connection, const char *method, void **requestCls);
    /// The request has arrived whole: the page is built here, its routine handed over.
    MHD_Result Answer(MHD_Connection *connection, const char *method, const char *url,
                      TRequestState &state);
    /// Parks the request and runs its MainThreadLater routine; the answer resumes it.
    MHD_Result AnswerLater(MHD_Connection *connection, std::function<void(THttpLater)> routine,
                           TRequestState &state);
    /// The call after a parked request was resumed: its routine has run or was cancelled.
    MHD_Result Finish(MHD_Connection *connection, TRequestState &state);

    const THttpHandler &Handler;
    TMainThreadInvoker *const Invoker;
    const THttpLimits Limits;
    int ListenFd = -1;
    int WakeFd = -1; ///< eventfd that ends the accept loop
    int EpollFd = -1;
    int BoundPort = 0;
    MHD_Daemon *Daemon = nullptr;
    std::thread AcceptThread;

    /// A connection accepted and not yet handed over; the accepting thread's alone.
    struct THeld {
        sockaddr_in Addr{};
        TClock::time_point HeadDeadline;
        TClock::time_point LastMoved; ///< when the client last sent something
        std::size_t Seen = 0;         ///< bytes it has sent so far
    };
    std::unordered_map<int, THeld> Held;

    /// An open connection as the head deadline sees it.
    struct TConnection {
        int Fd = -1;
        in_addr_t Address = 0;
        bool Released = false; ///< its address's count was given back already
        bool WaitingForHead = true;
        TClock::time_point HeadDeadline;
    };

    mutable std::mutex Lock;
    std::size_t HeldCount = 0; ///< Held's size, for other threads
    unsigned Pending = 0;      ///< handed to libmicrohttpd, which has not taken them up yet
    /// Taken up and not yet reported closed. libmicrohttpd closes a descriptor only after it has
    /// reported the closing, so a descriptor found here under Lock is still this connection's.
    std::unordered_map<MHD_Connection *, TConnection> Open;
    /// Connections held or open per client address.
    std::unordered_map<in_addr_t, unsigned> PerAddress;
    /// The answers promised by MainThreadLater routines; a stop decides those still open.
    std::vector<std::weak_ptr<THttpLater::TShared>> Laters;
    /// Set by the stop: answers promised from then on are decided at once.
    bool LatersClosed = false;
    /// Requests answered through a promise and not yet completed; the stop lets their answers
    /// go out before it ends the connections.
    unsigned LatersParked = 0;
    std::condition_variable LatersGone;

    /// Registers the promise of a parked connection; false when the server is stopping.
    bool AddLater(const std::shared_ptr<THttpLater::TShared> &later);
    /// Answers 503 to every promise still open and refuses new ones.
    void CloseLaters();

    // The stop waits for the pool threads on a thread of its own, so that it can give up.
    std::thread StopThread;
    std::condition_variable StopDone;
    bool StopFinished = false;
};

void THttpServer::TRunning::AcceptLoop()
{
    // Overdue heads are looked for once a second, so a deadline is kept to within a second.
    constexpr auto SweepInterval = std::chrono::seconds(1);
    auto nextSweep = TClock::now() + SweepInterval;
    bool listening = false; // the listening socket is in the wait set
    for (;;) {
        if (TClock::now() >= nextSweep) {
            CloseLateHeads();
            nextSweep = TClock::now() + SweepInterval;
        }
        bool room = false;
        {
            std::lock_guard lock(Lock);
            room = Pending + Open.size() + Held.size() < Limits.MaxConnections;
        }
        // At the limit the listening socket is left alone, so new clients wait in the backlog;
        // a slot that frees is seen within a tenth of a second.
        if (room != listening) {
            epoll_event event{EPOLLIN, {.fd = ListenFd}};
            ::epoll_ctl(EpollFd, room ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, ListenFd, &event);
            listening = room;
        }
        const auto untilSweep =
            std::chrono::duration_cast<std::chrono::milliseconds>(nextSweep - TClock::now());
        int timeout = static_cast<int>(std::max<long long>(0, untilSweep.count()));
        if (!room)
            timeout = std::min(timeout, 100);
        epoll_event events[64];
        const int n = ::epoll_wait(EpollFd, events, 64, timeout);
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == WakeFd)
                return;
            if (fd != ListenFd) {
                Look(fd, (events[i].events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0);
                continue;
            }
            // Accept what is queued, a batch at a time so that a stop is seen under a flood, and
            // up to the limit; the next wait sees the rest.
            for (int batch = 0; batch < 64; ++batch) {
                {
                    std::lock_guard lock(Lock);
                    if (Pending + Open.size() + Held.size() >= Limits.MaxConnections)
                        break;
                }
                sockaddr_in addr{};
                socklen_t len = sizeof addr;
                const int client = ::accept4(ListenFd, reinterpret_cast<sockaddr *>(&addr), &len,
                                             SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (client < 0) {
                    // Out of descriptors or memory: the client stays in the backlog; the next
                    // wait tries again.
                    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    break;
                }
                Admit(client, addr);
            }
        }
    }
}

void THttpServer::TRunning::Admit(int fd, const sockaddr_in &addr)
{
    {
        std::lock_guard lock(Lock);
        unsigned &count = PerAddress[addr.sin_addr.s_addr];
        if (count >= Limits.MaxPerAddress) {
            CloseSocket(fd);
            return;
        }
        ++count;
        ++HeldCount;
    }
    const auto now = TClock::now();
    Held[fd] = {addr, now + std::chrono::seconds(Limits.HeadTimeoutSeconds), now, 0};
    // Edge-triggered: a client that sends nothing new wakes nobody, though its bytes stay unread.
    epoll_event event{EPOLLIN | EPOLLRDHUP | EPOLLET, {.fd = fd}};
    if (::epoll_ctl(EpollFd, EPOLL_CTL_ADD, fd, &event) != 0) {
        Drop(fd);
        return;
    }
    // Most clients have sent their request with the connection: no wait is needed for it.
    Look(fd, false);
}

void THttpServer::TRunning::Look(int fd, bool hungUp)
{
    const auto held = Held.find(fd);
    if (held == Held.end())
        return;
    // A head longer than this goes to libmicrohttpd as it is, which refuses what it cannot hold.
    char buffer[8192];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    if (n <= 0) { // gone before its request was whole
        Drop(fd);
        return;
    }
    const std::string_view seen(buffer, static_cast<std::size_t>(n));
    if (seen.size() != held->second.Seen) {
        held->second.Seen = seen.size();
        held->second.LastMoved = TClock::now();
    }
    const std::size_t headEnd = seen.find("\r\n\r\n");
    if (headEnd == std::string_view::npos && seen.size() < sizeof buffer) {
        if (hungUp) // it will never be whole
            Drop(fd);
        return;
    }
    if (headEnd != std::string_view::npos) {
        if (const auto [status, text] = CheckLengths(seen.substr(0, headEnd + 2)); status != 0) {
            SendErrorAndClose(fd, status, text);
            Drop(fd);
            return;
        }
    }
    const sockaddr_in addr = held->second.Addr;
    Held.erase(held);
    ::epoll_ctl(EpollFd, EPOLL_CTL_DEL, fd, nullptr);
    // libmicrohttpd takes the connection up on one of its threads and reports it there; on
    // failure it closes the socket.
    {
        std::lock_guard lock(Lock);
        ++Pending;
        --HeldCount;
    }
    if (MHD_add_connection(Daemon, fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) !=
        MHD_YES) {
        {
            std::lock_guard lock(Lock);
            if (Pending > 0)
                --Pending;
        }
        Release(addr.sin_addr.s_addr);
    }
}

void THttpServer::TRunning::Drop(int fd)
{
    const auto held = Held.find(fd);
    if (held == Held.end())
        return;
    const in_addr_t address = held->second.Addr.sin_addr.s_addr;
    Held.erase(held);
    ::epoll_ctl(EpollFd, EPOLL_CTL_DEL, fd, nullptr);
    CloseSocket(fd);
    {
        std::lock_guard lock(Lock);
        --HeldCount;
    }
    Release(address);
}

void THttpServer::TRunning::Release(in_addr_t address)
{
    std::lock_guard lock(Lock);
    if (const auto count = PerAddress.find(address);
        count != PerAddress.end() && --count->second == 0)
        PerAddress.erase(count);
}

void THttpServer::TRunning::ReleaseConnection(MHD_Connection *connection, bool closed)
{
    bool release = false;
    in_addr_t address = 0;
    {
        std::lock_guard lock(Lock);
        const auto c = Open.find(connection);
        if (c == Open.end())
            return;
        release = !c->second.Released;
        c->second.Released = true;
        address = c->second.Address;
        if (closed)
            Open.erase(c);
    }
    if (release)
        Release(address);
}

void THttpServer::TRunning::CloseListener()
{
    const uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(WakeFd, &one, sizeof one);
    if (AcceptThread.joinable())
        AcceptThread.join();
    while (!Held.empty())
        Drop(Held.begin()->first);
    CloseSocket(ListenFd);
    ListenFd = -1;
}

void THttpServer::TRunning::CloseLateHeads()
{
    const auto now = TClock::now();
    std::vector<int> late;
    for (const auto &[fd, held] : Held)
        if (held.HeadDeadline <= now ||
            now - held.LastMoved >= std::chrono::seconds(Limits.IdleTimeoutSeconds))
            late.push_back(fd);
    for (const int fd : late)
        Drop(fd);

    std::lock_guard lock(Lock);
    // libmicrohttpd takes up a handed-over connection within moments; one it dropped unannounced
    // (out of memory) must not hold its slot for ever.
    Pending = 0;
    for (auto &[connection, c] : Open) {
        if (c.WaitingForHead && c.HeadDeadline <= now) {
            // libmicrohttpd sees the connection end and closes it on its own thread.
            ::shutdown(c.Fd, SHUT_RDWR);
            c.WaitingForHead = false;
        }
    }
}

void THttpServer::TRunning::SetWaitingForHead(MHD_Connection *connection, bool waiting)
{
    std::lock_guard lock(Lock);
    if (const auto c = Open.find(connection); c != Open.end()) {
        c->second.WaitingForHead = waiting;
        c->second.HeadDeadline = TClock::now() + std::chrono::seconds(Limits.HeadTimeoutSeconds);
    }
}

MHD_Result THttpServer::TRunning::Begin(MHD_Connection *connection, const char *method,
                                        void **requestCls)
{
    SetWaitingForHead(connection, false);
    if (!AllowedMethod(method))
        return Send(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "text/plain", "Method Not Allowed",
                    false, true);
    // Lengths that libmicrohttpd lets through but that leave the body's end in doubt (it would
    // wait for an endless body): the first request of a connection was checked before it got
    // here, later ones on a kept connection were not. Nothing of this connection is in flight
    // now, so the answer goes out directly and the connection ends.
    TLengthHeaders lengths;
    MHD_get_connection_values(connection, MHD_HEADER_KIND, &CollectLength, &lengths);
    if (lengths.Status != 0) {
        if (const MHD_ConnectionInfo *info =
                MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD))
            SendErrorAndClose(info->connect_fd, lengths.Status, lengths.Text);
        return MHD_NO;
    }

    auto state = std::make_unique<TRequestState>();
    const char *connectionHeader =
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONNECTION);
    state->KeepAlive = connectionHeader != nullptr && HasToken(connectionHeader, "keep-alive");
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
    if (const MHD_ConnectionInfo *client =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
        client != nullptr && client->client_addr != nullptr &&
        client->client_addr->sa_family == AF_INET) {
        char text[INET_ADDRSTRLEN] = {};
        const auto *in = reinterpret_cast<const sockaddr_in *>(client->client_addr);
        if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr)
            request.PeerAddress = text;
    }
    request.Body = std::move(state.Body);
    request.BodyTooLarge = state.Discarded > THttpLimits::MaxKeptBody;
    THttpResponse response;
    try {
        Handler(request, response);
    } catch (const std::exception &e) {
        response = THttpResponse{500, "text/plain; charset=utf-8", e.what(), {}, {}, {}};
    } catch (...) {
        response =
            THttpResponse{500, "text/plain; charset=utf-8", "Internal Server Error", {}, {}, {}};
    }
    if (response.MainThreadLater)
        return AnswerLater(connection, std::move(response.MainThreadLater), state);
    std::function<void()> routine = std::move(response.MainThreadRoutine);
    response.MainThreadRoutine = nullptr;
    if (routine && Invoker) {
        state.Response = std::move(response);
        state.HandedOver = true;
        // Parked before the routine is queued: the routine's end resumes the connection, which
        // must be parked by then. No thread waits meanwhile.
        MHD_suspend_connection(connection);
        const bool queued =
            Invoker->Post(std::move(routine), [&state, connection](TInvokeResult result) {
                state.Result = std::move(result);
                MHD_resume_connection(connection);
            });
        if (!queued) {
            state.Result.Cancelled = true;
            MHD_resume_connection(connection);
        }
        return MHD_YES;
    }
    if (routine) {
        state.HandedOver = true;
        try {
            routine();
        } catch (...) {
            state.Result.Error = std::current_exception();
        }
        state.Response = std::move(response);
        return Finish(connection, state);
    }
    return Send(connection, response.Status, response.ContentType, std::move(response.Body),
                state.KeepAlive, false, response.Headers);
}

bool THttpServer::TRunning::AddLater(const std::shared_ptr<THttpLater::TShared> &later)
{
    std::lock_guard lock(Lock);
    if (LatersClosed)
        return false;
    std::erase_if(Laters, [](const auto &weak) { return weak.expired(); });
    Laters.push_back(later);
    return true;
}

void THttpServer::TRunning::CloseLaters()
{
    std::vector<std::weak_ptr<THttpLater::TShared>> open;
    {
        std::lock_guard lock(Lock);
        LatersClosed = true;
        open.swap(Laters);
    }
    for (const auto &weak : open)
        if (const auto later = weak.lock())
            later->Decide(THttpResponse{MHD_HTTP_SERVICE_UNAVAILABLE,
                                        "text/plain; charset=utf-8",
                                        TInvokeCancelled().what(),
                                        {},
                                        {},
                                        {}});
    // The answers go out on the pool threads; a client that does not read them is not waited for.
    std::unique_lock lock(Lock);
    LatersGone.wait_for(lock, std::chrono::seconds(1), [this] { return LatersParked == 0; });
}

MHD_Result THttpServer::TRunning::AnswerLater(MHD_Connection *connection,
                                              std::function<void(THttpLater)> routine,
                                              TRequestState &state)
{
    state.HandedOver = true;
    state.Later = std::make_shared<THttpLater::TShared>();
    state.Later->Connection = connection;
    // Parked before anyone can decide the answer, which resumes the connection.
    MHD_suspend_connection(connection);
    const auto later = state.Later;
    auto cancel = [later] {
        later->Decide(THttpResponse{MHD_HTTP_SERVICE_UNAVAILABLE,
                                    "text/plain; charset=utf-8",
                                    TInvokeCancelled().what(),
                                    {},
                                    {},
                                    {}});
    };
    {
        std::lock_guard lock(Lock);
        ++LatersParked;
    }
    if (!AddLater(later)) {
        cancel();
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
        later->Decide(THttpResponse{MHD_HTTP_INTERNAL_SERVER_ERROR,
                                    "text/plain; charset=utf-8",
                                    std::move(error),
                                    {},
                                    {},
                                    {}});
    };
    auto done = [cancel](TInvokeResult result) {
        if (result.Cancelled)
            cancel();
    };
    if (Invoker) {
        if (!Invoker->Post(std::move(run), std::move(done)))
            cancel();
        return MHD_YES;
    }
    run();
    return MHD_YES;
}

MHD_Result THttpServer::TRunning::Finish(MHD_Connection *connection, TRequestState &state)
{
    if (state.Later) {
        THttpResponse response;
        {
            std::lock_guard lock(state.Later->Lock);
            response = std::move(state.Later->Response);
        }
        return Send(connection, response.Status, response.ContentType, std::move(response.Body),
                    state.KeepAlive, false, response.Headers);
    }
    if (state.Result.Cancelled)
        return SendError(connection, MHD_HTTP_SERVICE_UNAVAILABLE, TInvokeCancelled().what());
    if (state.Result.Error) {
        try {
            std::rethrow_exception(state.Result.Error);
        } catch (const std::exception &e) {
            return SendError(connection, MHD_HTTP_INTERNAL_SERVER_ERROR, e.what());
        } catch (...) {
            return SendError(connection, MHD_HTTP_INTERNAL_SERVER_ERROR, "Internal Server Error");
        }
    }
    THttpResponse &response = state.Response;
    return Send(connection, response.Status, response.ContentType, std::move(response.Body),
                state.KeepAlive, false, response.Headers);
}

struct THttpServer::TCallbacks {
    static MHD_Result OnRequest(void *cls, MHD_Connection *connection, const char *url,
                                const char *method, const char *, const char *uploadData,
                                size_t *uploadDataSize, void **requestCls)
    {
        // No exception may cross into libmicrohttpd: anything unexpected closes the connection.
        try {
            auto &running = *static_cast<TRunning *>(cls);
            if (*requestCls == nullptr)
                return running.Begin(connection, method, requestCls);
            auto &state = *static_cast<TRequestState *>(*requestCls);
            if (state.HandedOver) {
                *uploadDataSize = 0; // the rest of an oversized body is not waited for
                return running.Finish(connection, state);
            }
            // GET and POST are answered alike: a body is read and dropped, so that the client
            // is not cut off while it still sends. A body past the limit is not waited for.
            if (*uploadDataSize != 0) {
                if (state.Discarded + *uploadDataSize <= THttpLimits::MaxKeptBody)
                    state.Body.append(uploadData, *uploadDataSize);
                else
                    state.Body.clear();
                state.Discarded += *uploadDataSize;
                *uploadDataSize = 0;
                if (state.Discarded <= THttpLimits::MaxDiscardedBody)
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
        running.SetWaitingForHead(connection, true);
        if (state && state->Later) {
            std::lock_guard lock(running.Lock);
            if (--running.LatersParked == 0)
                running.LatersGone.notify_all();
        }
        // The answer is out and the connection closes next: its client may connect again at
        // once, before libmicrohttpd reports the closing.
        if (code == MHD_REQUEST_TERMINATED_COMPLETED_OK && state && !state->KeepAlive)
            running.ReleaseConnection(connection, false);
    }

    /// Keeps the open connections for the accept loop's gate, the per-address count and the
    /// head deadline.
    static void OnConnection(void *cls, MHD_Connection *connection, void **socketContext,
                             MHD_ConnectionNotificationCode code)
    {
        auto &running = *static_cast<TRunning *>(cls);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            const MHD_ConnectionInfo *fd =
                MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
            const MHD_ConnectionInfo *client =
                MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
            TRunning::TConnection entry;
            entry.Fd = fd != nullptr ? fd->connect_fd : -1;
            if (client != nullptr && client->client_addr != nullptr &&
                client->client_addr->sa_family == AF_INET)
                entry.Address =
                    reinterpret_cast<const sockaddr_in *>(client->client_addr)->sin_addr.s_addr;
            entry.HeadDeadline =
                TRunning::TClock::now() + std::chrono::seconds(running.Limits.HeadTimeoutSeconds);
            std::lock_guard lock(running.Lock);
            if (running.Pending > 0)
                --running.Pending;
            running.Open.emplace(connection, entry);
            *socketContext = &running;
        } else if (*socketContext != nullptr) {
            *socketContext = nullptr;
            running.ReleaseConnection(connection, true);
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
        // A stop that timed out has answered every parked request; the remaining threads end on
        // their own, and the daemon must not be freed before they have.
    }
    if (FRunning && FRunning->StopThread.joinable())
        FRunning->StopThread.join();
    FRunning.reset();
}

std::size_t THttpServer::OpenConnections() const
{
    if (!FRunning)
        return 0;
    std::lock_guard lock(FRunning->Lock);
    return FRunning->HeldCount + FRunning->Pending + FRunning->Open.size();
}

int THttpServer::BoundPort() const
{
    return FRunning ? FRunning->BoundPort : 0;
}

void THttpServer::Start()
{
    if (Active())
        return;
    auto running = std::make_unique<TRunning>(FHandler, FInvoker, FLimits);
    running->ListenFd =
        OpenListenSocket(FListenAddress, FPort, THttpLimits::ListenBacklog, running->BoundPort);
    running->WakeFd = ::eventfd(0, EFD_CLOEXEC);
    running->EpollFd = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event wake{EPOLLIN, {.fd = running->WakeFd}};
    if (running->WakeFd < 0 || running->EpollFd < 0 ||
        ::epoll_ctl(running->EpollFd, EPOLL_CTL_ADD, running->WakeFd, &wake) != 0)
        throw std::runtime_error("Could not start the HTTP server.");
    if (FInvoker)
        FInvoker->Resume();
    // poll, not libmicrohttpd's epoll: that one is edge-triggered and misses a client's end that
    // came before the connection was handed over. Only connections with a request go there.
    const unsigned flags = MHD_USE_POLL_INTERNAL_THREAD | MHD_USE_NO_LISTEN_SOCKET |
                           MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ITC | MHD_USE_ERROR_LOG;
    // libmicrohttpd frees a slot a little after it reports the connection closed, and splits its
    // limit among the pool's threads: its own limit has room to spare, and the accept loop's
    // gate is the real one.
    const unsigned libraryLimit = 2 * FLimits.MaxConnections + 16 * THttpLimits::PoolThreads;
    running->Daemon = MHD_start_daemon(
        flags, 0, nullptr, nullptr, &TCallbacks::OnRequest, running.get(),
        MHD_OPTION_EXTERNAL_LOGGER, &TCallbacks::Log, nullptr, MHD_OPTION_THREAD_POOL_SIZE,
        THttpLimits::PoolThreads, MHD_OPTION_CONNECTION_LIMIT, libraryLimit,
        MHD_OPTION_CONNECTION_TIMEOUT, FLimits.IdleTimeoutSeconds, MHD_OPTION_UNESCAPE_CALLBACK,
        &TCallbacks::Unescape, nullptr, MHD_OPTION_NOTIFY_COMPLETED, &TCallbacks::OnCompleted,
        running.get(), MHD_OPTION_NOTIFY_CONNECTION, &TCallbacks::OnConnection, running.get(),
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
        r.CloseListener();
        if (FInvoker) {
            // What is queued already is carried out; what is handed over from here on is
            // answered 503. libmicrohttpd must not be stopped while a connection is parked, and
            // after this none is: each one parked has been resumed.
            (void)FInvoker->RunQueuedUntil([] { return true; }, std::chrono::steady_clock::now());
            FInvoker->Cancel();
        }
        r.CloseLaters();
        r.StopThread = std::thread([&r] {
            MHD_stop_daemon(r.Daemon);
            std::lock_guard lock(r.Lock);
            r.StopFinished = true;
            r.StopDone.notify_all();
        });
    }

    const auto deadline = std::chrono::steady_clock::now() + THttpLimits::StopTimeout;
    {
        std::unique_lock lock(r.Lock);
        if (!r.StopDone.wait_until(lock, deadline, [&r] { return r.StopFinished; }))
            throw std::runtime_error("Terminate Thread Timeout");
    }
    r.StopThread.join();
    FRunning.reset();
}
