// The request head's rules on bytes alone, from tables: where a head ends, what its first bytes and
// its Content-Length headers call for, the methods served, keep-alive and the path's decoding.
#include "web/u_RequestHead.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{

// One row: the bytes received so far and the verdict they must give. A Status of 0 with an empty
// Text stands for a head that is not refused, and the loop below derives the expected Refused()
// from that, so a refusal row must carry a status other than 0.
struct THeadCase {
    std::string Received;
    THeadVerdict::TKind Kind;
    int Status;
    const char *Text;
};

// Ends after the Host line without the empty line that closes a head, so each row appends its own
// headers and must add the closing "\r\n\r\n" itself.
const std::string Line = "POST /cmd/play HTTP/1.1\r\nHost: x\r\n";

TEST(RequestHead, WhatTheBytesSoFarCallFor)
{
    // Five bytes of "GET /" and MaxLookedAt letters make MaxLookedAt + 5 bytes with no line end,
    // enough to cut a head at any length around the limit. Cut at MaxLookedAt - 4 and closed with
    // four bytes, the head fills the limit exactly and is Ok; cut at MaxLookedAt - 2, it ends two
    // bytes past the limit and is TooLong.
    const std::string overlong = "GET /" + std::string(THeadVerdict::MaxLookedAt, 'a');
    const THeadCase cases[] = {
        {"", THeadVerdict::Incomplete, 0, ""},
        {"GET / HTTP/1.1\r\nHost: x\r\n", THeadVerdict::Incomplete, 0, ""},
        {"GET / HTTP/1.1\r\nHost: x\r\n\r", THeadVerdict::Incomplete, 0, ""},
        {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", THeadVerdict::Ok, 0, ""},
        // What follows the head is not looked at.
        {"GET / HTTP/1.1\r\n\r\nContent-Length: x\r\n\r\n", THeadVerdict::Ok, 0, ""},
        {Line + "Content-Length: 3\r\n\r\nabc", THeadVerdict::Ok, 0, ""},
        {Line + "content-LENGTH:\t 3 \t\r\n\r\nabc", THeadVerdict::Ok, 0, ""},
        {Line + "Content-Length: 3\r\nContent-Length: 3\r\n\r\nabc", THeadVerdict::Ok, 0, ""},
        {Line + "Content-Length: 3\r\nContent-Length: 03\r\n\r\nabc", THeadVerdict::Ok, 0, ""},
        {Line + "Content-Length: 0\r\n\r\n", THeadVerdict::Ok, 0, ""},
        // A header whose name only begins alike is another header.
        {Line + "Content-Lengthy: x\r\n\r\n", THeadVerdict::Ok, 0, ""},
        {Line + "X-Content-Length: x\r\n\r\n", THeadVerdict::Ok, 0, ""},
        {Line + "Content-Length: -5\r\n\r\nabc", THeadVerdict::BadRequest, 400,
         "Bad Request: a malformed Content-Length"},
        {Line + "Content-Length: +5\r\n\r\nabc", THeadVerdict::BadRequest, 400,
         "Bad Request: a malformed Content-Length"},
        {Line + "Content-Length: 3x\r\n\r\nabc", THeadVerdict::BadRequest, 400,
         "Bad Request: a malformed Content-Length"},
        {Line + "Content-Length: \r\n\r\n", THeadVerdict::BadRequest, 400,
         "Bad Request: a malformed Content-Length"},
        {Line + "Content-Length: 3 4\r\n\r\n", THeadVerdict::BadRequest, 400,
         "Bad Request: a malformed Content-Length"},
        {Line + "Content-Length: 3\r\nContent-Length: 5\r\n\r\nabc", THeadVerdict::BadRequest, 400,
         "Bad Request: conflicting Content-Length headers"},
        {Line + "Content-Length: 3\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd",
         THeadVerdict::BadRequest, 400, "Bad Request: conflicting Content-Length headers"},
        // The first thing wrong is the one answered.
        {Line + "Content-Length: x\r\nContent-Length: 5\r\n\r\n", THeadVerdict::BadRequest, 400,
         "Bad Request: a malformed Content-Length"},
        {Line + "Content-Length: 99999999999999999999999\r\n\r\nabc", THeadVerdict::ContentTooLarge,
         413, "Content Too Large"},
        // The largest number means "length unknown" to libmicrohttpd.
        {Line + "Content-Length: 18446744073709551615\r\n\r\nabc", THeadVerdict::ContentTooLarge,
         413, "Content Too Large"},
        {Line + "Content-Length: 18446744073709551614\r\n\r\n", THeadVerdict::Ok, 0, ""},
        // Past what is looked at, a head without an end goes on unjudged; one that ends within
        // it is judged.
        {overlong, THeadVerdict::TooLong, 0, ""},
        {overlong.substr(0, THeadVerdict::MaxLookedAt - 1), THeadVerdict::Incomplete, 0, ""},
        {overlong.substr(0, THeadVerdict::MaxLookedAt - 4) + "\r\n\r\n", THeadVerdict::Ok, 0, ""},
        {overlong.substr(0, THeadVerdict::MaxLookedAt - 2) + "\r\n\r\n", THeadVerdict::TooLong, 0,
         ""},
    };
    for (const auto &c : cases) {
        // Cut short because the rows built from overlong would fill the message with thousands of
        // letters.
        SCOPED_TRACE(c.Received.substr(0, 120));
        // No body limit is given here, so the default one applies; the row with
        // 18446744073709551614 shows that it lets through every length but the largest 64-bit
        // number.
        const THeadVerdict verdict = JudgeHead(c.Received);
        EXPECT_EQ(verdict.Kind, c.Kind);
        EXPECT_EQ(verdict.Status, c.Status);
        EXPECT_STREQ(verdict.Text, c.Text);
        // Incomplete and TooLong carry status 0 and so must not count as refused: neither of them
        // is answered with an error.
        EXPECT_EQ(verdict.Refused(), c.Status != 0);
        if (verdict.Refused()) {
            // Reason is the short phrase that belongs to the status, while Text may add what was
            // wrong: a conflicting length has the reason "Bad Request" and a longer text.
            EXPECT_STREQ(verdict.Reason, c.Status == 413 ? "Content Too Large" : "Bad Request");
        }
    }
}

TEST(RequestHead, AHeadThatCannotBeARequestIsRefusedAtItsFirstBytes)
{
    // Rows with a zero byte in the middle need an explicit length, since a plain literal converts
    // to a string only up to its first zero: the 17 counts GET, the zero byte and the 13 bytes
    // after it. The TLS row is a plain literal, so its last zero is dropped and four bytes are
    // judged.
    const struct {
        std::string Received;
        bool Refused;
    } cases[] = {
        {std::string("\0", 1), true},
        {std::string("GET\0 / HTTP/1.1\r\n", 17), true},
        {"\x16\x03\x01\x02\x00", true}, // a TLS client hello
        {"\x01", true},
        {"\x7f", true},
        {"\xff\xfe", true},
        {" GET / HTTP/1.1\r\n", true}, // no method at all
        {"\tGET", true},
        {"G(T / HTTP/1.1\r\n", true},
        {"GE\"T", true},
        {"{\"json\": 1}", true},
        {"\r\n ", true},
        // What can still begin a request waits for the rest of it.
        {"G", false},
        {"GET", false},
        {"GET ", false},
        {"GET /\x01 HTTP/1.1\r\n", false}, // past the method, libmicrohttpd judges
        {"M-SEARCH * HTTP/1.1\r\n", false},
        {"x!#$%&'*+-.^_`|~9 /", false},
        {"\r\nGET / HTTP/1.1\r\n", false}, // an empty line before it is let through
        {"\n", false},
    };
    for (const auto &c : cases) {
        // PrintToString escapes control characters and other unprintable bytes, which would garble
        // the message if they were written raw.
        SCOPED_TRACE(::testing::PrintToString(c.Received));
        const THeadVerdict verdict = JudgeHead(c.Received);
        EXPECT_EQ(verdict.Refused(), c.Refused);
        if (c.Refused) {
            EXPECT_EQ(verdict.Kind, THeadVerdict::BadRequest);
            EXPECT_EQ(verdict.Status, 400);
            EXPECT_STREQ(verdict.Text, "Bad Request: this is no HTTP request");
        } else {
            // None of these rows holds the empty line that closes a head, so waiting is the one
            // right verdict. The row that starts with "\r\n" also shows that an empty line before
            // the request is not taken for the head's end.
            EXPECT_EQ(verdict.Kind, THeadVerdict::Incomplete);
        }
    }
}

TEST(RequestHead, ADeclaredBodyOverTheLimitIs413)
{
    // The limit is 1000 and counts as allowed: 1000 passes and 1001 does not. "001000" passes
    // because the number's value is compared, not its count of digits.
    const struct {
        const char *Length;
        THeadVerdict::TKind Kind;
    } cases[] = {
        {"0", THeadVerdict::Ok},
        {"1000", THeadVerdict::Ok},
        {"1001", THeadVerdict::ContentTooLarge},
        {"2097152", THeadVerdict::ContentTooLarge},
        {"001000", THeadVerdict::Ok},
        {"x", THeadVerdict::BadRequest},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Length);
        const THeadVerdict verdict =
            JudgeHead(Line + "Content-Length: " + c.Length + "\r\n\r\n", 1000);
        EXPECT_EQ(verdict.Kind, c.Kind);
        // The same value goes straight into TContentLengths with the same limit, so the judgement
        // of a whole head and that of single header values cannot drift apart unnoticed.
        TContentLengths lengths(1000);
        lengths.Add(c.Length);
        EXPECT_EQ(lengths.Verdict().Kind, c.Kind);
        if (c.Kind == THeadVerdict::ContentTooLarge) {
            EXPECT_EQ(verdict.Status, 413);
        }
    }
}

