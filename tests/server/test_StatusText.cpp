// The status's JSON text, byte for byte, for fixed player states: what every field looks like,
// how names with quotes, backslashes, control characters, non-ASCII and invalid UTF-8 are written,
// and that Qt's parser reads each text back.
#include "ApiFakes.h"
#include "ServedParts.h"
#include "playback/u_SleepTimer.h"
#include "web/u_ApiHandler.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>

namespace
{

/// The interface over the recording player, with one served directory "/films" that is not on
/// disk (the status only compares names), a screen, the players seen and a sleep timer.
struct TStatusSite : TServedParts {
    // The folder's path is what turns a playlist entry into "file": "/films/70.avi" becomes dir 0
    // with the path "70.avi".
    TStatusSite()
    {
        FSettings.ClearDirs();
        TVideoDirectory &films = FSettings.AddDir();
        films.Name = "Films";
        films.Dir = "/films";
        FApi.SetPlayersSeen(&FSeen);
        FApi.SetSleepTimer(&FSleep);
    }
    TFakeScreen FScreen;
    TFakePlayersSeen FSeen;
    TSleepTimer FSleep{FPlayer, FController};
    TApiHandler FApi{FController, FPlayer, [this]() -> const TSettings & { return FSettings; },
                     &FScreen};
};

/// `text` as a C++ literal, for a failure's message.
std::string Literal(const std::string &text)
{
    std::string out = "\"";
    for (const char c : text) {
        // Plain char may be signed; a byte such as 0xC3 would then be negative and index outside
        // Hex below.
        const auto b = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (b >= 0x20 && b < 0x7F) {
            out += c;
        } else {
            static constexpr char Hex[] = "0123456789abcdef";
            out += "\\x";
            out += Hex[b >> 4];
            out += Hex[b & 0x0F];
            // Closes and reopens the literal after each escape, because "\x" takes in all hex
            // digits that follow: the byte C3 before an "a" would otherwise read as "\xc3a". It is
            // written as \xc3"" and the "a" starts a new piece.
            out += "\"\"";
        }
    }
    return out + "\"";
}

// A second check beside the comparison of bytes: it fails when an expected text was itself written
// down as broken JSON.
void ExpectParsed(const std::string &json)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    EXPECT_TRUE(doc.isObject());
}

// Set puts a fresh site into the case's state, and Expected is the whole text the status must then
// have.
struct TCase {
    const char *Name;
    std::function<void(TStatusSite &)> Set;
    const char *Expected;
};

