// The accept gate; see u_AcceptGate.h.
#include "web/u_AcceptGate.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace
{

void CloseSocket(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

/// The socket address that `address` names on `port`: IPv4 for an IPv4 address, IPv6 for an IPv6
/// one, plain or in brackets; nothing for any other text.
std::optional<sockaddr_storage> ListenAddressOf(const std::string &address, int port,
                                                socklen_t &length)
{
    sockaddr_storage storage{};
    auto &v4 = reinterpret_cast<sockaddr_in &>(storage);
    if (::inet_pton(AF_INET, address.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(static_cast<uint16_t>(port));
        length = sizeof v4;
        return storage;
    }
    std::string plain = address;
    if (plain.size() > 2 && plain.front() == '[' && plain.back() == ']')
        plain = plain.substr(1, plain.size() - 2);
    auto &v6 = reinterpret_cast<sockaddr_in6 &>(storage);
    if (::inet_pton(AF_INET6, plain.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(static_cast<uint16_t>(port));
        length = sizeof v6;
        return storage;
    }
    return std::nullopt;
}

/// Binds and listens; errno is kept on failure. `dualStack` lets an IPv6 socket take IPv4 clients
/// too; an IPv6 address given by the owner keeps to IPv6.
int TryListen(const sockaddr_storage &addr, socklen_t length, bool dualStack, int backlog)
{
    // Non-blocking: a client that gives up between poll and accept must not stall the accepting.
    const int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    // Lets a restart on the same port succeed while old connections linger in TIME_WAIT; Linux
    // still refuses a second listener on the port.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (addr.ss_family == AF_INET6) {
        const int v6Only = dualStack ? 0 : 1;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6Only, sizeof v6Only);
    }
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&addr), length) != 0 ||
        ::listen(fd, backlog) != 0) {
        const int error = errno;
        CloseSocket(fd);
        errno = error;
        return -1;
    }
    return fd;
}

/// Binds and listens. Binding ourselves makes "port in use" certain to be reported as such, which
/// libmicrohttpd's own start does not promise.
int OpenListenSocket(const std::string &address, int port, int backlog, int &boundPort)
{
    int fd = -1;
    if (address.empty()) {
        sockaddr_storage any{};
        auto &v6 = reinterpret_cast<sockaddr_in6 &>(any);
        v6.sin6_family = AF_INET6;
        v6.sin6_addr = in6addr_any;
        v6.sin6_port = htons(static_cast<uint16_t>(port));
        fd = TryListen(any, sizeof v6, true, backlog);
        // A machine without IPv6 is served on IPv4 alone.
        if (fd < 0 && (errno == EAFNOSUPPORT || errno == EADDRNOTAVAIL)) {
            any = {};
            auto &v4 = reinterpret_cast<sockaddr_in &>(any);
            v4.sin_family = AF_INET;
            v4.sin_addr.s_addr = htonl(INADDR_ANY);
            v4.sin_port = htons(static_cast<uint16_t>(port));
            fd = TryListen(any, sizeof v4, false, backlog);
        }
    } else {
        socklen_t length = 0;
        const auto addr = ListenAddressOf(address, port, length);
        if (!addr)
            throw std::runtime_error("Could not bind socket. The listen address \"" + address +
                                     "\" is no IP address.");
        fd = TryListen(*addr, length, false, backlog);
    }
    if (fd < 0) {
        const int error = errno;
        if (error == EADDRINUSE)
            throw std::runtime_error("Could not bind socket. Address and port are already in use.");
        // Never a fallback to every address: the owner asked for this one.
        // Linux keeps the ports below 1024 (by default) to the administrator.
        if (error == EACCES)
            throw std::runtime_error("Could not bind socket. Port " + std::to_string(port) +
                                     " needs administrator rights on Linux; ports from 1024 up, "
                                     "e.g. 8080, work for everyone.");
        if (error == EADDRNOTAVAIL || (!address.empty() && error == EAFNOSUPPORT))
            throw std::runtime_error("Could not bind socket. The listen address " + address +
                                     " is not an address of this machine.");
        throw std::runtime_error(std::string("Could not bind socket. ") + std::strerror(error));
    }
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &len);
    boundPort = bound.ss_family == AF_INET6
                    ? ntohs(reinterpret_cast<const sockaddr_in6 &>(bound).sin6_port)
                    : ntohs(reinterpret_cast<const sockaddr_in &>(bound).sin_port);
    return fd;
}

