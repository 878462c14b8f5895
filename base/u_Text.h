// Text helpers shared by every layer: ASCII case folding, UTF-8 checks and markup escaping.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

/// `c` with A..Z turned into a..z; every other byte as it is.
constexpr char AsciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
/// `text` with A..Z turned into a..z; every other byte as it is.
std::string AsciiLowerCase(std::string_view text);
/// Case-insensitive comparison of ASCII letters; other bytes compare as they are.
bool SameText(std::string_view a, std::string_view b);

/// Length (1 to 4) of the well-formed UTF-8 sequence at text[i]: no overlong form, no surrogate,
/// nothing above U+10FFFF. 0 when no such sequence starts there.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i);

/// The character reference of `&`, `<`, `>` and `"`; nullptr for every other byte.
const char *MarkupReference(char c);
/// `text` with `&`, `<`, `>` and `"` written as character references.
std::string EscapeMarkup(std::string_view text);
