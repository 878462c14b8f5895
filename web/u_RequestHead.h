// The rules a request head must meet before it is served, judged on its bytes alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

/// What the bytes a connection has sent so far call for. The accept gate judges a connection's
/// first request with JudgeHead; later requests on a kept connection are read by libmicrohttpd,
/// and their Content-Length headers are judged with TContentLengths.
struct THeadVerdict {
    enum TKind {
        Incomplete,      ///< the head has not ended: wait for more bytes
        Ok,              ///< a whole head with nothing wrong in it: serve it
        TooLong,         ///< no end within MaxLookedAt: served as it is, libmicrohttpd refuses it
        BadRequest,      ///< not a request, or a malformed or conflicting Content-Length: 400
        ContentTooLarge, ///< a Content-Length past the body limit or past counting: 413
    };

    /// Bytes of a head that are looked at; a longer head is handed over unjudged.
    static constexpr std::size_t MaxLookedAt = 8192;

    TKind Kind = Incomplete;
    /// The answer's status for BadRequest and ContentTooLarge; 0 otherwise.
    int Status = 0;
    /// The answer's plain-text body and its status line's reason for a refusal; "" otherwise.
    const char *Text = "";
    const char *Reason = "";

    /// True when the request is answered with Status and Text, and its connection closed.
    [[nodiscard]] bool Refused() const { return Status != 0; }
};

/// No limit on a declared body but what can be counted.
inline constexpr uint64_t AnyBodyLength = UINT64_MAX - 1;

/// Judges the bytes a connection has sent so far (only its first MaxLookedAt are looked at). A
/// method with a byte that no method has (a NUL, a control byte, a non-token character, also
/// before the head is whole) is refused 400 at once; empty lines before the request line are
/// let through. A declared body over `maxBody` bytes is refused 413.
[[nodiscard]] THeadVerdict JudgeHead(std::string_view received, uint64_t maxBody = AnyBodyLength);

/// The verdict on one request's Content-Length header values, given one after another: each must
/// be a plain decimal number, all of them the same, and none over `maxBody`. Ok while nothing is
/// wrong.
class TContentLengths
{
public:
    explicit TContentLengths(uint64_t maxBody = AnyBodyLength) : FMaxBody(maxBody) {}
    void Add(std::string_view value);
    [[nodiscard]] const THeadVerdict &Verdict() const { return FVerdict; }

private:
    uint64_t FMaxBody;
    THeadVerdict FVerdict{THeadVerdict::Ok};
    std::optional<uint64_t> FFirst;
};

/// True for the methods that reach the handler: "GET", "POST" and "HEAD", exactly so written.
[[nodiscard]] bool ServedMethod(std::string_view method);

/// True when a Connection header's value names "keep-alive" (in any letter case, among others).
[[nodiscard]] bool AsksToKeepAlive(std::string_view connectionHeader);

/// True when the connection stays open after the answer: for HTTP/1.1 (and later) unless the
/// Connection header (nullptr: none) names "close", for older versions only when it names
/// "keep-alive".
[[nodiscard]] bool KeepsConnection(std::string_view version, const char *connectionHeader);

/// Decodes %HH in the NUL-terminated `path` in place and returns its new length. Malformed
/// escapes stay as they are, and so does "%00": a NUL would silently cut the path short wherever
/// it is used as a C string.
std::size_t DecodePathInPlace(char *path);