/// Reads and drops what the client has sent; false once it has closed or failed.
bool DrainSocket(int fd)
{
    char drain[16384];
    for (;;) {
        const ssize_t n = ::recv(fd, drain, sizeof drain, MSG_DONTWAIT);
        if (n > 0)
            continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    }
}

/// True when the client of `fd` has ended its side of the connection or reset it.
bool HungUp(int fd)
{
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

/// Sends a whole answer as far as the socket takes it at once, and ends the sending side.
void SendAndShutdown(int fd, const std::string &answer)
{
    [[maybe_unused]] const auto sent =
        ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(fd, SHUT_WR);
}

/// The answer to a new connection whose address has every connection busy.
const std::string &BusyAnswer()
{
    static const std::string answer = RefusalText(
        503, "Service Unavailable",
        "Service Unavailable: too many requests from your address are in progress. Try again in a "
        "moment.",
        "Retry-After: 2\r\n");
    return answer;
}

} // namespace

TClientKey ClientKey(const sockaddr *address)
{
    TClientKey key{};
    if (address == nullptr)
        return key;
    if (address->sa_family == AF_INET) {
        key[10] = key[11] = 0xff;
        const auto &v4 = reinterpret_cast<const sockaddr_in *>(address)->sin_addr;
        std::memcpy(key.data() + 12, &v4, 4);
    } else if (address->sa_family == AF_INET6) {
        const auto &v6 = reinterpret_cast<const sockaddr_in6 *>(address)->sin6_addr;
        std::memcpy(key.data(), &v6, 16);
    }
    return key;
}

std::string ClientText(const sockaddr *address)
{
    if (address == nullptr || (address->sa_family != AF_INET && address->sa_family != AF_INET6))
        return {};
    const TClientKey key = ClientKey(address);
    char text[INET6_ADDRSTRLEN] = {};
    static constexpr unsigned char Mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    const bool v4 = std::memcmp(key.data(), Mapped, sizeof Mapped) == 0;
    if (::inet_ntop(v4 ? AF_INET : AF_INET6, key.data() + (v4 ? 12 : 0), text, sizeof text) ==
        nullptr)
        return {};
    return text;
}

std::size_t TClientKeyHash::operator()(const TClientKey &key) const
{
    return std::hash<std::string_view>()(
        std::string_view(reinterpret_cast<const char *>(key.data()), key.size()));
}

std::string RefusalText(int status, const char *reason, std::string_view text,
                        std::string_view extraHeaders)
{
    std::string answer =
        "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nConnection: close\r\n";
    answer.append(extraHeaders);
    answer += "Content-Type: text/plain; charset=utf-8\r\nContent-Length: " +
              std::to_string(text.size()) + "\r\n\r\n";
    answer += text;
    return answer;
}

void AnswerRefusedHead(int fd, const THeadVerdict &verdict)
{
    SendAndShutdown(fd, RefusalText(verdict.Status, verdict.Reason, verdict.Text));
    // What the client sent is read first: closing over unread bytes would reset the connection
    // and could take the answer with it.
    DrainSocket(fd);
}

