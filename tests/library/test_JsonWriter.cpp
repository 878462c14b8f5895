// The JSON writer against Qt's JSON: the same text for strings and numbers as the answers had when
// Qt wrote them (but for U+2028 and U+2029, now escaped), and Qt's parser reads back every value.
#include "base/u_JsonWriter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <stdexcept>
#include <utility>

namespace
{

/// What Qt writes for the one-element array [value], without the brackets.
std::string QtText(const QJsonValue &value)
{
    const std::string text =
        QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).toStdString();
    return text.substr(1, text.size() - 2);
}

QJsonValue QtParsed(const std::string &json)
{
    QJsonParseError error{};
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray::fromStdString("[" + json + "]"), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << json;
    return doc.array().at(0);
}

std::string Hexed(const std::string &bytes)
{
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7F) {
            out += c;
        } else {
            static constexpr char Hex[] = "0123456789abcdef";
            out += "\\x";
            out += Hex[b >> 4];
            out += Hex[b & 0x0F];
        }
    }
    return out;
}

TEST(JsonWriter, StringsAreWrittenAsQtWroteThemAndReadBack)
{
    const std::string cases[] = {
        "",
        "plain text",
        "quote \" backslash \\ slash /",
        std::string("\x00\x01\x1a\x1f\x7f", 5),
        "\b\f\n\r\t\v",
        "<b>&amp;</b> 'single'",
        "\xc3\xa9t\xc3\xa9 \xf0\x9f\x8e\xac \xef\xbf\xbf \xe2\x82\xac",
        // Bytes that are no UTF-8: one U+FFFD for each.
        "\xff",
        "a\xc3",
        "\xe2\x82",
        "\xe2\x82x",
        "\xf0\x9f\x8e",
        "\xed\xa0\x80",     // a surrogate
        "\xc0\xaf",         // an overlong form
        "\xf4\x90\x80\x80", // above U+10FFFF
        "\x80\xbf mid \xfe",
    };
    for (const std::string &text : cases) {
        SCOPED_TRACE(Hexed(text));
        std::string json;
        AppendJsonString(json, text);
        const QString qt = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
        EXPECT_EQ(Hexed(json), Hexed(QtText(qt)));
        EXPECT_EQ(QtParsed(json).toString(), qt);
    }
}

TEST(JsonWriter, AByteIsEscapedWhereverItStands)
{
    // Longer texts are looked at eight bytes at a time: every place in and between two words.
    const std::string specials[] = {
        "\"",   "\\",   "\n",           std::string(1, '\0'), "\x1f", "\x7f", " ", "~", "\xc3\xa9",
        "\xff", "\x80", "\xe2\x80\xa8", "\xf0\x9f\x8e\xac"};
    for (const std::string &special : specials)
        for (std::size_t at = 0; at <= 20; ++at) {
            const std::string text = std::string(at, 'a') + special + std::string(20 - at, 'b');
            SCOPED_TRACE(Hexed(text));
            std::string json;
            AppendJsonString(json, text);
            const QString qt = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
            const std::string expected =
                special == "\xe2\x80\xa8"
                    ? "\"" + std::string(at, 'a') + "\\u2028" + std::string(20 - at, 'b') + "\""
                    : QtText(qt);
            EXPECT_EQ(Hexed(json), Hexed(expected));
        }
}

TEST(JsonWriter, LineAndParagraphSeparatorsAreEscaped)
{
    std::string json;
    AppendJsonString(json, "a\xe2\x80\xa8"
                           "b\xe2\x80\xa9"
                           "c\xe2\x80\xaa");
    EXPECT_EQ(json, "\"a\\u2028b\\u2029c\xe2\x80\xaa\"");
    EXPECT_EQ(QtParsed(json).toString(), QString::fromUtf8("a\xe2\x80\xa8"
                                                           "b\xe2\x80\xa9"
                                                           "c\xe2\x80\xaa"));
}

