// Text helpers shared by every layer.
#include "base/u_Text.h"

#include <cstdint>

std::string AsciiLowerCase(std::string_view text)
{
    std::string s(text);
    for (char &c : s)
        c = AsciiLower(c);
    return s;
}

bool SameText(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i]))
            return false;
    return true;
}

std::size_t Utf8SequenceLength(std::string_view text, std::size_t i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b = byte(i);
    if (b < 0x80)
        return 1;
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        if (b == 0xE0)
            lo = 0xA0; // no overlong forms
        if (b == 0xED)
            hi = 0x9F; // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        if (b == 0xF0)
            lo = 0x90;
        if (b == 0xF4)
            hi = 0x8F; // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (i + len > text.size() || byte(i + 1) < lo || byte(i + 1) > hi)
        return 0;
    for (std::size_t k = 2; k < len; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF)
            return 0;
    return len;
}

std::string EscapeMarkup(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 16);
    AppendEscapedMarkup(out, text);
    return out;
}

void AppendEscapedMarkup(std::string &out, std::string_view text)
{
    // Most names need no reference at all: copy the runs between special characters whole.
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (const char *reference = MarkupReference(text[i])) {
            out.append(text.substr(run, i - run));
            out += reference;
            run = i + 1;
        }
    }
    out.append(text.substr(run));
}

namespace
{

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

/// The small letter of code point `c` for the scripts file names mostly use; `c` otherwise.
char32_t FoldCase(char32_t c)
{
    if (c < 0x80)
        return (c >= 'A' && c <= 'Z') ? c + 0x20 : c;
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3AB && c != 0x3A2) ||
        (c >= 0x410 && c <= 0x42F))
        return c + 0x20;
    if (c >= 0x400 && c <= 0x40F)
        return c + 0x50;
    // Latin Extended-A pairs capital and small letter; the run from U+0139 to U+0148 and from
    // U+0179 to U+017E puts the capital at the odd place. U+0130, U+0131, U+0138, U+0149 and
    // U+017F have no partner here.
    if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177))
        return c | 1;
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
        return (c & 1) ? c + 1 : c;
    if (c == 0x178)
        return 0xFF;
    return c;
}

/// The code point at text[i] and its length; a byte that starts no well-formed sequence stands
/// for itself, above every code point.
char32_t CodePointAt(std::string_view text, std::size_t i, std::size_t &len)
{
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
        len = 1;
        return b;
    }
    len = Utf8SequenceLength(text, i);
    if (len == 0) {
        len = 1;
        return 0x110000 + b;
    }
    char32_t c = b & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k)
        c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    return c;
}

/// Compares the digit runs at a[i] and b[j] by value and moves both past them.
int CompareNumbers(std::string_view a, std::size_t &i, std::string_view b, std::size_t &j)
{
    while (i < a.size() && a[i] == '0')
        ++i;
    while (j < b.size() && b[j] == '0')
        ++j;
    const std::size_t startA = i, startB = j;
    while (i < a.size() && IsDigit(a[i]))
        ++i;
    while (j < b.size() && IsDigit(b[j]))
        ++j;
    if (i - startA != j - startB)
        return i - startA < j - startB ? -1 : 1;
    const int c = a.substr(startA, i - startA).compare(b.substr(startB, j - startB));
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

} // namespace

bool NaturalLess(std::string_view a, std::string_view b)
{
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        // A digit run counts as one token, placed among the other characters where its digits
        // stand, so number tokens form one block and the token order stays total.
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            if (const int c = CompareNumbers(a, i, b, j); c != 0)
                return c < 0;
            continue;
        }
        std::size_t lenA = 1, lenB = 1;
        const char32_t ca = FoldCase(CodePointAt(a, i, lenA));
        const char32_t cb = FoldCase(CodePointAt(b, j, lenB));
        if (ca != cb)
            return ca < cb;
        i += lenA;
        j += lenB;
    }
    if (i < a.size() || j < b.size())
        return j < b.size();
    return a < b;
}

namespace
{

void AppendUtf8(std::string &out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace

std::string NaturalKey(std::string_view name)
{
    std::string key;
    key.reserve(name.size() + 8);
    AppendNaturalKey(key, name);
    return key;
}

void AppendNaturalKey(std::string &key, std::string_view name)
{
    // Each character is its folded code in UTF-8's form, which orders bytes as it orders codes
    // and lets no code start another's bytes; the stand-ins of stray bytes (0x110000 and up) take
    // the same form, above every code point. A digit run meets another character by its first
    // digit, and no other character lies between '0' and '9': so every run can carry the code
    // of '0', followed by its value as the count of its significant digits (four bytes) and
    // those digits. Runs then compare by value, and whatever follows stays aligned.
    for (std::size_t i = 0; i < name.size();) {
        const char c = name[i];
        if (IsDigit(c)) {
            while (i < name.size() && name[i] == '0')
                ++i;
            const std::size_t start = i;
            while (i < name.size() && IsDigit(name[i]))
                ++i;
            const auto count = static_cast<uint32_t>(i - start);
            const char head[] = {
                '0', static_cast<char>(count >> 24), static_cast<char>((count >> 16) & 0xFF),
                static_cast<char>((count >> 8) & 0xFF), static_cast<char>(count & 0xFF)};
            key.append(head, sizeof head);
            key.append(name.substr(start, count));
            continue;
        }
        if (static_cast<unsigned char>(c) < 0x80) {
            key += AsciiLower(c);
            ++i;
            continue;
        }
        std::size_t len = 1;
        AppendUtf8(key, FoldCase(CodePointAt(name, i, len)));
        i += len;
    }
}

std::string FoldedText(std::string_view text)
{
    std::string folded;
    folded.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t len = 1;
        const char32_t c = CodePointAt(text, i, len);
        if (c >= 0x110000)
            folded += text[i];
        else
            AppendUtf8(folded, FoldCase(c));
        i += len;
    }
    return folded;
}

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to)
{
    if (from.empty())
        return text;
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

std::string WithTrailingSlash(std::string path)
{
    if (!path.empty() && path.back() != '/')
        path += '/';
    return path;
}