TAcceptGate::TAcceptGate(const std::string &address, int port, TLimits limits, THandOver handOver)
    : FLimits(limits), FHandOver(std::move(handOver))
{
    FListenFd = OpenListenSocket(address, port, FLimits.ListenBacklog, FBoundPort);
    FWakeFd = ::eventfd(0, EFD_CLOEXEC);
    FEpollFd = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event wake{EPOLLIN, {.fd = FWakeFd}};
    if (FWakeFd < 0 || FEpollFd < 0 || ::epoll_ctl(FEpollFd, EPOLL_CTL_ADD, FWakeFd, &wake) != 0) {
        CloseSocket(FListenFd);
        CloseSocket(FWakeFd);
        CloseSocket(FEpollFd);
        throw std::runtime_error("Could not start the HTTP server.");
    }
}

TAcceptGate::~TAcceptGate()
{
    Close();
    CloseSocket(FWakeFd);
    CloseSocket(FEpollFd);
}

void TAcceptGate::Start()
{
    FAcceptThread = std::thread([this] { AcceptLoop(); });
}

void TAcceptGate::Close()
{
    const uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(FWakeFd, &one, sizeof one);
    if (FAcceptThread.joinable())
        FAcceptThread.join();
    while (!FHeld.empty())
        Drop(FHeld.begin()->first);
    CloseSocket(FListenFd);
    FListenFd = -1;
}

std::size_t TAcceptGate::Count() const
{
    std::lock_guard lock(FLock);
    return FHeldCount + FPending + FServed.size();
}

bool TAcceptGate::Room() const
{
    std::lock_guard lock(FLock);
    return FPending + FServed.size() + FHeld.size() < FLimits.MaxConnections;
}

void TAcceptGate::AcceptLoop()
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
        const bool room = Room();
        // At the limit the listening socket is left alone, so new clients wait in the backlog;
        // a slot that frees is seen within a tenth of a second.
        if (room != listening) {
            epoll_event event{EPOLLIN, {.fd = FListenFd}};
            ::epoll_ctl(FEpollFd, room ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, FListenFd, &event);
            listening = room;
        }
        const auto untilSweep =
            std::chrono::duration_cast<std::chrono::milliseconds>(nextSweep - TClock::now());
        int timeout = static_cast<int>(std::max<long long>(0, untilSweep.count()));
        if (!room)
            timeout = std::min(timeout, 100);
        epoll_event events[64];
        const int n = ::epoll_wait(FEpollFd, events, 64, timeout);
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == FWakeFd)
                return;
            if (fd != FListenFd) {
                Look(fd, (events[i].events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0);
                continue;
            }
            // Accept what is queued, a batch at a time so that a stop is seen under a flood, and
            // up to the limit; the next wait sees the rest.
            for (int batch = 0; batch < 64 && Room(); ++batch) {
                sockaddr_storage addr{};
                socklen_t len = sizeof addr;
                const int client = ::accept4(FListenFd, reinterpret_cast<sockaddr *>(&addr), &len,
                                             SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (client < 0) {
                    // Out of descriptors or memory: the client stays in the backlog; the next
                    // wait tries again.
                    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    break;
                }
                Admit(client, addr, len, batch == 0);
            }
        }
    }
}

void TAcceptGate::Admit(int fd, const sockaddr_storage &addr, socklen_t length, bool lookNow)
{
    const TClientKey key = ClientKey(reinterpret_cast<const sockaddr *>(&addr));
    const auto full = [&] {
        std::lock_guard lock(FLock);
        const auto count = FPerAddress.find(key);
        return count != FPerAddress.end() && count->second >= FLimits.MaxPerAddress;
    };
    // Everyone behind one proxy or NAT shares an address: a new connection of theirs is served
    // in place of an idle one, and refused with an answer only when all of them are busy.
    if (full() && !MakeRoomFor(key)) {
        Refuse(fd, BusyAnswer(), key);
        return;
    }
    {
        std::lock_guard lock(FLock);
        ++FPerAddress[key];
        ++FHeldCount;
    }
    const auto now = TClock::now();
    THeld held;
    held.Addr = addr;
    held.AddrLength = length;
    held.Key = key;
    held.Since = now;
    held.HeadDeadline = now + FLimits.HeadTimeout;
    held.LastMoved = now;
    FHeld[fd] = held;
    // The first connection of a wake-up has had the wake-up's time to send its request, and
    // usually has: it is looked at once and handed over without entering the wait set. Those
    // accepted right after it seldom have; the wait reports what comes, with the others.
    if (lookNow)
        Look(fd, false);
    if (const auto still = FHeld.find(fd); still != FHeld.end() && !Watch(fd, still->second))
        Drop(fd);
}

