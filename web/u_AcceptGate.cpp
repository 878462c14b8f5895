// The accept gate; see u_AcceptGate.h.
#include "web/u_AcceptGate.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstring>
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

/// Binds and listens. Binding ourselves makes "port in use" certain to be reported as such, which
/// libmicrohttpd's own start does not promise.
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
            throw std::runtime_error("Could not bind socket. Address and port are already in use.");
        // Never a fallback to every address: the owner asked for this one.
        // Linux keeps the ports below 1024 (by default) to the administrator.
        if (error == EACCES)
            throw std::runtime_error("Could not bind socket. Port " + std::to_string(port) +
                                     " needs administrator rights on Linux; ports from 1024 up, "
                                     "e.g. 8080, work for everyone.");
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

} // namespace

void AnswerRefusedHead(int fd, const THeadVerdict &verdict)
{
    const std::string_view text = verdict.Text;
    std::string answer = "HTTP/1.1 " + std::to_string(verdict.Status) + " " + verdict.Reason +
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
                sockaddr_in addr{};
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
                Admit(client, addr);
            }
        }
    }
}

void TAcceptGate::Admit(int fd, const sockaddr_in &addr)
{
    {
        std::lock_guard lock(FLock);
        unsigned &count = FPerAddress[addr.sin_addr.s_addr];
        if (count >= FLimits.MaxPerAddress) {
            CloseSocket(fd);
            return;
        }
        ++count;
        ++FHeldCount;
    }
    const auto now = TClock::now();
    FHeld[fd] = {addr, now + FLimits.HeadTimeout, now, 0};
    // Edge-triggered: a client that sends nothing new wakes nobody, though its bytes stay unread.
    epoll_event event{EPOLLIN | EPOLLRDHUP | EPOLLET, {.fd = fd}};
    if (::epoll_ctl(FEpollFd, EPOLL_CTL_ADD, fd, &event) != 0) {
        Drop(fd);
        return;
    }
    // Most clients have sent their request with the connection: no wait is needed for it.
    Look(fd, false);
}

void TAcceptGate::Look(int fd, bool hungUp)
{
    const auto held = FHeld.find(fd);
    if (held == FHeld.end())
        return;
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
    const THeadVerdict verdict = JudgeHead(seen);
    if (verdict.Kind == THeadVerdict::Incomplete) {
        if (hungUp) // it will never be whole
            Drop(fd);
        return;
    }
    if (verdict.Refused()) {
        AnswerRefusedHead(fd, verdict);
        Drop(fd);
        return;
    }
    const sockaddr_in addr = held->second.Addr;
    FHeld.erase(held);
    ::epoll_ctl(FEpollFd, EPOLL_CTL_DEL, fd, nullptr);
    {
        std::lock_guard lock(FLock);
        ++FPending;
        --FHeldCount;
    }
    if (!FHandOver(fd, addr)) {
        {
            std::lock_guard lock(FLock);
            if (FPending > 0)
                --FPending;
        }
        ReleaseAddress(addr.sin_addr.s_addr);
    }
}

void TAcceptGate::Drop(int fd)
{
    const auto held = FHeld.find(fd);
    if (held == FHeld.end())
        return;
    const in_addr_t address = held->second.Addr.sin_addr.s_addr;
    FHeld.erase(held);
    ::epoll_ctl(FEpollFd, EPOLL_CTL_DEL, fd, nullptr);
    CloseSocket(fd);
    {
        std::lock_guard lock(FLock);
        --FHeldCount;
    }
    ReleaseAddress(address);
}

void TAcceptGate::ReleaseAddress(in_addr_t address)
{
    std::lock_guard lock(FLock);
    if (const auto count = FPerAddress.find(address);
        count != FPerAddress.end() && --count->second == 0)
        FPerAddress.erase(count);
}

void TAcceptGate::Opened(const void *key, int fd, in_addr_t address)
{
    TServed served;
    served.Fd = fd;
    served.Address = address;
    served.HeadDeadline = TClock::now() + FLimits.HeadTimeout;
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
        c->second.HeadDeadline = TClock::now() + FLimits.HeadTimeout;
    }
}

void TAcceptGate::Release(const void *key, bool closed)
{
    bool release = false;
    in_addr_t address = 0;
    {
        std::lock_guard lock(FLock);
        const auto c = FServed.find(key);
        if (c == FServed.end())
            return;
        release = !c->second.Released;
        c->second.Released = true;
        address = c->second.Address;
        if (closed)
            FServed.erase(c);
    }
    if (release)
        ReleaseAddress(address);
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
        }
    }
}
