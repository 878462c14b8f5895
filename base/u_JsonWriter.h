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

/// Writes one JSON value into `Out`, commas and colons placed by the writer. Keys are written in
/// the order given: a caller that wants sorted keys gives them sorted.
class TJsonWriter
{
public:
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
    [[nodiscard]] bool Complete() const { return FFirst.empty(); }

private:
    /// The separator before a value: a comma unless it is the first of its array, nothing after a
    /// key.
    void BeforeValue();

    std::string &FOut;
    /// One flag per open object or array: nothing written in it yet.
    std::vector<bool> FFirst;
    bool FAfterKey = false;
};