bool TAcceptGate::Watch(int fd, THeld &held)
{
    if (held.Watched)
        return true;
    // Edge-triggered: a client that sends nothing new wakes nobody, though its bytes stay unread.
    // What has come since the last look is reported at once.
    epoll_event event{EPOLLIN | EPOLLRDHUP | EPOLLET, {.fd = fd}};
    held.Watched = ::epoll_ctl(FEpollFd, EPOLL_CTL_ADD, fd, &event) == 0;
    return held.Watched;
}

bool TAcceptGate::MakeRoomFor(const TClientKey &key)
{
    std::optional<int> heldFd;
    TClock::time_point oldest = TClock::time_point::max();
    for (const auto &[fd, held] : FHeld)
        if (!held.Closing && held.Key == key && held.Since < oldest) {
            heldFd = fd;
            oldest = held.Since;
        }
    {
        std::lock_guard lock(FLock);
        TServed *served = nullptr;
        for (auto &[k, c] : FServed) {
            if (c.Released || c.Address != key)
                continue;
            // Over for its client: nobody waits for the rest of its answer.
            if (c.LastAnswered && HungUp(c.Fd)) {
                served = &c;
                break;
            }
            if (c.BetweenRequests && c.Since < oldest) {
                served = &c;
                oldest = c.Since;
            }
        }
        if (served != nullptr) {
            // The server sees the connection end and closes it on its own thread; its place is
            // given to the new one now.
            ::shutdown(served->Fd, SHUT_RDWR);
            served->Released = true;
            served->BetweenRequests = false;
            served->WaitingForHead = false;
            ReleaseAddressLocked(key);
            return true;
        }
    }
    if (!heldFd)
        return false;
    Drop(*heldFd);
    return true;
}

void TAcceptGate::Look(int fd, bool hungUp)
{
    const auto held = FHeld.find(fd);
    if (held == FHeld.end())
        return;
    if (held->second.Closing) {
        if (DrainSocket(fd) && !hungUp)
            held->second.LastMoved = TClock::now();
        else
            Drop(fd);
        return;
    }
    char buffer[THeadVerdict::MaxLookedAt];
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
    const THeadVerdict verdict = JudgeHead(seen, FLimits.MaxBody);
    if (verdict.Kind == THeadVerdict::Incomplete) {
        if (hungUp) // it will never be whole
            Drop(fd);
        return;
    }
    if (verdict.Refused()) {
        Refuse(fd, RefusalText(verdict.Status, verdict.Reason, verdict.Text), held->second.Key);
        return;
    }
    const THeld taken = held->second;
    FHeld.erase(held);
    if (taken.Watched)
        ::epoll_ctl(FEpollFd, EPOLL_CTL_DEL, fd, nullptr);
    {
        std::lock_guard lock(FLock);
        ++FPending;
        --FHeldCount;
    }
    if (!FHandOver(fd, reinterpret_cast<const sockaddr *>(&taken.Addr), taken.AddrLength)) {
        std::lock_guard lock(FLock);
        if (FPending > 0)
            --FPending;
        ReleaseAddressLocked(taken.Key);
    }
}

