// The request head's rules; see u_RequestHead.h.
#include "web/u_RequestHead.h"

#include "base/u_Text.h"

#include <charconv>
#include <system_error>

namespace
{

constexpr THeadVerdict Malformed{THeadVerdict::BadRequest, 400,
                                 "Bad Request: a malformed Content-Length", "Bad Request"};
constexpr THeadVerdict Conflicting{THeadVerdict::BadRequest, 400,
                                   "Bad Request: conflicting Content-Length headers",
                                   "Bad Request"};
constexpr THeadVerdict Uncountable{THeadVerdict::ContentTooLarge, 413, "Content Too Large",
                                   "Content Too Large"};
constexpr THeadVerdict NoRequest{THeadVerdict::BadRequest, 400,
                                 "Bad Request: this is no HTTP request", "Bad Request"};

/// The characters of an HTTP token, which a method is.
bool TokenChar(unsigned char c)
{
    if (c >= 'a' && c <= 'z')
        return true;
    if (c >= 'A' && c <= 'Z')
        return true;
    if (c >= '0' && c <= '9')
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

/// False when the method that `received` begins with (after any empty lines) holds a byte no
/// method can hold. A client that sends anything else (TLS, a binary protocol, noise) learns it
/// at once, not at the head deadline.
bool MethodCanBe(std::string_view received)
{
    std::size_t i = 0;
    while (i < received.size() && (received[i] == '\r' || received[i] == '\n'))
        ++i;
    if (i < received.size() && received[i] == ' ') // no method at all
        return false;
    for (; i < received.size() && received[i] != ' '; ++i)
        if (!TokenChar(static_cast<unsigned char>(received[i])))
            return false;
    return true;
}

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

} // namespace

void TContentLengths::Add(std::string_view value)
{
    if (FVerdict.Refused())
        return;
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
    uint64_t n = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (value.empty() || value.front() == '-' || value.front() == '+' ||
        (ec != std::errc() && ec != std::errc::result_out_of_range) ||
        end != value.data() + value.size())
        FVerdict = Malformed;
    // The largest number also means "length unknown" to libmicrohttpd.
    else if (ec == std::errc::result_out_of_range || n == UINT64_MAX)
        FVerdict = Uncountable;
    else if (FFirst && *FFirst != n)
        FVerdict = Conflicting;
    else if (n > FMaxBody)
        FVerdict = Uncountable;
    FFirst = n;
}

THeadVerdict JudgeHead(std::string_view received, uint64_t maxBody)
{
    const std::string_view seen = received.substr(0, THeadVerdict::MaxLookedAt);
    if (!MethodCanBe(seen))
        return NoRequest;
    const std::size_t headEnd = seen.find("\r\n\r\n");
    if (headEnd == std::string_view::npos)
        return {seen.size() < THeadVerdict::MaxLookedAt ? THeadVerdict::Incomplete
                                                        : THeadVerdict::TooLong};
    // Every header line after the request line, each with its own line end.
    constexpr std::string_view Name = "content-length:";
    const std::string_view head = seen.substr(0, headEnd + 2);
    TContentLengths lengths(maxBody);
    for (std::size_t pos = head.find("\r\n"); pos != std::string_view::npos;) {
        const std::size_t start = pos + 2;
        pos = head.find("\r\n", start);
        const std::string_view line = head.substr(start, pos - start);
        if (line.size() >= Name.size() && SameText(line.substr(0, Name.size()), Name))
            lengths.Add(line.substr(Name.size()));
    }
    return lengths.Verdict();
}

bool ServedMethod(std::string_view method)
{
    return method == "GET" || method == "POST" || method == "HEAD";
}

bool AsksToKeepAlive(std::string_view connectionHeader)
{
    return HasToken(connectionHeader, "keep-alive");
}

bool KeepsConnection(std::string_view version, const char *connectionHeader)
{
    const std::string_view header = connectionHeader != nullptr ? connectionHeader : "";
    if (version == "HTTP/1.0" || version == "HTTP/0.9")
        return AsksToKeepAlive(header);
    return !HasToken(header, "close");
}

std::size_t DecodePathInPlace(char *path)
{
    char *out = path;
    for (const char *in = path; *in != '\0';) {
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
    return static_cast<std::size_t>(out - path);
}
