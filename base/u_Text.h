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

/// The order in which names are listed, as file managers sort: letters without regard to case
/// (ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic capitals fold to small letters), runs of
/// decimal digits by their value ("2" < "10"; "007" equals "7"), other characters by code point
/// (bytes that are no well-formed UTF-8 after every character). Names equal so far are ordered
/// by their exact bytes, so the order is total: NaturalLess(a, b) || NaturalLess(b, a) || a == b.
bool NaturalLess(std::string_view a, std::string_view b);
/// The sort key of `name` under NaturalLess, computed once so that a sort compares bytes only:
/// NaturalLess(a, b) is exactly NaturalKey(a) < NaturalKey(b), or equal keys and a < b.
std::string NaturalKey(std::string_view name);
/// Appends NaturalKey(name) to `key`: for keys kept side by side in one buffer.
void AppendNaturalKey(std::string &key, std::string_view name);
/// `text` with its letters folded to small ones as NaturalLess folds them (bytes that are no
/// UTF-8 stay as they are): for finding text regardless of case.
std::string FoldedText(std::string_view text);

/// Length (1 to 4) of the well-formed UTF-8 sequence at text[i]: no overlong form, no surrogate,
/// nothing above U+10FFFF. 0 when no such sequence starts there.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i);

/// The character reference of `&`, `<`, `>` and `"`; nullptr for every other byte.
constexpr const char *MarkupReference(char c)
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
/// `text` with `&`, `<`, `>` and `"` written as character references.
std::string EscapeMarkup(std::string_view text);
/// Appends EscapeMarkup(text) to `out`.
void AppendEscapedMarkup(std::string &out, std::string_view text);
/// `text` with every occurrence of `from` (not empty) replaced by `to`, left to right.
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to);
/// `path` ending in "/": one is added unless it ends in one already. An empty path stays empty,
/// as it names no directory.
std::string WithTrailingSlash(std::string path);