void TAcceptGate::Refuse(int fd, const std::string &answer, const TClientKey &key)
{
    SendAndShutdown(fd, answer);
    const auto held = FHeld.find(fd);
    unsigned &closing = FClosing[key];
    if (closing >= FLimits.MaxPerAddress) {
        // Enough of this address's refusals are being read to their end already.
        DrainSocket(fd);
        if (held != FHeld.end())
            Drop(fd);
        else
            CloseSocket(fd);
        return;
    }
    const auto now = TClock::now();
    if (held == FHeld.end()) {
        THeld fresh;
        fresh.Key = key;
        fresh.Since = now;
        {
            std::lock_guard lock(FLock);
            ++FHeldCount;
        }
        if (!Watch(fd, FHeld[fd] = fresh)) {
            FHeld[fd].Closing = true;
            ++closing;
            Drop(fd);
            return;
        }
    } else {
        std::lock_guard lock(FLock);
        ReleaseAddressLocked(key);
    }
    THeld &refused = FHeld[fd];
    refused.Closing = true;
    refused.HeadDeadline = now + FLimits.HeadTimeout;
    refused.LastMoved = now;
    ++closing;
    Look(fd, false);
}

void TAcceptGate::Drop(int fd)
{
    const auto held = FHeld.find(fd);
    if (held == FHeld.end())
        return;
    const TClientKey key = held->second.Key;
    const bool closing = held->second.Closing;
    FHeld.erase(held);
    CloseSocket(fd); // which takes it out of the wait set
    if (closing) {
        if (const auto count = FClosing.find(key); count != FClosing.end() && --count->second == 0)
            FClosing.erase(count);
    }
    std::lock_guard lock(FLock);
    --FHeldCount;
    if (!closing)
        ReleaseAddressLocked(key);
}

void TAcceptGate::ReleaseAddressLocked(const TClientKey &address)
{
    if (const auto count = FPerAddress.find(address);
        count != FPerAddress.end() && --count->second == 0)
        FPerAddress.erase(count);
}

void TAcceptGate::Opened(const void *key, int fd, const sockaddr *address)
{
    TServed served;
    served.Fd = fd;
    served.Address = ClientKey(address);
    served.Since = TClock::now();
    served.HeadDeadline = served.Since + FLimits.HeadTimeout;
    std::lock_guard lock(FLock);
    if (FPending > 0)
        --FPending;
    FServed.emplace(key, served);
}

void TAcceptGate::WaitForHead(const void *key, bool waiting)
{
    std::lock_guard lock(FLock);
    if (const auto c = FServed.find(key); c != FServed.end()) {
        c->second.WaitingForHead = waiting;
        c->second.BetweenRequests = waiting;
        c->second.Since = TClock::now();
        c->second.HeadDeadline = c->second.Since + FLimits.HeadTimeout;
    }
}

void TAcceptGate::Answered(const void *key)
{
    std::lock_guard lock(FLock);
    if (const auto c = FServed.find(key); c != FServed.end())
        c->second.LastAnswered = true;
}

void TAcceptGate::Release(const void *key, bool closed)
{
    std::lock_guard lock(FLock);
    const auto c = FServed.find(key);
    if (c == FServed.end())
        return;
    if (!c->second.Released)
        ReleaseAddressLocked(c->second.Address);
    c->second.Released = true;
    c->second.BetweenRequests = false;
    if (closed)
        FServed.erase(c);
}

void TAcceptGate::CloseLateHeads()
{
    const auto now = TClock::now();
    std::vector<int> late;
    for (const auto &[fd, held] : FHeld)
        if (held.HeadDeadline <= now || now - held.LastMoved >= FLimits.IdleTimeout)
            late.push_back(fd);
    for (const int fd : late)
        Drop(fd);

    std::lock_guard lock(FLock);
    // A handed-over connection is taken up within moments; one dropped unannounced (out of
    // memory) must not hold its slot for ever.
    FPending = 0;
    for (auto &[key, c] : FServed) {
        if (c.WaitingForHead && c.HeadDeadline <= now) {
            // The server sees the connection end and closes it on its own thread.
            ::shutdown(c.Fd, SHUT_RDWR);
            c.WaitingForHead = false;
            c.BetweenRequests = false;
        }
    }
}