/// The members come in the order of their names, the controls' among the player's; whole numbers
/// are written without a fraction, numbers that are not finite as null, a track id above 2^53
/// exactly; names keep quotes, backslashes and control characters escaped, DEL and non-ASCII
/// as they are, and every byte that is no UTF-8 becomes U+FFFD.
const TCase Cases[] = {
    {"nothing loaded", [](TStatusSite &) {},
     R"({"audio":[],"audioDelay":0,"chapter":-1,"chapters":[],"duration":0,"failedRun":null,)"
     R"("file":null,"fullScreen":false,"index":{"done":false,"files":0},"muted":false,"name":"",)"
     R"("players":0,"playersVersion":0,"playlist":{"current":-1,"items":[],"length":0,)"
     R"("offset":0},"position":0,"repeat":"off",)"
     R"("scan":0,"sleep":null,"speed":1,"state":"nothing loaded",)"
     R"("subDelay":0,"subtitles":[],"title":"","version":1,"volume":100})"},
    {"playing with every control set",
     [](TStatusSite &site) {
         TTestPlayer &p = site.FPlayer;
         p.State = EPlayState::Playing;
         // The current entry, at index 1, lies in a subfolder of "/films", so "file" keeps "Sub
         // dir/" in its path, while titles and playlist items lose folder and extension.
         p.Playlist = {"/films/first.avi", "/films/Sub dir/\"Quoted\" \\ back\tslash.mkv",
                       "/films/\xc3\xa9t\xc3\xa9 \xf0\x9f\x8e\xac.mp4"};
         p.PlaylistIndex = 1;
         p.Position = 10.5;
         p.DurationValue = 60;
         p.VolumeValue = 40;
         p.MuteValue = true;
         // The second field sorts the tracks: false goes to "audio", true to "subtitles". The last
         // id is 2^53 + 1, which a double cannot hold, so a detour through one would print
         // 9007199254740992.
         p.TrackList = {{1, false, "eng", "Main \"mix\"", true},
                        {2, false, "ger", std::string("ctl\x01\x1f\x7f", 6), false},
                        {3, true, "fre", "bad \xff\xc3 utf", true},
                        {9007199254740993, true, "", "", false}};
         p.ChapterList = {{"Opening", 0}, {"Line\nbreak \xe2\x82\xac", 12.25}};
         p.ChapterIndex = 1;
         p.RepeatValue = IPlayer::ERepeat::All;
         p.RateValue = 1.25;
         // Delays are written with the fewest digits that read back as the same double, so -0.1
         // stays -0.1.
         p.AudioDelayValue = -0.1;
         p.SubDelayValue = 0.05;
         p.FailedRunValue = {3, {"a.avi", "b\\c.avi", "\xfe.avi"}};
         site.FScreen.On = true;
         site.FSeen.Name = "Wohnzimmer \xc2\xabTV\xc2\xbb";
         // Only the number of players seen is written, so two default entries are enough.
         site.FSeen.Seen.resize(2);
         site.FSeen.Version = 7;
         // Waits for the end of the current item: 60 - 10.5 leaves 49.5. The time left is counted
         // in the item's own seconds; divided by the speed of 1.25 it would be 39.6.
         site.FSleep.AtEnd(false);
     },
     R"({"audio":[{"id":1,"language":"eng","selected":true,"title":"Main \"mix\""},{"id":2,)"
     R"("language":"ger","selected":false,"title":"ctl\u0001\u001f)"
     "\x7f"
     R"("}],)"
     R"("audioDelay":-0.1,"chapter":1,"chapters":[{"time":0,"title":"Opening"},{"time":12.25,)"
     R"("title":"Line\nbreak )"
     "\xe2\x82\xac"
     R"("}],"duration":60,"failedRun":{"count":3,)"
     R"("names":["a.avi","b\\c.avi",")"
     "\xef\xbf\xbd"
     R"(.avi"]},"file":{"dir":0,)"
     R"("path":"Sub dir/\"Quoted\" \\ back\tslash.mkv"},"fullScreen":true,"index":{"done":false,)"
     R"("files":0},"muted":true,"name":"Wohnzimmer )"
     "\xc2\xab"
     R"(TV)"
     "\xc2\xbb"
     R"(","players":2,)"
     R"("playersVersion":7,"playlist":{"current":1,"items":["first","\"Quoted\" \\ back\tslash",")"
     "\xc3\xa9"
     R"(t)"
     "\xc3\xa9"
     R"( )"
     "\xf0\x9f\x8e\xac"
     R"("],"length":3,"offset":0},)"
     R"("position":10.5,"repeat":"all","scan":0,"sleep":{"left":49.5,"mode":"item"},"speed":1.25,)"
     R"("state":"playing","subDelay":0.05,"subtitles":[{"id":3,"language":"fre","selected":true,)"
     R"("title":"bad )"
     "\xef\xbf\xbd\xef\xbf\xbd"
     R"( utf"},{"id":9007199254740993,"language":"",)"
     R"("selected":false,"title":""}],"title":"\"Quoted\" \\ back\tslash","version":1,)"
     R"("volume":40})"},
    {"paused outside the served folders, waiting for the queue's end",
     [](TStatusSite &site) {
         TTestPlayer &p = site.FPlayer;
         p.State = EPlayState::Paused;
         // The current entry lies in no served folder, so "file" is null, while the title and the
         // playlist still show its name.
         p.Playlist = {"/elsewhere/x.avi", "/films/y.avi"};
         p.PlaylistIndex = 0;
         // The sum is not exactly 0.3, and the text must say so with 0.30000000000000004. The
         // duration below must likewise keep its half second and not change to an exponent.
         p.Position = 0.1 + 0.2;
         p.DurationValue = 1e15 + 0.5;
         p.VolumeValue = 100;
         p.RepeatValue = IPlayer::ERepeat::One;
         p.ChapterIndex = -1;
         p.SubDelayValue = -2;
         // Waiting for the queue's end gives the mode "queue" with "left" null, even though the
         // current item's duration is known.
         site.FSleep.AtEnd(true);
     },
     R"({"audio":[],"audioDelay":0,"chapter":-1,"chapters":[],"duration":1000000000000000.5,)"
     R"("failedRun":null,"file":null,"fullScreen":false,"index":{"done":false,"files":0},)"
     R"("muted":false,"name":"","players":0,"playersVersion":0,"playlist":{"current":0,)"
     R"("items":["x","y"],"length":2,"offset":0},"position":0.30000000000000004,"repeat":"one",)"
     R"("scan":0,)"
     R"("sleep":{"left":null,"mode":"queue"},"speed":1,"state":"paused","subDelay":-2,)"
     R"("subtitles":[],"title":"x","version":1,"volume":100})"},
    {"a long playlist's window",
     [](TStatusSite &site) {
         TTestPlayer &p = site.FPlayer;
         p.State = EPlayState::Stopped;
         // Of the 80 entries only 50 are listed, from 30 to 79, with "offset" naming the first.
         // The current entry 70 is thus item 70 - 30 = 40 of the window, while "length" still
         // tells the full 80.
         for (int i = 0; i < 80; ++i)
             p.Playlist.push_back("/films/" + std::to_string(i) + ".avi");
         p.PlaylistIndex = 70;
         // JSON has no way to write NaN or infinity, so both must come out as null.
         p.Position = std::numeric_limits<double>::quiet_NaN();
         p.DurationValue = std::numeric_limits<double>::infinity();
     },
     R"({"audio":[],"audioDelay":0,"chapter":-1,"chapters":[],"duration":null,"failedRun":null,)"
     R"("file":{"dir":0,"path":"70.avi"},"fullScreen":false,"index":{"done":false,"files":0},)"
     R"("muted":false,"name":"","players":0,"playersVersion":0,"playlist":{"current":70,)"
     R"("items":["30","31","32","33","34","35","36","37","38","39","40","41","42","43","44","45",)"
     R"("46","47","48","49","50","51","52","53","54","55","56","57","58","59","60","61","62",)"
     R"("63","64","65","66","67","68","69","70","71","72","73","74","75","76","77","78","79"],)"
     R"("length":80,"offset":30},"position":null,"repeat":"off","scan":0,"sleep":null,"speed":1,)"
     R"("state":"stopped","subDelay":0,"subtitles":[],"title":"70","version":1,"volume":100})"},
};

