// A small HTTP client over plain sockets for the server tests: it sends exactly the bytes a test
// gives, so malformed and unfinished requests can be sent as well as ordinary ones.
#pragma once

#include "support/HangGuard.h"

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using namespace std::chrono_literals;

/// A connected TCP socket to 127.0.0.1, closed when it goes out of scope.
class TClientSocket
{
public:
    /// Connects to 127.0.0.1:`port` from the next of many loopback addresses, so that the sockets
    /// of a test stand for different clients (the server limits connections per address).
    /// Throws std::system_error when the connection is refused.
    explicit TClientSocket(int port);
    /// The same from the loopback address `from` ("127.0.0.2").
    TClientSocket(int port, const char *from);
    /// Connects to `address` ("127.0.0.1", "::1", "::ffff:127.0.0.1"):`port`, from `from` of the
    /// same family when given. Throws std::system_error when the connection is refused.
    [[nodiscard]] static TClientSocket To(const std::string &address, int port,
                                          const char *from = nullptr);
    ~TClientSocket();
    TClientSocket(TClientSocket &&other) noexcept : FFd(std::exchange(other.FFd, -1)) {}
    TClientSocket &operator=(TClientSocket &&) = delete;

    /// Sends every byte; false when the connection failed first (the rest is not sent).
    bool Send(std::string_view bytes) const;
    /// Reads until the server closes the connection or `timeout` passes. `closed` tells which.
    std::string ReadAll(std::chrono::milliseconds timeout, bool *closed = nullptr) const;
    /// Reads one answer on a connection kept open: its head and as many body bytes as its
    /// Content-Length gives. Stops early when the server closes or `timeout` passes.
    std::string ReadReply(std::chrono::milliseconds timeout) const;
    /// Ends the sending side: the server reads the end of what was sent.
    void EndSending() const;
    /// Reads until the connection ends: 0 when the server closed it in order, the error (such as
    /// ECONNRESET) when it ended otherwise or was reset after its end, -1 when it is still open
    /// after `timeout`.
    [[nodiscard]] int ReadToEnd(std::chrono::milliseconds timeout) const;
    /// True when the server has closed the connection (or sent something) within `timeout`.
    [[nodiscard]] bool ReadableWithin(std::chrono::milliseconds timeout) const;
    void Close();

private:
    TClientSocket() = default;
    int FFd = -1;
};

struct THttpReply {
    int Status = 0; ///< 0 when no status line arrived
    std::vector<std::pair<std::string, std::string>> Headers;
    std::string Body;
    bool Closed = false; ///< the server closed the connection after answering

    /// The value of the first header named `name` (any case); empty when there is none.
    [[nodiscard]] std::string Header(std::string_view name) const;
    [[nodiscard]] bool HasHeader(std::string_view name) const;
};

/// Splits a raw answer into status, headers and body.
THttpReply ParseReply(const std::string &raw);
/// "METHOD path HTTP/1.1" with a Host header and "Connection: close" (the reader waits for the
/// close), and the body with its Content-Length if given.
std::string RequestText(std::string_view method, std::string_view path, std::string_view body = {});
/// Sends `raw` on a new connection and reads the answer until the server closes.
THttpReply SendRaw(int port, std::string_view raw, std::chrono::milliseconds timeout = HangGuard);
/// One ordinary request.
THttpReply Fetch(int port, std::string_view method, std::string_view path,
                 std::string_view body = {});