TEST(JsonWriter, NumbersAreWrittenAsQtWroteThem)
{
    const double doubles[] = {0.0,
                              -0.0,
                              1.0,
                              -5.0,
                              12.5,
                              0.1,
                              0.1 + 0.2,
                              1.0 / 3,
                              1e-4,
                              1e-5,
                              1e-7,
                              65.43,
                              100000.5,
                              1234567.25,
                              1e6,
                              123456789012.0,
                              1e15,
                              1e15 + 0.5,
                              9007199254740992.0,
                              9007199254740994.0,
                              -9007199254740994.0,
                              1e16,
                              1.5e17,
                              1e21,
                              3e300,
                              1.7976931348623157e308,
                              2.5e-310,
                              5e-324,
                              std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(),
                              std::nan("")};
    for (const double d : doubles) {
        std::string json;
        AppendJsonNumber(json, d);
        EXPECT_EQ(json, QtText(d)) << d;
        if (std::isfinite(d)) {
            EXPECT_EQ(QtParsed(json).toDouble(), d) << json;
        }
    }
    const int64_t integers[] = {0,
                                -1,
                                42,
                                1765000000123,
                                9007199254740993,
                                std::numeric_limits<int64_t>::max(),
                                std::numeric_limits<int64_t>::min()};
    for (const int64_t i : integers) {
        std::string json;
        AppendJsonNumber(json, i);
        EXPECT_EQ(json, QtText(static_cast<qint64>(i))) << i;
    }
}

TEST(JsonWriter, NestedValuesParseBackAsWritten)
{
    std::string json;
    TJsonWriter w(json);
    w.BeginObject()
        .Member("name", "Films")
        .Member("index", 3)
        .Member("cut", true)
        .Key("none")
        .Null()
        .Key("empty")
        .BeginArray()
        .EndArray()
        .Key("list")
        .BeginArray()
        .BeginObject()
        .Member("a", 1.5)
        .EndObject()
        .String("x")
        .Number(int64_t{-2})
        .Raw("{\"r\":[]}")
        .EndArray()
        .Key("inner")
        .BeginObject()
        .EndObject()
        .EndObject();
    EXPECT_TRUE(w.Complete());
    EXPECT_EQ(json, R"({"name":"Films","index":3,"cut":true,"none":null,"empty":[],)"
                    R"("list":[{"a":1.5},"x",-2,{"r":[]}],"inner":{}})");
    const QJsonObject parsed = QtParsed(json).toObject();
    EXPECT_EQ(parsed.value("name").toString(), "Films");
    EXPECT_EQ(parsed.value("list").toArray().at(0).toObject().value("a").toDouble(), 1.5);
    EXPECT_TRUE(parsed.value("none").isNull());
}

TEST(JsonMembers, AreWrittenInTheOrderQtGaveThemWithTheOtherPartsMembersAmongThem)
{
    TJsonMembers own;
    own.Add("version").Number(int64_t{3});
    own.Add("playlist").BeginObject().Member("items", "x").EndObject();
    own.Add("players").Number(2);
    own.Add("playersVersion").BeginArray().Null().EndArray();
    own.Add("a\"b").String("q");
    own.Add("Zed").Bool(false);
    own.Add("speed").Number(0.5);
    TJsonMembers more;
    more.Add("speed").Number(1.5);
    more.Add("audioDelay").Number(-0.25);
    more.Add("sleep").Null();

    QJsonObject qt{{"version", 3}, {"playlist", QJsonObject{{"items", "x"}}},
                   {"players", 2}, {"playersVersion", QJsonArray{QJsonValue()}},
                   {"a\"b", "q"},  {"Zed", false},
                   {"speed", 0.5}};
    for (const auto &[name, value] :
         {std::pair<QString, QJsonValue>{"speed", 1.5}, {"audioDelay", -0.25}, {"sleep", {}}})
        qt.insert(name, value);

    std::string json;
    TJsonWriter w(json);
    own.WriteObject(w, &more);
    EXPECT_TRUE(w.Complete());
    EXPECT_EQ(json, QJsonDocument(qt).toJson(QJsonDocument::Compact).toStdString());
    EXPECT_EQ(QtParsed(json).toObject(), qt);

    std::string alone;
    TJsonWriter a(alone);
    TJsonMembers().WriteObject(a);
    EXPECT_EQ(alone, "{}");
}

TEST(JsonWriter, NestsAsDeepAsItsLimitAndRefusesDeeper)
{
    std::string json;
    TJsonWriter w(json);
    for (int i = 0; i < TJsonWriter::MaxDepth; ++i)
        w.BeginArray().Number(i);
    EXPECT_THROW(w.BeginObject(), std::length_error);
    for (int i = 0; i < TJsonWriter::MaxDepth; ++i)
        w.EndArray();
    EXPECT_TRUE(w.Complete());
    QJsonValue value = QtParsed(json);
    for (int i = 0; i < TJsonWriter::MaxDepth; ++i) {
        ASSERT_TRUE(value.isArray()) << i;
        EXPECT_EQ(value.toArray().at(0).toInt(), i);
        value = value.toArray().at(1);
    }
}

} // namespace
