// A small HTTP client over plain sockets; see HttpClient.h.
#include "HttpClient.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace
{

/// The next of 4,000 loopback addresses, 127.1.0.1 to 127.1.15.250, in turn.
in_addr_t NextClientAddress()
{
    // Atomic because clients may be made on several threads at once; each call still takes a
    // number of its own.
    static std::atomic<unsigned> next{0};
    const unsigned n = next++ % 4000;
    return htonl((127u << 24) | (1u << 16) | ((n / 250) << 8) | (n % 250 + 1));
}

} // namespace

TClientSocket::TClientSocket(int port) : TClientSocket(port, nullptr) {}

// With a null `from` the source is the next address of the pool; otherwise the text given replaces
// it.
TClientSocket::TClientSocket(int port, const char *from)
{
    FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (FFd < 0)
        throw std::system_error(errno, std::generic_category(), "socket");
    // The port stays zero, so the system picks a free one at bind.
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = NextClientAddress();
    if (from != nullptr && ::inet_pton(AF_INET, from, &source.sin_addr) != 1)
        throw std::invalid_argument(std::string("not an IPv4 address: ") + from);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // The bind must come before the connect, since connecting an unbound socket would let the
    // system choose the source address.
    if (::bind(FFd, reinterpret_cast<const sockaddr *>(&source), sizeof source) != 0 ||
        ::connect(FFd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
        // The error is saved first because close may overwrite errno. The descriptor is closed by
        // hand, as a destructor does not run for an object whose constructor throws.
        const int error = errno;
        ::close(FFd);
        FFd = -1;
        throw std::system_error(error, std::generic_category(), "connect");
    }
}

TClientSocket TClientSocket::To(const std::string &address, int port, const char *from)
{
    // Large enough for either family, and zeroed, so that the source port is left for the system
    // to choose.
    sockaddr_storage to{};
    sockaddr_storage source{};
    socklen_t length = 0;
    auto &v4 = reinterpret_cast<sockaddr_in &>(to);
    auto &v6 = reinterpret_cast<sockaddr_in6 &>(to);
    if (::inet_pton(AF_INET, address.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(static_cast<uint16_t>(port));
        length = sizeof v4;
        auto &s4 = reinterpret_cast<sockaddr_in &>(source);
        s4.sin_family = AF_INET;
        if (from != nullptr && ::inet_pton(AF_INET, from, &s4.sin_addr) != 1)
            throw std::invalid_argument(std::string("not an IPv4 address: ") + from);
    } else if (::inet_pton(AF_INET6, address.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(static_cast<uint16_t>(port));
        length = sizeof v6;
        auto &s6 = reinterpret_cast<sockaddr_in6 &>(source);
        s6.sin6_family = AF_INET6;
        if (from != nullptr && ::inet_pton(AF_INET6, from, &s6.sin6_addr) != 1)
            throw std::invalid_argument(std::string("not an IPv6 address: ") + from);
    } else {
        throw std::invalid_argument("not an IP address: " + address);
    }
    // The object owns the descriptor from here on, so a throw below closes it through the
    // destructor.
    TClientSocket socket;
    socket.FFd = ::socket(to.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket.FFd < 0)
        throw std::system_error(errno, std::generic_category(), "socket");
    // Without `from` the bind is skipped and the system chooses the source address.
    if ((from != nullptr &&
         ::bind(socket.FFd, reinterpret_cast<const sockaddr *>(&source), length) != 0) ||
        ::connect(socket.FFd, reinterpret_cast<const sockaddr *>(&to), length) != 0)
        throw std::system_error(errno, std::generic_category(), "connect");
    return socket;
}

TClientSocket::~TClientSocket()
{
    Close();
}

// May be called more than once: the -1 left behind keeps the destructor from closing a descriptor
// number that has since been reused.
void TClientSocket::Close()
{
    if (FFd >= 0)
        ::close(FFd);
    FFd = -1;
}

bool TClientSocket::Send(std::string_view bytes) const
{
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would
        // by default end the whole test program.
        const ssize_t n = ::send(FFd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // The server may close early (an over-long request); what it answered is still read.
            return false;
        }
        // send may take only part of the bytes; the loop goes on with the rest.
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

void TClientSocket::EndSending() const
{
    ::shutdown(FFd, SHUT_WR);
}

int TClientSocket::ReadToEnd(std::chrono::milliseconds timeout) const
{
    // One deadline for the whole call: a server that sends a byte now and then cannot extend it.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[65536];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !ReadableWithin(left))
            return -1;
        // What arrives is dropped; only the way the connection ends matters here.
        const ssize_t n = ::recv(FFd, buffer, sizeof buffer, 0);
        if (n == 0) {
            // The end was read before a reset that came after it: the reset is kept as an error.
            int error = 0;
            socklen_t length = sizeof error;
            ::getsockopt(FFd, SOL_SOCKET, SO_ERROR, &error, &length);
            return error;
        }
        if (n < 0 && errno != EINTR)
            return errno;
    }
}

bool TClientSocket::ReadableWithin(std::chrono::milliseconds timeout) const
{
    pollfd p{FFd, POLLIN, 0};
    // poll also reports a hang-up or an error without being asked, so a reset counts as readable
    // and the recv that follows tells what happened.
    return ::poll(&p, 1, static_cast<int>(timeout.count())) > 0;
}

std::string TClientSocket::ReadAll(std::chrono::milliseconds timeout, bool *closed) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string data;
    char buffer[65536];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !ReadableWithin(left)) {
            if (closed)
                *closed = false;
            return data;
        }
        const ssize_t n = ::recv(FFd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // A reset ends the text just as an orderly close does; ReadToEnd tells the two apart.
        if (n <= 0) { // closed, or reset by the server
            if (closed)
                *closed = true;
            return data;
        }
        data.append(buffer, static_cast<size_t>(n));
    }
}

std::string TClientSocket::ReadReply(std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string data;
    char buffer[65536];
    for (;;) {
        // Checked before each read, so a complete answer returns at once instead of waiting for a
        // close that a kept-open connection doesn't bring.
        if (const size_t headEnd = data.find("\r\n\r\n"); headEnd != std::string::npos) {
            const THttpReply reply = ParseReply(data);
            const std::string length = reply.Header("Content-Length");
            // With the blank line found at 40 and a Content-Length of 5, the answer is complete at
            // 40 + 4 + 5 = 49 bytes. Without that header it is complete once the head is.
            if (headEnd + 4 + (length.empty() ? 0 : std::stoul(length)) <= data.size())
                return data;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !ReadableWithin(left))
            return data;
        const ssize_t n = ::recv(FFd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return data;
        data.append(buffer, static_cast<size_t>(n));
    }
}

std::string THttpReply::Header(std::string_view name) const
{
    for (const auto &[key, value] : Headers) {
        // The sizes are compared first because std::equal reads as many characters of `name` as
        // `key` has.
        if (key.size() == name.size() &&
            std::equal(key.begin(), key.end(), name.begin(),
                       [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
            return value;
    }
    return {};
}

// Tells a header with an empty value from a missing one, which Header returns alike.
bool THttpReply::HasHeader(std::string_view name) const
{
    for (const auto &[key, value] : Headers) {
        if (key.size() == name.size() &&
            std::equal(key.begin(), key.end(), name.begin(),
                       [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
            return true;
    }
    return false;
}

// Text that doesn't begin with "HTTP/" or whose head is unfinished gives the default reply, with
// status 0. `Closed` is left for SendRaw to set.
THttpReply ParseReply(const std::string &raw)
{
    THttpReply reply;
    const size_t headEnd = raw.find("\r\n\r\n");
    if (raw.compare(0, 5, "HTTP/") != 0 || headEnd == std::string::npos)
        return reply;
    const size_t space = raw.find(' ');
    // In "HTTP/1.1 200 OK" the first space is at 8, so the three characters from 9 give 200.
    reply.Status = std::stoi(raw.substr(space + 1, 3));
    size_t pos = raw.find("\r\n") + 2;
    // The last header's line end is the one at headEnd, so `pos` then passes it and the loop
    // stops; a head with only a status line skips the loop.
    while (pos < headEnd) {
        const size_t eol = raw.find("\r\n", pos);
        const std::string line = raw.substr(pos, eol - pos);
        // Only the first colon splits the line, so a value may hold colons itself.
        const size_t colon = line.find(':');
        if (colon != std::string::npos) {
            size_t start = colon + 1;
            while (start < line.size() && line[start] == ' ')
                ++start;
            reply.Headers.emplace_back(line.substr(0, colon), line.substr(start));
        }
        pos = eol + 2;
    }
    // Everything after the blank line, not cut to Content-Length, so surplus bytes stay visible to
    // a test.
    reply.Body = raw.substr(headEnd + 4);
    return reply;
}

std::string RequestText(std::string_view method, std::string_view path, std::string_view body)
{
    std::string text;
    text.append(method).append(" ").append(path).append(
        " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n");
    if (!body.empty())
        text.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
    text.append("\r\n").append(body);
    return text;
}

THttpReply SendRaw(int port, std::string_view raw, std::chrono::milliseconds timeout)
{
    TClientSocket socket(port);
    // The result is ignored on purpose: a server may answer and close before it has taken the
    // whole request, and that answer is still read.
    socket.Send(raw);
    bool closed = false;
    THttpReply reply = ParseReply(socket.ReadAll(timeout, &closed));
    reply.Closed = closed;
    return reply;
}

// The path is sent as given, without any escaping, and the wait is SendRaw's default.
THttpReply Fetch(int port, std::string_view method, std::string_view path, std::string_view body)
{
    return SendRaw(port, RequestText(method, path, body));
}
