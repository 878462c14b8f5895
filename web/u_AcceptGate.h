// The accept gate: holds each new connection until its request head is whole, within limits.
#pragma once

#include "web/u_RequestHead.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <thread>
#include <unordered_map>

/// The gate runs one thread, its accept loop (epoll), which holds the connections whose first
/// request head has not arrived yet: a held connection costs no thread. A whole head is judged
/// (JudgeHead) without being read; a refused one is answered here and closed, any other goes to
/// the hand-over, which serves it from then on. While every slot is taken, new clients wait in
/// the listen backlog. The gate also keeps the served connections' slots, their addresses' counts
/// and their head deadlines: the server reports them with Opened, WaitForHead and Release, from
/// any thread.
class TAcceptGate
{
public:
    struct TLimits {
        unsigned MaxConnections = 0; ///< held, handed over and served, all together
        unsigned MaxPerAddress = 0;  ///< of one client address; further ones are closed at once
        /// A request head must have arrived this long after the connection opened or its last
        /// answer went out, or the connection is closed.
        std::chrono::seconds HeadTimeout{0};
        /// A held connection whose client sends nothing for this long is closed.
        std::chrono::seconds IdleTimeout{0};
        int ListenBacklog = 0; ///< pending connections the kernel keeps
    };
    /// Takes a connection over (on the accept loop's thread); false when it could not, and the
    /// socket was closed. The taker reports the connection with Opened once it serves it.
    using THandOver = std::function<bool(int fd, const sockaddr_in &address)>;

    /// Listens on `address` (all local IPv4 addresses when empty) on `port` (0: any free one);
    /// accepts nothing until Start. Throws std::runtime_error("Could not bind socket. Address and
    /// port are already in use.") when the port is taken, "Could not bind socket. The listen
    /// address \"<text>\" is no IPv4 address." and "Could not bind socket. The listen address
    /// <address> is not an address of this machine." for an address that cannot be used, and
    /// "Could not bind socket. <reason>" for any other failure.
    TAcceptGate(const std::string &address, int port, TLimits limits, THandOver handOver);
    /// Closes as Close does.
    ~TAcceptGate();
    TAcceptGate(const TAcceptGate &) = delete;
    TAcceptGate &operator=(const TAcceptGate &) = delete;

    /// Starts the accept loop.
    void Start();
    /// Stops accepting, closes the listening socket and every connection still held. New clients
    /// are refused from then on.
    void Close();
    [[nodiscard]] int BoundPort() const { return FBoundPort; }
    /// Connections held, handed over and served that have not been released as closed.
    [[nodiscard]] std::size_t Count() const;

    /// A handed-over connection is served now; its head deadline runs. `key` names it from here on.
    void Opened(const void *key, int fd, in_addr_t address);
    /// The connection's head deadline runs from now (`waiting`), or is met.
    void WaitForHead(const void *key, bool waiting);
    /// Gives the connection's address count back, once; `closed`: its slot too, and it is
    /// forgotten.
    void Release(const void *key, bool closed);

private:
    using TClock = std::chrono::steady_clock;
    void AcceptLoop();
    [[nodiscard]] bool Room() const;
    /// A connection just accepted: refused over its address's limit, else held for its head.
    void Admit(int fd, const sockaddr_in &addr);
    /// Looks at what a held connection has sent so far and hands it over once its head is whole;
    /// `hungUp`: the client has stopped sending.
    void Look(int fd, bool hungUp);
    /// Closes a held connection and gives its address's count back.
    void Drop(int fd);
    /// One connection fewer for `address`.
    void ReleaseAddress(in_addr_t address);
    /// Ends every held connection whose head is overdue or that has sent nothing for the idle
    /// timeout, and every served one whose head is overdue.
    void CloseLateHeads();

    const TLimits FLimits;
    const THandOver FHandOver;
    int FListenFd = -1;
    int FWakeFd = -1; ///< eventfd that ends the accept loop
    int FEpollFd = -1;
    int FBoundPort = 0;
    std::thread FAcceptThread;

    /// A connection accepted and not yet handed over; the accept loop's alone.
    struct THeld {
        sockaddr_in Addr{};
        TClock::time_point HeadDeadline;
        TClock::time_point LastMoved; ///< when the client last sent something
        std::size_t Seen = 0;         ///< bytes it has sent so far
    };
    std::unordered_map<int, THeld> FHeld;

    /// A served connection as the gate sees it.
    struct TServed {
        int Fd = -1;
        in_addr_t Address = 0;
        bool Released = false; ///< its address's count was given back already
        bool WaitingForHead = true;
        TClock::time_point HeadDeadline;
    };

    mutable std::mutex FLock;
    std::size_t FHeldCount = 0; ///< FHeld's size, for other threads
    unsigned FPending = 0;      ///< handed over and not yet reported Opened
    /// Served and not yet released as closed. The server closes a descriptor only after it has
    /// released its connection, so a descriptor found here under FLock is still that connection's.
    std::unordered_map<const void *, TServed> FServed;
    /// Connections held or served per client address.
    std::unordered_map<in_addr_t, unsigned> FPerAddress;
};

/// Answers a refused request head on `fd` directly (its Status, Reason and Text, with
/// "Connection: close"), once, and ends the sending side; what the client sent is read first.
void AnswerRefusedHead(int fd, const THeadVerdict &verdict);
