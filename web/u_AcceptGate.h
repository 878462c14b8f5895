// The accept gate: holds each new connection until its request head is whole, within limits.
#pragma once

#include "web/u_RequestHead.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <thread>
#include <unordered_map>

/// A client address as the per-address limit counts it: its 16 IPv6 bytes, an IPv4 address in its
/// v4-mapped form (::ffff:a.b.c.d), so that an IPv4 client is one address whether it reached an
/// IPv4 or a dual-stack socket. All zero for a family that is neither.
using TClientKey = std::array<unsigned char, 16>;
[[nodiscard]] TClientKey ClientKey(const sockaddr *address);
/// The client address as text: "192.0.2.7" for IPv4, also when v4-mapped, "2001:db8::7" for
/// IPv6; empty for another family or nullptr.
[[nodiscard]] std::string ClientText(const sockaddr *address);

struct TClientKeyHash {
    std::size_t operator()(const TClientKey &key) const;
};

/// The gate runs one thread, its accept loop (epoll), which holds the connections whose first
/// request head has not arrived yet: a held connection costs no thread. A whole head is judged
/// (JudgeHead) without being read; a refused one is answered here, and what its client still
/// sends is read and dropped until it closes (so that the answer is not lost to a reset), any
/// other goes to the hand-over, which serves it from then on. While every slot is taken, new
/// clients wait in the listen backlog. An address at its own limit makes room by ending a
/// connection that is over for its client (its last answer queued, and the client hung up: a
/// client that closes after an answer and connects again at once comes back before the server
/// has finished closing), else its connection idle the longest (one still sending its first
/// head, or a kept one between requests); with every one of them busy, the new one is answered
/// 503 with Retry-After. A request in progress (parked, or its handler at work) keeps its place
/// whether or not its client is still there. The gate
/// also keeps the served connections' slots, their addresses' counts and their head deadlines:
/// the server reports them with Opened, WaitForHead and Release, from any thread.
class TAcceptGate
{
public:
    struct TLimits {
        unsigned MaxConnections = 0; ///< held, handed over and served, all together
        /// Of one client address; a further one takes the place of its address's idle one, or
        /// is answered 503.
        unsigned MaxPerAddress = 0;
        /// A request head must have arrived this long after the connection opened or its last
        /// answer went out, or the connection is closed.
        std::chrono::seconds HeadTimeout{0};
        /// A held connection whose client sends nothing for this long is closed.
        std::chrono::seconds IdleTimeout{0};
        int ListenBacklog = 0; ///< pending connections the kernel keeps
        /// A first request that declares a longer body is refused 413 here.
        uint64_t MaxBody = UINT64_MAX - 1;
    };
    /// Takes a connection over (on the accept loop's thread); false when it could not, and the
    /// socket was closed. The taker reports the connection with Opened once it serves it.
    using THandOver = std::function<bool(int fd, const sockaddr *address, socklen_t length)>;

    /// Listens on `address` on `port` (0: any free one); accepts nothing until Start. An empty
    /// address is every local address, IPv6 and IPv4 on one socket where the machine has IPv6,
    /// else every IPv4 one. An IPv4 address listens on IPv4 alone, an IPv6 one ("::1", also
    /// written "[::1]") on IPv6 alone. Throws std::runtime_error("Could not bind socket. Address
    /// and port are already in use.") when the port is taken, "Could not bind socket. The listen
    /// address \"<text>\" is no IP address." and "Could not bind socket. The listen address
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
    void Opened(const void *key, int fd, const sockaddr *address);
    /// The connection's head deadline runs from now (`waiting`: it is between requests, and its
    /// address may end it to make room), or is met (a request is in progress).
    void WaitForHead(const void *key, bool waiting);
    /// The connection's last answer is queued: it closes once the answer is sent. Should its
    /// client hang up first, its address may give its place to a new connection.
    void Answered(const void *key);
    /// Gives the connection's address count back, once; `closed`: its slot too, and it is
    /// forgotten.
    void Release(const void *key, bool closed);

private:
    using TClock = std::chrono::steady_clock;
    void AcceptLoop();
    [[nodiscard]] bool Room() const;
    /// A connection just accepted: held for its head, after room was made at its address's
    /// limit; answered 503 when none could be made. `lookNow`: what it has sent is looked at
    /// before it waits.
    void Admit(int fd, const sockaddr_storage &addr, socklen_t length, bool lookNow);
    /// Ends `key`'s connection that is over for its client, else its connection idle the
    /// longest, held or served; false when each one has a request in progress.
    bool MakeRoomFor(const TClientKey &key);
    /// Looks at what a held connection has sent so far and hands it over once its head is whole;
    /// `hungUp`: the client has stopped sending.
    void Look(int fd, bool hungUp);
    /// Sends `answer` on a held connection, or on `fd` just accepted (not held), and reads what
    /// its client still sends until it closes, the idle limit or the head deadline; its address's
    /// count is given back at once.
    void Refuse(int fd, const std::string &answer, const TClientKey &key);
    /// Closes a held connection and gives its address's count back.
    void Drop(int fd);
    /// One connection fewer for `address`; the caller holds FLock.
    void ReleaseAddressLocked(const TClientKey &address);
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
        sockaddr_storage Addr{};
        socklen_t AddrLength = 0;
        TClientKey Key{};
        TClock::time_point Since; ///< accepted
        TClock::time_point HeadDeadline;
        TClock::time_point LastMoved; ///< when the client last sent something
        std::size_t Seen = 0;         ///< bytes it has sent so far
        /// Answered (refused) and read to its end; it no longer counts for its address.
        bool Closing = false;
        bool Watched = false; ///< in the accept loop's wait set
    };
    /// Puts a held connection into the wait set unless it is there; false when it could not.
    bool Watch(int fd, THeld &held);
    std::unordered_map<int, THeld> FHeld;
    /// Refused connections being read to their end, per address: past MaxPerAddress of them a
    /// refused one is closed right after its answer, so that refusals cannot fill the slots.
    std::unordered_map<TClientKey, unsigned, TClientKeyHash> FClosing;

    /// A served connection as the gate sees it.
    struct TServed {
        int Fd = -1;
        TClientKey Address{};
        bool Released = false; ///< its address's count was given back already
        bool WaitingForHead = true;
        bool BetweenRequests = false; ///< answered, and no next request begun
        bool LastAnswered = false;    ///< its last answer is queued; it closes after it
        TClock::time_point Since;     ///< opened, or its last answer went out
        TClock::time_point HeadDeadline;
    };

    mutable std::mutex FLock;
    std::size_t FHeldCount = 0; ///< FHeld's size, for other threads
    unsigned FPending = 0;      ///< handed over and not yet reported Opened
    /// Served and not yet released as closed. The server closes a descriptor only after it has
    /// released its connection, so a descriptor found here under FLock is still that connection's.
    std::unordered_map<const void *, TServed> FServed;
    /// Connections held or served per client address.
    std::unordered_map<TClientKey, unsigned, TClientKeyHash> FPerAddress;
};

/// The whole answer to a refused request: `status` and `reason`, "Connection: close", the
/// `extraHeaders` lines (each ending in CRLF) and `text` as plain text.
[[nodiscard]] std::string RefusalText(int status, const char *reason, std::string_view text,
                                      std::string_view extraHeaders = {});

/// Answers a refused request head on `fd` directly (its Status, Reason and Text, with
/// "Connection: close"), once, and ends the sending side; what the client sent is read first.
void AnswerRefusedHead(int fd, const THeadVerdict &verdict);
