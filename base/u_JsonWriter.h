// JSON written straight into a byte buffer: the answers' text without a document object in
// between and without a detour through UTF-16.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// Appends `text` as a JSON string (quotes included) to `out`. `"` and `\` are escaped, \b \f \n
/// \r \t by their short forms, other bytes below 0x20 as \u00xx, U+2028 and U+2029 as \u2028 and
/// \u2029 (so the text is also valid inside a script); a byte that starts no well-formed UTF-8
/// sequence becomes U+FFFD, one per byte. Everything else is copied as it is.
void AppendJsonString(std::string &out, std::string_view text);
/// Appends `value` as a JSON number: an integral value up to 2^53 in magnitude as an integer,
/// anything else in the shortest form that reads back as the same double; not finite: null.
void AppendJsonNumber(std::string &out, double value);
void AppendJsonNumber(std::string &out, int64_t value);

/// Writes JSON values into `Out`, commas and colons placed by the writer. Keys are written in
/// the order given: a caller that wants sorted keys gives them sorted (or uses TJsonMembers).
/// Values at the top level follow each other without a separator. It allocates nothing of its
/// own; objects and arrays nest at most MaxDepth deep (deeper throws std::length_error).
class TJsonWriter
{
public:
    static constexpr int MaxDepth = 64;

    explicit TJsonWriter(std::string &out) : FOut(out) {}

    TJsonWriter &BeginObject();
    TJsonWriter &EndObject();
    TJsonWriter &BeginArray();
    TJsonWriter &EndArray();
    /// The name of the next member of the object being written.
    TJsonWriter &Key(std::string_view name);
    TJsonWriter &String(std::string_view text);
    TJsonWriter &Number(double value);
    TJsonWriter &Number(int64_t value);
    TJsonWriter &Number(int value) { return Number(static_cast<int64_t>(value)); }
    TJsonWriter &Bool(bool value);
    TJsonWriter &Null();
    /// Text that is a whole JSON value already, copied as it is.
    TJsonWriter &Raw(std::string_view json);

    /// Shorthands for a member: Key(name) then the value.
    TJsonWriter &Member(std::string_view name, std::string_view text)
    {
        return Key(name).String(text);
    }
    TJsonWriter &Member(std::string_view name, const char *text) { return Key(name).String(text); }
    TJsonWriter &Member(std::string_view name, int64_t value) { return Key(name).Number(value); }
    TJsonWriter &Member(std::string_view name, int value) { return Key(name).Number(value); }
    TJsonWriter &Member(std::string_view name, double value) { return Key(name).Number(value); }
    TJsonWriter &Member(std::string_view name, bool value) { return Key(name).Bool(value); }

    /// True when every object and array begun has been ended.
    [[nodiscard]] bool Complete() const { return FDepth == 0; }

private:
    /// The separator before a value: a comma unless it is the first of its array, nothing after a
    /// key.
    void BeforeValue();
    void Open(char bracket);
    void Close(char bracket);

    std::string &FOut;
    /// Bit i: the object or array open at depth i + 1 has had something written in it.
    uint64_t FWritten = 0;
    int FDepth = 0;
    bool FAfterKey = false;
};

/// The members of one object, given in any order and written in the order of their names (byte
/// order; for ASCII names the order Qt's documents have, which the answers have always had). Each
/// value is written as it comes into one buffer; WriteObject copies them in order.
class TJsonMembers
{
public:
    /// A writer for the value of member `name`: give it exactly one value before the next Add.
    /// Of a name given twice, the later value is written.
    [[nodiscard]] TJsonWriter Add(std::string_view name);
    /// Room for `bytes` of names and values and `members` members, so that Add seldom allocates.
    void Reserve(std::size_t bytes, std::size_t members);
    [[nodiscard]] bool Empty() const { return FMembers.empty(); }
    /// About the bytes WriteObject adds: for reserving its room.
    [[nodiscard]] std::size_t SizeHint() const { return FText.size() + 4 * FMembers.size() + 2; }

    /// Writes {...} with these members and those of `more`, all in name order; for a name in
    /// both, `more`'s value.
    void WriteObject(TJsonWriter &json, const TJsonMembers *more = nullptr) const;

private:
    struct TMember {
        uint32_t Key = 0; ///< where its name starts in FText; the value follows the name
        uint32_t KeySize = 0;
        uint32_t End = 0; ///< where its value ends; 0 for the last member: at FText's end
    };
    [[nodiscard]] std::string_view Name(const TMember &m) const
    {
        return std::string_view(FText).substr(m.Key, m.KeySize);
    }
    [[nodiscard]] std::string_view Value(const TMember &m) const
    {
        const std::size_t begin = m.Key + m.KeySize;
        return std::string_view(FText).substr(begin, (m.End ? m.End : FText.size()) - begin);
    }

    std::string FText;
    std::vector<TMember> FMembers;
};
