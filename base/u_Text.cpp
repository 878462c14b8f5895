// Text helpers shared by every layer.
#include "base/u_Text.h"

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

const char *MarkupReference(char c)
{
    switch (c) {
    case '&':
        return "&amp;";
    case '<':
        return "&lt;";
    case '>':
        return "&gt;";
    case '"':
        return "&quot;";
    default:
        return nullptr;
    }
}

std::string EscapeMarkup(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 16);
    std::size_t pos = 0;
    // Most names need no reference at all: copy the runs between special characters whole.
    for (std::size_t mark = text.find_first_of("&<>\""); mark != std::string_view::npos;
         mark = text.find_first_of("&<>\"", pos)) {
        out.append(text.substr(pos, mark - pos));
        out += MarkupReference(text[mark]);
        pos = mark + 1;
    }
    out.append(text.substr(pos));
    return out;
}