TEST(RequestHead, ContentLengthsGivenOneAfterAnother)
{
    // The values are added from left to right, and the order matters: the last two rows hold the
    // same two values, and the one that comes first decides the verdict.
    const struct {
        std::vector<const char *> Values;
        THeadVerdict::TKind Kind;
    } cases[] = {
        {{}, THeadVerdict::Ok},
        {{"12"}, THeadVerdict::Ok},
        {{"12", " 12 "}, THeadVerdict::Ok},
        {{"12", "13"}, THeadVerdict::BadRequest},
        {{"twelve"}, THeadVerdict::BadRequest},
        {{"18446744073709551615"}, THeadVerdict::ContentTooLarge},
        // Once refused, the verdict stays.
        {{"18446744073709551615", "x"}, THeadVerdict::ContentTooLarge},
        {{"x", "18446744073709551615"}, THeadVerdict::BadRequest},
    };
    for (const auto &c : cases) {
        // A new object for each row, because a refusal sticks and would otherwise spoil the rows
        // after it.
        TContentLengths lengths;
        std::string trace;
        for (const char *value : c.Values) {
            lengths.Add(value);
            trace += std::string("[") + value + "]";
        }
        SCOPED_TRACE(trace);
        EXPECT_EQ(lengths.Verdict().Kind, c.Kind);
    }
}