TEST(StatusText, IsWrittenAsItHasAlwaysBeen)
{
    for (const TCase &c : Cases) {
        SCOPED_TRACE(c.Name);
        // A new site for each case keeps one case's state out of the next, and every expected text
        // counts on the version being 1.
        TStatusSite site;
        c.Set(site);
        const std::string json = site.FApi.StatusJson();
        // Compared as text and not as parsed JSON, so a change in member order, number format or
        // escaping fails as well.
        EXPECT_EQ(json, c.Expected) << Literal(json);
        ExpectParsed(json);
    }
}

TEST(StatusText, FieldsOnlyASnapshotCarriesAreWrittenAsTheyHaveAlwaysBeen)
{
    // Filled by hand without a player, so the members that come from the player's controls, such
    // as "repeat", "speed" and "sleep", are absent from the expected text.
    TStatusSnapshot s;
    s.Version = 9007199254740993;
    s.Title = "\x1b[31m\"red\"\x1b[0m";
    s.State = "playing";
    // From here an exponent is expected, written with its sign as 1e+21. The duration below is the
    // smallest positive double.
    s.Position = 1e21;
    s.Duration = 5e-324;
    s.Volume = 0;
    // The largest int as folder number, and a path with the three bytes of a UTF-16 surrogate,
    // which UTF-8 does not allow.
    s.File.emplace(2147483647, "deep/\\path\\/\xed\xa0\x80.avi");
    // Only the length of this list reaches the text. The items come from WindowTitles as given,
    // which is why three are expected although the offset leaves room for 50.
    s.Playlist = std::make_shared<const std::vector<std::string>>(100000, "/films/x.avi");
    s.Current = 99999;
    s.Offset = 99950;
    s.WindowTitles = {"", "\xc0\xaf", "\b\f\n\r\t"};
    s.Name = "\xe6\x97\xa5\xe6\x9c\xac";
    s.Players = -1;
    s.PlayersVersion = std::numeric_limits<int64_t>::max();
    s.Library = "The history \"library.sqlite3\" was moved aside";
    s.IndexFiles = 123456789012;
    s.IndexDone = true;
    // The history's problem appears only when there is one; a surrogate's three bytes become three
    // U+FFFD; numbers beyond 2^53 and at the ends of a double keep every digit.
    const std::optional<std::string> json = TApiHandler::BuildStatus(s, {});
    // An assertion that ends the test, because the next lines dereference the optional.
    ASSERT_TRUE(json);
    EXPECT_EQ(*json,
              R"({"audio":[],"duration":5e-324,"file":{"dir":2147483647,"path":"deep/\\path\\/)"
              "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"
              R"(.avi"},"fullScreen":false,)"
              R"("index":{"done":true,"files":123456789012},)"
              R"("library":"The history \"library.sqlite3\" was moved aside","muted":false,)"
              R"("name":")"
              "\xe6\x97\xa5\xe6\x9c\xac"
              R"(","players":-1,)"
              R"("playersVersion":9223372036854775807,"playlist":{"current":99999,"items":["",")"
              "\xef\xbf\xbd\xef\xbf\xbd"
              R"(","\b\f\n\r\t"],"length":100000,"offset":99950},)"
              R"("position":1e+21,"state":"playing","subtitles":[],)"
              R"("title":"\u001b[31m\"red\"\u001b[0m","version":9007199254740993,"volume":0})")
        << Literal(*json);
    ExpectParsed(*json);

    // With a stop requested before the start, no text at all may come back, not even a partial
    // one. The empty token used above can never ask for a stop.
    std::stop_source stop;
    stop.request_stop();
    EXPECT_FALSE(TApiHandler::BuildStatus(s, stop.get_token()));
}

} // namespace
