// JSON written straight into a byte buffer.
#include "base/u_JsonWriter.h"

#include "base/u_Text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace
{

constexpr char Hex[] = "0123456789abcdef";

/// The escape of byte `b`; nullptr for a byte copied as it is.
const char *ShortEscape(unsigned char b)
{
    switch (b) {
    case '"':
        return "\\\"";
    case '\\':
        return "\\\\";
    case '\b':
        return "\\b";
    case '\f':
        return "\\f";
    case '\n':
        return "\\n";
    case '\r':
        return "\\r";
    case '\t':
        return "\\t";
    default:
        return nullptr;
    }
}

/// The bytes that a JSON string holds as they are, looked up rather than compared: most text is
/// nothing but these.
constexpr std::array<bool, 256> PlainBytes = [] {
    std::array<bool, 256> plain{};
    for (int b = 0x20; b < 0x80; ++b)
        plain[b] = b != '"' && b != '\\';
    return plain;
}();

/// The place of the first byte from `i` on that a JSON string does not hold as it is; the end of
/// `text` when there is none. Eight bytes at a time while all eight are plain.
std::size_t PlainEnd(std::string_view text, std::size_t i)
{
    constexpr uint64_t Ones = 0x0101010101010101u, Highs = 0x8080808080808080u;
    for (; i + 8 <= text.size(); i += 8) {
        uint64_t w = 0;
        std::memcpy(&w, text.data() + i, 8);
        const uint64_t quote = w ^ (Ones * '"'), backslash = w ^ (Ones * '\\');
        // The high bit of a byte below 0x20, of a quote, of a backslash, of 0x80 and above.
        const uint64_t below = (w - Ones * 0x20) & ~w;
        const uint64_t quotes = (quote - Ones) & ~quote;
        const uint64_t backslashes = (backslash - Ones) & ~backslash;
        if ((below | quotes | backslashes | w) & Highs)
            break;
    }
    while (i < text.size() && PlainBytes[static_cast<unsigned char>(text[i])])
        ++i;
    return i;
}

} // namespace

void AppendJsonString(std::string &out, std::string_view text)
{
    out.reserve(out.size() + text.size() + 2);
    out += '"';
    std::size_t run = 0; // start of the bytes not yet copied
    for (std::size_t i = PlainEnd(text, 0); i < text.size(); i = PlainEnd(text, i)) {
        const auto b = static_cast<unsigned char>(text[i]);
        std::size_t len = 1;
        const char *replacement = nullptr;
        char control[7] = {'\\', 'u', '0', '0', 0, 0, 0};
        if (b < 0x80) {
            replacement = ShortEscape(b);
            if (!replacement) {
                control[4] = Hex[b >> 4];
                control[5] = Hex[b & 0x0F];
                replacement = control;
            }
        } else {
            len = Utf8SequenceLength(text, i);
            if (len == 0) {
                len = 1;
                replacement = "\xEF\xBF\xBD";
            } else if (len == 3 && b == 0xE2 && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                       (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
                replacement = text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            }
        }
        if (replacement) {
            out.append(text.substr(run, i - run));
            out += replacement;
            run = i + len;
        }
        i += len;
    }
    out.append(text.substr(run));
    out += '"';
}

void AppendJsonNumber(std::string &out, int64_t value)
{
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

void AppendJsonNumber(std::string &out, double value)
{
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // Whole numbers that a double holds exactly read as integers (-0 as 0), as the remote's
    // answers have always shown them.
    constexpr double ExactLimit = 9007199254740992.0; // 2^53
    if (std::fabs(value) <= ExactLimit && std::trunc(value) == value) {
        AppendJsonNumber(out, static_cast<int64_t>(value));
        return;
    }
    char digits[32];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

void TJsonWriter::BeforeValue()
{
    if (FAfterKey) {
        FAfterKey = false;
        return;
    }
    if (FDepth > 0) {
        const uint64_t bit = uint64_t{1} << (FDepth - 1);
        if (FWritten & bit)
            FOut += ',';
        FWritten |= bit;
    }
}

void TJsonWriter::Open(char bracket)
{
    if (FDepth == MaxDepth)
        throw std::length_error("JSON nested more than 64 deep");
    BeforeValue();
    FOut += bracket;
    ++FDepth;
    FWritten &= ~(uint64_t{1} << (FDepth - 1));
}

void TJsonWriter::Close(char bracket)
{
    FOut += bracket;
    --FDepth;
}

TJsonWriter &TJsonWriter::BeginObject()
{
    Open('{');
    return *this;
}

TJsonWriter &TJsonWriter::EndObject()
{
    Close('}');
    return *this;
}

TJsonWriter &TJsonWriter::BeginArray()
{
    Open('[');
    return *this;
}

TJsonWriter &TJsonWriter::EndArray()
{
    Close(']');
    return *this;
}

TJsonWriter &TJsonWriter::Key(std::string_view name)
{
    BeforeValue();
    AppendJsonString(FOut, name);
    FOut += ':';
    FAfterKey = true;
    return *this;
}

TJsonWriter &TJsonWriter::String(std::string_view text)
{
    BeforeValue();
    AppendJsonString(FOut, text);
    return *this;
}

TJsonWriter &TJsonWriter::Number(double value)
{
    BeforeValue();
    AppendJsonNumber(FOut, value);
    return *this;
}

TJsonWriter &TJsonWriter::Number(int64_t value)
{
    BeforeValue();
    AppendJsonNumber(FOut, value);
    return *this;
}

TJsonWriter &TJsonWriter::Bool(bool value)
{
    BeforeValue();
    FOut += value ? "true" : "false";
    return *this;
}

TJsonWriter &TJsonWriter::Null()
{
    BeforeValue();
    FOut += "null";
    return *this;
}

TJsonWriter &TJsonWriter::Raw(std::string_view json)
{
    BeforeValue();
    FOut.append(json);
    return *this;
}

TJsonWriter TJsonMembers::Add(std::string_view name)
{
    if (!FMembers.empty())
        FMembers.back().End = static_cast<uint32_t>(FText.size());
    FMembers.push_back({static_cast<uint32_t>(FText.size()), static_cast<uint32_t>(name.size())});
    FText.append(name);
    return TJsonWriter(FText);
}

void TJsonMembers::Reserve(std::size_t bytes, std::size_t members)
{
    FText.reserve(bytes);
    FMembers.reserve(members);
}

void TJsonMembers::WriteObject(TJsonWriter &json, const TJsonMembers *more) const
{
    // Both lists in name order, by index; then merged.
    const std::size_t own = FMembers.size();
    const std::size_t total = own + (more ? more->FMembers.size() : 0);
    std::vector<uint32_t> order(total);
    for (std::size_t i = 0; i < total; ++i)
        order[i] = static_cast<uint32_t>(i);
    const auto nameOf = [this, more, own](uint32_t i) {
        return i < own ? Name(FMembers[i]) : more->Name(more->FMembers[i - own]);
    };
    const auto valueOf = [this, more, own](uint32_t i) {
        return i < own ? Value(FMembers[i]) : more->Value(more->FMembers[i - own]);
    };
    // Stable: of members with one name, the one given later (or `more`'s) comes last and is kept.
    std::stable_sort(order.begin(), order.end(),
                     [&nameOf](uint32_t a, uint32_t b) { return nameOf(a) < nameOf(b); });
    json.BeginObject();
    for (std::size_t k = 0; k < total; ++k) {
        if (k + 1 < total && nameOf(order[k]) == nameOf(order[k + 1]))
            continue;
        json.Key(nameOf(order[k])).Raw(valueOf(order[k]));
    }
    json.EndObject();
}