TEST(RequestHead, MethodsServedAndKeepAlive)
{
    // Methods are compared with their case and without trimming, so "get" and "GET " are not
    // served.
    for (const char *method : {"GET", "POST", "HEAD"})
        EXPECT_TRUE(ServedMethod(method)) << method;
    for (const char *method : {"get", "Get", "PUT", "DELETE", "OPTIONS", "", "GET "})
        EXPECT_FALSE(ServedMethod(method)) << method;

    // The value is a comma-separated list whose entries are trimmed and compared without case.
    // "keep-alive,close" still asks to keep alive here; that close wins is decided in
    // KeepsConnection, tested below.
    for (const char *value : {"keep-alive", "Keep-Alive", " keep-alive ", "Upgrade, keep-alive",
                              "keep-alive,close", "\tKEEP-ALIVE\t"})
        EXPECT_TRUE(AsksToKeepAlive(value)) << value;
    // An entry must match as a whole, so a longer word that contains keep-alive does not count.
    for (const char *value : {"", "close", "keep-alives", "keep alive", "xkeep-alive", ","})
        EXPECT_FALSE(AsksToKeepAlive(value)) << value;
}

TEST(RequestHead, WhetherTheConnectionIsKept)
{
    // HTTP/1.1 keeps the connection unless "close" is listed, and HTTP/1.0 drops it unless
    // "keep-alive" is. With both listed, close wins.
    const struct {
        const char *Version;
        const char *Connection; ///< nullptr: no header
        bool Kept;
    } cases[] = {
        {"HTTP/1.1", nullptr, true},
        {"HTTP/1.1", "", true},
        {"HTTP/1.1", "keep-alive", true},
        {"HTTP/1.1", "Upgrade", true},
        {"HTTP/1.1", "close", false},
        {"HTTP/1.1", " CLOSE ", false},
        {"HTTP/1.1", "keep-alive, close", false},
        {"HTTP/1.1", "closed", true},
        {"HTTP/1.0", nullptr, false},
        {"HTTP/1.0", "close", false},
        {"HTTP/1.0", "Keep-Alive", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.Version) + " " + (c.Connection ? c.Connection : "(none)"));
        EXPECT_EQ(KeepsConnection(c.Version, c.Connection), c.Kept);
    }
}

TEST(RequestHead, PathDecoding)
{
    // Escapes are decoded in a single pass: in "/p%2541" the "%25" becomes "%", and the "%41" this
    // forms is left alone. Broken escapes and "%00" stay as written, so the result holds no zero
    // byte. "%2e%2e" does become "..", so a caller must check for parent folders after decoding,
    // not before.
    const struct {
        const char *Raw;
        const char *Decoded;
    } cases[] = {
        {"/", "/"},
        {"/a%20b/c%41", "/a b/cA"},
        {"/%C3%A9t%C3%A9/", "/\xC3\xA9t\xC3\xA9/"},
        {"/x%zz", "/x%zz"},
        {"/x%4", "/x%4"},
        {"/x%", "/x%"},
        {"/x%g1%1g", "/x%g1%1g"},
        {"/a%00b", "/a%00b"},
        {"/%2e%2e/x", "/../x"},
        {"/a+b", "/a+b"},
        {"/p%2541", "/p%41"},
        {"%41%42", "AB"},
    };
    for (const auto &c : cases) {
        // The decoder writes into its argument, so it gets a copy of the row's text.
        std::string path = c.Raw;
        const std::size_t length = DecodePathInPlace(path.data());
        EXPECT_EQ(std::string(path.c_str(), length), c.Decoded) << c.Raw;
        // The string object keeps its old size, so this reads up to the first zero byte and proves
        // that the decoder ended the shortened text: "%41%42" shrinks from six bytes to two.
        EXPECT_EQ(std::string(path.c_str()), c.Decoded) << c.Raw;
    }
}

} // namespace
