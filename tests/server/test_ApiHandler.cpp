// The remote's JSON interface over real HTTP against the real server and request handler, with
// a fixture tree and the recording player: answers, refusals that carry nothing out, cross-site
// refusal, the long poll, and the page's files.
#include "ApiFakes.h"
#include "HttpClient.h"
#include "JsonAnswer.h"
#include "QtSupport.h"
#include "ScanHold.h"
#include "ServedParts.h"
#include "config/u_Settings.h"
#include "history/u_PlayHistory.h"
#include "library/u_ListingShare.h"
#include "support/TempDir.h"
#include "support/TestPlayer.h"
#include "web/u_ApiHandler.h"
#include "web/u_HttpServer.h"
#include "web/u_ListingViews.h"
#include "web/u_MainThreadInvoker.h"
#include "web/u_RemotePage.h"
#include "web/u_RequestHandler.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/stat.h>

namespace
{

/// Two served directories on disk (the second not descended into), the recording player with a
/// loaded playlist and tracks, and the server with the request handler and the interface.
class TApiSite : public TServedParts
{
public:
    /// `historyFile` "": a history in the site's folder.
    explicit TApiSite(const std::string &historyFile = {})
        : FHistory({historyFile.empty() ? FDir.File("library.sqlite3") : historyFile, true})
    {
        // Five bytes in each file but the readme account for the "size":5 in the listings.
        // notes.txt and .hidden.avi must stay out of them, and the text of sub/lb_readme.txt is
        // shown as the folder's readme, with its markup left as text.
        for (const char *name : {"a.avi", "b.mkv", "notes.txt", ".hidden.avi", "sub/c.avi",
                                 "sub/deeper/d.avi", "sub/lb_readme.txt"})
            FDir.Write("videos/" + std::string(name),
                       name == std::string("sub/lb_readme.txt") ? "<b>read</b> me" : "12345");
        // inner/ exists but lies below a directory that is not descended into, so requests for it
        // must answer 404 all the same.
        FDir.Write("flat/e.avi", "x");
        FDir.Write("flat/inner/f.avi", "x");
        // A real file beside the served directories, so that a 403 for it cannot be mistaken for a
        // file that is not there.
        FDir.Write("outside/o.avi", "x");

        // Clears whatever directories the settings start with, so that "Videos" has index 0 and
        // "Flat" index 1 in the request paths.
        FSettings.ClearDirs();
        // This reference is used up before the next AddDir, so it does not matter whether adding
        // an entry moves the earlier ones.
        TVideoDirectory &videos = FSettings.AddDir();
        videos.Name = "Videos";
        videos.Dir = FDir.File("videos");
        TVideoDirectory &flat = FSettings.AddDir();
        flat.Name = "Flat";
        flat.Dir = FDir.File("flat");
        flat.Descend = false;

        // The values that commands start from: with the position at 10, "f30" must seek to 40 and
        // "r5" to 5.
        FPlayer.Position = 10;
        FPlayer.DurationValue = 60;
        FPlayer.VolumeValue = 40;
        FPlayer.State = EPlayState::Playing;
        // The second item is the current one, so the status is about "c" and its file is sub/c.avi
        // in directory 0.
        FPlayer.Playlist = {FDir.File("videos/a.avi"), FDir.File("videos/sub/c.avi")};
        FPlayer.PlaylistIndex = 1;
        // Ids count separately for audio and subtitles: audio 1 and 2 and subtitle 1. Id 1 thus
        // exists in both, and a command that mixed up the kinds would select the wrong track.
        FPlayer.TrackList = {{1, false, "eng", "Main", true},
                             {2, false, "ger", "", false},
                             {1, true, "fre", "Sous-titres", false}};

        // The history, the interface and the invoker are connected before Start, because from then
        // on the server's threads may call the handler.
        FApi.SetHistory(&FHistory);
        FHandler.SetApi(&FApi);
        FServer.SetInvoker(&FInvoker);
        // Port 0 lets the system choose a free port, so tests can run side by side. The real
        // number is known after Start, through BoundPort.
        FServer.SetPort(0);
        FServer.Start();
    }
    // Stopped before any member is destroyed, as requests under way use the handler, the interface
    // and the history.
    ~TApiSite() { FServer.Stop(); }

    [[nodiscard]] int Port() const { return FServer.BoundPort(); }

    /// One request with extra header lines, while the main thread serves events.
    THttpReply Request(std::string_view method, std::string_view path,
                       const std::string &headers = {})
    {
        // Send blocks on its socket while a command has to run on the main thread. Calling Send
        // directly from the main thread would leave such a request without an answer, so it runs
        // while the main thread serves events.
        THttpReply reply;
        ServeEventsWhile([&] { reply = Send(method, path, headers); });
        return reply;
    }
    /// The same without serving events: for use inside ServeEventsWhile.
    THttpReply Send(std::string_view method, std::string_view path, const std::string &headers = {})
    {
        // `headers` is put in as it is, so each line in it must end with its own line break.
        // "Connection: close" lets the reply be read up to the end of the connection.
        std::string raw = std::string(method) + " " + std::string(path) +
                          " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(Port()) + "\r\n" +
                          headers + "Connection: close\r\n";
        if (method == "POST")
            raw += "Content-Length: 0\r\n";
        return SendRaw(Port(), raw + "\r\n");
    }

    /// The identity of a file of the site, as it is on disk now.
    TFileIdentity Identity(const std::string &name) { return *IdentityOfFile(FDir.File(name)); }
    // What is recorded or marked is written in the background. Without waiting here the next
    // request could still be answered from the state before it.
    void Flush() { ASSERT_TRUE(FHistory.Flush(std::chrono::milliseconds(HangGuardMs))); }

    // Declared before FApi and FServer, so it is constructed first and destroyed last, and the
    // pointer the interface holds stays valid.
    TPlayHistory FHistory;
    TFakeScreen FScreen;
    TApiHandler FApi{FController, FPlayer, [this]() -> const TSettings & { return FSettings; },
                     &FScreen};
    // The last member, as it needs the finished handler and is the first to go.
    THttpServer FServer{FHandler.Handler()};
};

/// Sets the modification time of `path` to `ms` milliseconds since the epoch.
void SetMTime(const std::string &path, int64_t ms)
{
    // Both the access and the modification time are set. 1700000000123 ms becomes 1700000000 s and
    // 123 * 1000000 = 123000000 ns.
    const timespec times[2] = {{ms / 1000, (ms % 1000) * 1000000},
                               {ms / 1000, (ms % 1000) * 1000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

QJsonObject JsonOf(const THttpReply &reply)
{
    return ParsedAnswer(reply.Body);
}

/// The value at a "/"-separated path of keys and array indexes, as compact JSON text.
std::string At(const QJsonObject &root, const std::string &path)
{
    // A part that reads as a number is taken as an array index, any other as a key:
    // "players/1/host" is the key, then the second element, then its host. A key made of digits
    // cannot be reached this way.
    QJsonValue value = root;
    for (const QString &key : QString::fromStdString(path).split('/', Qt::SkipEmptyParts)) {
        bool isIndex = false;
        const int index = key.toInt(&isIndex);
        // Qt gives an undefined value for an absent key or an index past the end instead of
        // failing, so a wrong path runs on quietly to the end of the loop.
        value = isIndex ? value.toArray().at(index) : value.toObject().value(key);
    }
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact).toStdString();
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact).toStdString();
    // A QJsonDocument holds an object or an array but no bare value. So 60 is written as "[60]"
    // and the brackets are cut off, and a string keeps its quotes. An undefined value becomes null
    // in the array, which lets a test expect "null" for an entry that is not there.
    const QJsonArray wrap{value};
    const std::string text = QJsonDocument(wrap).toJson(QJsonDocument::Compact).toStdString();
    return text.substr(1, text.size() - 2);
}

// Asked of refusals as well as of good answers: "no-store" keeps a stale status from being shown,
// and "nosniff" keeps a browser from taking a JSON text for a page.
void ExpectJsonHeaders(const THttpReply &reply)
{
    EXPECT_EQ(reply.Header("Content-Type"), "application/json");
    EXPECT_EQ(reply.Header("Cache-Control"), "no-store");
    EXPECT_EQ(reply.Header("X-Content-Type-Options"), "nosniff");
}

/// Checks a JSON answer's status, headers, error text and the values at the given paths (JSON
/// texts), and gives its object.
QJsonObject ExpectAnswer(const THttpReply &reply, int status,
                         const std::vector<std::pair<std::string, std::string>> &values)
{
    EXPECT_EQ(reply.Status, status) << reply.Body;
    ExpectJsonHeaders(reply);
    const QJsonObject json = JsonOf(reply);
    // Every answer but a 200 must carry a text under "error" that the remote can show.
    if (status != 200) {
        EXPECT_FALSE(json.value("error").toString().isEmpty()) << reply.Body;
    }
    // Paths not listed are not checked, so a new field in an answer does not break the tables,
    // except where a whole object is compared as text.
    for (const auto &[path, expected] : values)
        EXPECT_EQ(At(json, path), expected) << path;
    return json;
}

struct TReadCase {
    std::string Path;
    int Status;
    std::vector<std::pair<std::string, std::string>> Values; ///< path in the JSON, JSON text
};

TEST(ApiHandler, ReadsAnswerWithStatusDirectoriesAndListings)
{
    TApiSite site;
    // A fixed time, because the listing of sub/ below is compared as whole text with its mtime in
    // milliseconds.
    SetMTime(site.FDir.File("videos/sub/c.avi"), 1700000000123);
    // Number and shape of the path decide the code: "x" as a directory is 400, index 2 is one past
    // the last and gives 404, and leaving the directory is 403 even when the way out starts in a
    // real subfolder. "/api/cmd/pause" is known but changes state, so a GET of it is 405.
    const std::vector<TReadCase> cases = {
        {"/api/status",
         200,
         {{"title", "\"c\""},
          {"state", "\"playing\""},
          {"position", "10"},
          {"duration", "60"},
          {"volume", "40"},
          {"muted", "false"},
          {"fullScreen", "false"},
          {"file", R"({"dir":0,"path":"sub/c.avi"})"},
          {"playlist", R"({"current":1,"items":["a","c"],"length":2,"offset":0})"},
          {"audio/0", R"({"id":1,"language":"eng","selected":true,"title":"Main"})"},
          {"audio/1/id", "2"},
          {"subtitles", R"([{"id":1,"language":"fre","selected":false,"title":"Sous-titres"}])"}}},
        {"/api/dirs",
         200,
         {{"dirs", R"([{"index":0,"name":"Videos"},{"index":1,"name":"Flat"}])"}}},
        {"/api/dir/0/",
         200,
         {{"name", "\"Videos\""},
          {"path", "\"\""},
          {"readme", "\"\""},
          {"dirs", R"([{"name":"sub","path":"sub/"}])"}}},
        {"/api/dir/0/sub",
         200,
         {{"path", "\"sub/\""},
          {"readme", R"("<b>read</b> me")"},
          {"dirs/0/path", "\"sub/deeper/\""},
          {"files", R"([{"mtime":1700000000123,"name":"c.avi","path":"sub/c.avi","progress":)"
                    R"({"duration":0,"lastPlayed":null,)"
                    R"("position":0,"watched":false},"size":5,"sizeText":"5","title":"c"}])"}}},
        {"/api/dir/1/", 200, {{"dirs", "[]"}, {"files/0/path", "\"e.avi\""}}},
        {"/api/dir/0/nothere/", 404, {}},
        {"/api/dir/1/inner/", 404, {}}, // not descended into
        {"/api/dir/2/", 404, {}},
        {"/api/dir/x/", 400, {}},
        {"/api/dir/0/../", 403, {}},
        {"/api/dir/0/sub/../../outside/", 403, {}},
        {"/api/status?since=x", 400, {}},
        {"/api/nothing", 404, {}},
        {"/api/cmd/pause", 405, {}},
        {"/api/thumb/0/a.avi", 404, {}}, // this site has no thumbnailer
        {"/api/thumb/0/../outside/o.avi", 403, {}},
    };
    for (const TReadCase &c : cases) {
        SCOPED_TRACE(c.Path);
        const THttpReply reply = site.Request("GET", c.Path);
        const QJsonObject json = ExpectAnswer(reply, c.Status, c.Values);
        // The host's paths never reach the remote.
        EXPECT_EQ(reply.Body.find(site.FDir.Path().string()), std::string::npos);
    }
    // Checked once after all the reads: none of them, refused or not, may have made the player do
    // anything.
    EXPECT_TRUE(site.FPlayer.CallTexts().empty());
}

TEST(ApiHandler, PlayersSeenAreListedAndCountedInTheStatus)
{
    struct TCase {
        const char *Name;
        bool WithSource;
        std::string OwnName;
        std::vector<TPlayerSeen> Seen;
        uint64_t Version;
        std::vector<std::pair<std::string, std::string>> Status;  ///< path, JSON text
        std::vector<std::pair<std::string, std::string>> Players; ///< path, JSON text
    };
    // Names come from the network: the quote, the backslash and the markup stay text.
    const TPlayerSeen odd{"Den \"<b>\" \\ &amp;",
                          "den.local",
                          {"10.0.0.7", "fd00::7"},
                          8080,
                          "2.1",
                          {"http://10.0.0.7:8080/remote/", "http://[fd00::7]:8080/remote/"}};
    // No addresses of a remote page, so its "remote" must be null. For the other player, which has
    // two, the first one is given.
    const TPlayerSeen bare{"Attic", "attic.local", {"fe80::1"}, 80, "", {}};
    // The list has a version of its own in the status, so a page can tell that the players changed
    // and ask for them. Without a source it is 0, and with one it is the source's even when nobody
    // has been seen.
    const TCase cases[] = {
        {"no source",
         false,
         "",
         {},
         0,
         {{"name", "\"\""}, {"players", "0"}, {"playersVersion", "0"}},
         {{"version", "0"}, {"players", "[]"}}},
        {"none seen",
         true,
         "Kitchen",
         {},
         3,
         {{"name", "\"Kitchen\""}, {"players", "0"}, {"playersVersion", "3"}},
         {{"version", "3"}, {"players", "[]"}}},
        {"two seen",
         true,
         "Living room <1>",
         {bare, odd},
         7,
         {{"name", "\"Living room <1>\""}, {"players", "2"}, {"playersVersion", "7"}},
         {{"version", "7"},
          {"players/0", R"({"addresses":["fe80::1"],"host":"attic.local","name":"Attic","port":80,)"
                        R"("remote":null,"version":""})"},
          {"players/1/name", R"("Den \"<b>\" \\ &amp;")"},
          {"players/1/host", "\"den.local\""},
          {"players/1/addresses", R"(["10.0.0.7","fd00::7"])"},
          {"players/1/port", "8080"},
          {"players/1/version", "\"2.1\""},
          {"players/1/remote", "\"http://10.0.0.7:8080/remote/\""}}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        TApiSite site;
        TFakePlayersSeen seen;
        seen.Name = c.OwnName;
        seen.Seen = c.Seen;
        seen.Version = c.Version;
        // Set before the first request of the case. Left out for "no source", where name, count
        // and version must have defaults rather than be absent.
        if (c.WithSource)
            site.FApi.SetPlayersSeen(&seen);
        const THttpReply status = site.Request("GET", "/api/status");
        EXPECT_EQ(status.Status, 200);
        for (const auto &[path, expected] : c.Status)
            EXPECT_EQ(At(JsonOf(status), path), expected) << path;
        const THttpReply players = site.Request("GET", "/api/players");
        EXPECT_EQ(players.Status, 200);
        ExpectJsonHeaders(players);
        // The version inside the list must equal "playersVersion" in the status, which is how the
        // two answers are matched.
        for (const auto &[path, expected] : c.Players)
            EXPECT_EQ(At(JsonOf(players), path), expected) << path;
        // The list can be read but not posted to, and a POST finds no such route.
        EXPECT_EQ(site.Request("POST", "/api/players").Status, 404);
    }
}

// Values are looked up in the answer to the command itself, so they show that it already describes
// the state after the command.
struct TCommandCase {
    std::string Path;
    std::vector<std::string> Calls; ///< player calls other than reads; "$V" is the videos dir
    std::vector<std::pair<std::string, std::string>> Values;
};

// Covers the way of a command from a server thread over the invoker to the player and back as a
// new status.
TEST(ApiHandler, CommandsRunOnTheMainThreadAndAnswerTheNewStatus)
{
    // All rows start from the same state: position 10, volume 40 and two items with index 1
    // playing. "at=next" and "at=end" both insert at 2, because the item playing is the last.
    // Moving 1 to 0 takes the current index along. The recorded text of a seek drops the fraction,
    // so 33.5 shows as 33 there and in full in the status. Full screen belongs to the screen and
    // causes no player call.
    const std::vector<TCommandCase> cases = {
        {"/api/cmd/pause", {"Pause"}, {{"state", "\"paused\""}}},
        {"/api/cmd/stop", {"Stop"}, {{"state", "\"stopped\""}}},
        {"/api/cmd/f30", {"SetCurrentPosition 40"}, {{"position", "40"}}},
        {"/api/cmd/r5", {"SetCurrentPosition 5"}, {}},
        {"/api/cmd/vol50", {"SetVolume 50"}, {{"volume", "50"}}},
        {"/api/cmd/mute", {"SetMute 1"}, {{"muted", "true"}}},
        {"/api/cmd/NEXT", {"Next"}, {}},
        {"/api/seek/33.5", {"SetCurrentPosition 33"}, {{"position", "33.5"}}},
        {"/api/volume/0", {"SetVolume 0"}, {{"volume", "0"}}},
        {"/api/volume/100", {"SetVolume 100"}, {}},
        {"/api/audio/2", {"SelectAudio 2"}, {{"audio/1/selected", "true"}}},
        {"/api/subtitle/1", {"SelectSubtitle 1"}, {{"subtitles/0/selected", "true"}}},
        {"/api/subtitle/none", {"SelectSubtitle 0"}, {{"subtitles/0/selected", "false"}}},
        {"/api/playlist/0", {"SetPlaylistPos 0"}, {{"playlist/current", "0"}, {"title", "\"a\""}}},
        {"/api/fullscreen/on", {}, {{"fullScreen", "true"}}},
        {"/api/fullscreen/toggle", {}, {{"fullScreen", "true"}}},
        {"/api/play/0/sub/c.avi",
         {"Stop", "SetURL $V/sub/c.avi", "Play", "SetFocus"},
         {{"state", "\"playing\""}}},
        {"/api/play/0/notes.txt", {"Stop", "SetURL $V/notes.txt", "Play", "SetFocus"}, {}},
        {"/api/enqueue/0/sub/", {"Stop", "SetURL $L", "Play"}, {}},
        {"/api/enqueue/0/", {"Stop", "SetURL $L", "Play"}, {}},
        {"/api/queue/remove/0", {"RemoveFromPlaylist 0"}, {{"playlist/items", "[\"c\"]"}}},
        {"/api/queue/move/1/0", {"MovePlaylistItem 1 0"}, {{"playlist/current", "0"}}},
        {"/api/queue/add/0/b.mkv?at=next", {"AddToPlaylist $V/b.mkv 2"}, {}},
        {"/api/queue/add/0/sub/?at=end", {"AddToPlaylist $V/sub/c.avi 2"}, {}},
        {"/api/queue/clear", {"ClearPlaylist"}, {{"playlist/items", "[\"c\"]"}}},
        {"/api/queue/repeat/all", {"SetRepeat 2"}, {{"repeat", "\"all\""}}},
        {"/api/speed/2", {"SetRate 2.000000"}, {{"speed", "2"}}},
        {"/api/audio-delay/-0.5", {"SetAudioDelay -0.5"}, {{"audioDelay", "-0.5"}}},
        {"/api/sub-delay/reset", {"SetSubDelay 0"}, {{"subDelay", "0"}}},
    };
    for (const TCommandCase &c : cases) {
        SCOPED_TRACE(c.Path);
        // A fresh site for each row, since the expected calls and values assume the starting state
        // and an earlier row would change it.
        TApiSite site;
        const THttpReply reply = site.Request("POST", c.Path);
        EXPECT_EQ(reply.Status, 200) << reply.Body;
        ExpectJsonHeaders(reply);
        std::vector<std::string> expected;
        // Taken by value, because the placeholder is replaced in it: "$V" becomes the served
        // folder and "$L" the playlist file that an enqueue writes.
        for (std::string call : c.Calls) {
            if (const auto at = call.find("$V"); at != std::string::npos)
                call.replace(at, 2, site.FDir.File("videos"));
            if (const auto at = call.find("$L"); at != std::string::npos)
                call.replace(at, 2, site.FDir.File("lbpl.wpl"));
            expected.push_back(call);
        }
        // Compares the whole list in order, so an extra call fails the row as well as one left
        // out.
        EXPECT_EQ(site.FPlayer.CallTexts(), expected);
        // The request arrives on a thread of the server, but the player may be used on the main
        // thread alone.
        for (const TPlayerCall &call : site.FPlayer.Calls())
            EXPECT_TRUE(call.OnMainThread) << call.Text();
        const QJsonObject json = JsonOf(reply);
        for (const auto &[path, value] : c.Values)
            EXPECT_EQ(At(json, path), value) << path;
        EXPECT_EQ(reply.Body.find(site.FDir.Path().string()), std::string::npos);
    }
}

TEST(ApiHandler, EnqueuedFolderListsItsVideoFiles)
{
    TApiSite site;
    ASSERT_EQ(site.Request("POST", "/api/enqueue/0/sub/").Status, 200);
    const std::vector<TPlayerCall> calls = site.FPlayer.Calls();
    // Enqueuing calls Stop, SetURL and Play in this order, so calls[1] is the SetURL. Its FileText
    // is what the playlist file held at that moment.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_NE(calls[1].FileText.find("sub/c.avi\""), std::string::npos) << calls[1].FileText;
    // An enqueue takes the folder's own videos and does not go down into sub/deeper/.
    EXPECT_EQ(calls[1].FileText.find("deeper"), std::string::npos);
}

TEST(ApiHandler, RefusedRequestsCarryNothingOut)
{
    // Volume takes whole numbers from 0 to 100, and a seek takes a finite number not below 0.
    // Audio track 9 is well formed but not there, hence 404, while audio track 0 is no valid id
    // and gives 400. A folder cannot be played, so "play/0/sub" is 404, and "0//etc/passwd" counts
    // as leaving the directory.
    const std::vector<std::pair<std::string, int>> cases = {
        {"/api/cmd/nosuch", 404},
        {"/api/cmd/enqdir", 400},
        {"/api/cmd/", 404},
        {"/api/seek/-1", 400},
        {"/api/seek/abc", 400},
        {"/api/seek/nan", 400},
        {"/api/seek/", 400},
        {"/api/volume/101", 400},
        {"/api/volume/-1", 400},
        {"/api/volume/5.5", 400},
        {"/api/audio/9", 404},
        {"/api/audio/0", 400},
        {"/api/subtitle/2", 404},
        {"/api/subtitle/x", 400},
        {"/api/playlist/2", 404},
        {"/api/playlist/-1", 400},
        {"/api/fullscreen/maybe", 404},
        {"/api/play/5/a.avi", 404},
        {"/api/play/x/a.avi", 400},
        {"/api/play/0/missing.avi", 404},
        {"/api/play/0/sub", 404},
        {"/api/play/0/../outside/o.avi", 403},
        {"/api/play/0//etc/passwd", 403},
        {"/api/play/0/sub/../../outside/o.avi", 403},
        {"/api/enqueue/0/missing/", 404},
        {"/api/enqueue/1/inner/", 404},
        {"/api/enqueue/0/../outside/", 403},
        {"/api/enqueue/7/", 404},
        {"/api/status", 404},
        {"/api", 404},
    };
    // One site for all the rows: nothing may add up over them, and the checks after the loop see
    // what any of them did.
    TApiSite site;
    for (const auto &[path, status] : cases) {
        SCOPED_TRACE(path);
        const THttpReply reply = site.Request("POST", path);
        EXPECT_EQ(reply.Status, status) << reply.Body;
        ExpectJsonHeaders(reply);
        EXPECT_FALSE(JsonOf(reply).value("error").toString().isEmpty()) << reply.Body;
        EXPECT_EQ(reply.Body.find(site.FDir.Path().string()), std::string::npos) << reply.Body;
    }
    EXPECT_TRUE(site.FPlayer.CallTexts().empty());
    EXPECT_FALSE(site.FScreen.On);
    // An enqueue writes this file before it loads it, so its absence shows that the refused
    // enqueues ended before that step.
    EXPECT_FALSE(std::filesystem::exists(site.FDir.File("lbpl.wpl")));

    // Nothing loaded: a seek has nothing to move.
    site.FPlayer.State = EPlayState::Nothing;
    // The request is well formed this time, so it is not a 400: it conflicts with the state of the
    // player.
    EXPECT_EQ(site.Request("POST", "/api/seek/3").Status, 409);
    EXPECT_TRUE(site.FPlayer.CallTexts().empty());
}

TEST(ApiHandler, ABodyOverTheLimitIs413AndCarriesNothingOut)
{
    TApiSite site;
    // Muting is used because its effect is easy to count: one SetMute call if the command runs,
    // none if not.
    const std::string head =
        "POST /api/cmd/mute HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(site.Port()) +
        "\r\nConnection: close\r\n";
    const std::string body(2 * 1024 * 1024, 'm');
    std::string chunked;
    // Each chunk begins with its size in hex: 10000 is 65536 bytes. The 2 MiB body divides evenly
    // into 32 of them, so the fixed size is right for the last one too.
    for (std::size_t at = 0; at < body.size(); at += 65536)
        chunked += "10000\r\n" + body.substr(at, 65536) + "\r\n";
    // A chunk of size 0 ends the body.
    chunked += "0\r\n\r\n";
    // The first form tells its size before the body begins. The second does not, so there the
    // limit can be noticed only while the body is being read.
    const std::pair<const char *, std::string> cases[] = {
        {"declared", head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body},
        {"chunked", head + "Transfer-Encoding: chunked\r\n\r\n" + chunked},
    };
    for (const auto &[kind, raw] : cases) {
        SCOPED_TRACE(kind);
        THttpReply reply;
        THttpReply marker;
        ServeEventsWhile([&] {
            reply = SendRaw(site.Port(), raw);
            // Answered after it: had the command been carried out, it would have been by now.
            marker = site.Send("GET", "/api/status");
        });
        EXPECT_EQ(reply.Status, 413);
        // The connection has to end with the refusal, as the rest of the body would otherwise be
        // read as the next request.
        EXPECT_TRUE(reply.Closed);
        EXPECT_EQ(marker.Status, 200);
        EXPECT_EQ(site.FPlayer.Counts().count("SetMute"), 0u);
    }
    // The same command with a small body is carried out: the route is the one refused above.
    THttpReply small;
    ServeEventsWhile([&] { small = SendRaw(site.Port(), head + "Content-Length: 3\r\n\r\nabc"); });
    EXPECT_EQ(small.Status, 200) << small.Body;
    // One call in total: the two large requests before it added none.
    EXPECT_EQ(site.FPlayer.Counts()["SetMute"], 1);
}

TEST(ApiHandler, PlayerFailureGivesItsMessageWithoutTheHostPath)
{
    TApiSite site;
    // Makes the recording player fail on any attempt that involves this name.
    site.FPlayer.FailOn("b.mkv");
    const THttpReply reply = site.Request("POST", "/api/play/0/b.mkv");
    EXPECT_EQ(reply.Status, 500);
    // The player knows the file by its full path. The remote gets the directory's index and the
    // path inside it instead, in the form its own requests use.
    EXPECT_EQ(JsonOf(reply).value("error").toString().toStdString(), "Cannot open 0/b.mkv");
}

TEST(ApiHandler, CrossSiteStateChangesAreRefused)
{
    TApiSite site;
    // An origin includes the port, so the site's own origin can be written only after the server
    // has started.
    const std::string host = "127.0.0.1:" + std::to_string(site.Port());
    // Browsers send these headers and a page cannot forge them. Both must fit: "same-origin"
    // together with a foreign Origin is still refused. "none" stands for a request the user
    // started, for instance from the address bar, and passes.
    const std::vector<std::pair<std::string, bool>> origins = {
        {"Sec-Fetch-Site: cross-site\r\n", true},
        {"Sec-Fetch-Site: same-site\r\n", true},
        {"Origin: http://evil.example\r\n", true},
        {"Sec-Fetch-Site: same-origin\r\nOrigin: http://other:1\r\n", true},
        {"Sec-Fetch-Site: same-origin\r\nOrigin: http://" + host + "\r\n", false},
        {"Sec-Fetch-Site: none\r\n", false},
    };
    for (const auto &[headers, refused] : origins) {
        // An unknown command is in the list on purpose: it too gets 403 and not 404, so the check
        // for the site comes before the route is looked up.
        for (const char *path :
             {"/api/cmd/pause", "/api/play/0/a.avi", "/api/volume/10", "/api/enqueue/0/",
              "/api/fullscreen/on", "/api/nosuch", "/api/queue/clear", "/api/queue/add/0/a.avi",
              "/api/speed/2", "/api/chapter/0", "/api/open"}) {
            SCOPED_TRACE(headers + path);
            const THttpReply reply = site.Request("POST", path, headers);
            // One row turns full screen on, and the next request should not start from that.
            site.FScreen.On = false;
            if (refused) {
                EXPECT_EQ(reply.Status, 403);
                ExpectJsonHeaders(reply);
                EXPECT_NE(JsonOf(reply).value("error").toString().indexOf("another site"), -1);
                // TakeTexts also empties the record, so a call made by one request cannot be
                // blamed on the next.
                EXPECT_TRUE(site.FPlayer.TakeTexts().empty());
            } else {
                // Some of these end in an error of their own, such as 404 for the unknown command.
                // What matters is that they are not turned away as coming from another site.
                EXPECT_NE(reply.Status, 403);
            }
        }
        // The allowed requests did reach the player; their calls are dropped before the next
        // headers, where none may be found.
        site.FPlayer.TakeTexts();
    }
    // Reading is allowed from anywhere (the browser keeps the answer from the other site).
    EXPECT_EQ(site.Request("GET", "/api/status", "Sec-Fetch-Site: cross-site\r\n").Status, 200);
}

TEST(ApiHandler, LongPollAnswersOnTheNextChangeWithoutHoldingAThread)
{
    TApiSite site;
    // The version of the status just read. A poll with this number asks for anything newer and has
    // to wait.
    const qint64 version = JsonOf(site.Request("GET", "/api/status")).value("version").toInteger();
    ASSERT_GT(version, 0);
    // An old version is answered at once.
    EXPECT_EQ(JsonOf(site.Request("GET", "/api/status?since=" + std::to_string(version - 1)))
                  .value("version")
                  .toInteger(),
              version);

    // More waiting pages than the server has threads; then a command from another client.
    constexpr int Pages = 8;
    std::vector<THttpReply> polls(Pages);
    THttpReply command;
    // The polls, the command and the checks run off the main thread, which has to stay free to
    // take the new status and answer those waiting.
    ServeEventsWhile([&] {
        std::vector<std::future<THttpReply>> waiting;
        for (int i = 0; i < Pages; ++i)
            waiting.push_back(std::async(std::launch::async, [&] {
                return site.Send("GET", "/api/status?since=" + std::to_string(version));
            }));
        // Parked: the feed holds all of them (asked through the program's own hand-over to the
        // main thread, which owns the feed and which thread checkers can follow), none
        // has an answer, yet another request gets one.
        const auto parked = [&] {
            std::size_t n = 0;
            site.FInvoker.Invoke([&] { n = site.FApi.Feed().Waiting(); });
            return n;
        };
        // Without this wait the command could come before some of the polls. Those would find a
        // newer version and be answered at once, and waiting would go untested.
        while (parked() < Pages)
            std::this_thread::sleep_for(5ms);
        for (auto &w : waiting)
            EXPECT_EQ(w.wait_for(0s), std::future_status::timeout);
        EXPECT_EQ(site.Send("GET", "/api/dirs").Status, 200);
        // Its change of state raises the version, and that is what releases the polls.
        command = site.Send("POST", "/api/cmd/pause");
        for (int i = 0; i < Pages; ++i)
            polls[i] = waiting[i].get();
    });
    ASSERT_EQ(command.Status, 200);
    const qint64 after = JsonOf(command).value("version").toInteger();
    EXPECT_GT(after, version);
    for (const THttpReply &poll : polls) {
        EXPECT_EQ(poll.Status, 200);
        EXPECT_EQ(JsonOf(poll).value("state").toString(), "paused");
        // At least the command's version and not exactly it, since a poll may be answered from a
        // status taken still later.
        EXPECT_GE(JsonOf(poll).value("version").toInteger(), after);
    }
}

TEST(ApiHandler, RemotePageIsServedWithItsTypeAndPolicy)
{
    TApiSite site;
    const THttpReply page = site.Request("GET", "/remote/");
    EXPECT_EQ(page.Status, 200);
    EXPECT_EQ(page.Header("Content-Type"), "text/html; charset=utf-8");
    // rfind with position 0 looks at the start alone, so this checks that the policy begins with
    // the text and leaves the rest of it open.
    EXPECT_EQ(page.Header("Content-Security-Policy").rfind("default-src 'self'", 0), 0u);
    EXPECT_EQ(page.Header("X-Content-Type-Options"), "nosniff");
    std::size_t total = 0;
    for (const TEmbeddedFile &file : EmbeddedFiles()) {
        SCOPED_TRACE(std::string(file.Name));
        const THttpReply reply = site.Request("GET", "/remote/" + std::string(file.Name));
        EXPECT_EQ(reply.Status, 200);
        // Byte for byte, which would also show a binary file cut at a zero byte or changed on its
        // way.
        EXPECT_EQ(reply.Body, file.Data);
        EXPECT_FALSE(reply.Header("Content-Type").empty());
        // A module script of another type is not run.
        if (file.Name.ends_with(".js")) {
            EXPECT_EQ(reply.Header("Content-Type"), "text/javascript; charset=utf-8");
        }
        // A phone adds the page to its home screen only with these.
        if (file.Name.ends_with(".png")) {
            EXPECT_EQ(reply.Header("Content-Type"), "image/png");
            // The eight bytes with which a PNG file begins, so the type sent is true of the
            // content.
            EXPECT_EQ(reply.Body.substr(0, 8), "\x89PNG\r\n\x1a\n");
        }
        total += file.Data.size();
    }
    // With an empty list of files the loop above would pass without checking anything.
    EXPECT_GT(total, 0u);
    // The page's script and the module it imports.
    EXPECT_EQ(site.Request("GET", "/remote/remote.js").Status, 200);
    EXPECT_EQ(site.Request("GET", "/remote/remote-core.js").Status, 200);
    EXPECT_EQ(site.Request("GET", "/remote/manifest.webmanifest").Header("Content-Type"),
              "application/manifest+json");
    for (const char *icon : {"/remote/icon-192.png", "/remote/icon-512.png"})
        EXPECT_EQ(site.Request("GET", icon).Status, 200) << icon;
    // The slash matters: relative addresses in the page resolve against "/remote/", and without it
    // they would point to the root.
    EXPECT_EQ(site.Request("GET", "/remote").Status, 301);
    EXPECT_EQ(site.Request("GET", "/remote").Header("Location"), "/remote/");
    EXPECT_EQ(site.Request("GET", "/remote/nothing.js").Status, 404);
    // The path exists, but it can only be read, hence 405 and not 404.
    EXPECT_EQ(site.Request("POST", "/remote/").Status, 405);
}

} // namespace

namespace
{

TEST(ApiHandler, ListingsRecentFilesAndMarksComeFromTheHistory)
{
    TApiSite site;
    // With these the folder lists a.avi, b.mkv, s1.avi, s2.avi, s3.avi, so the indexes files/0 to
    // files/4 below stand for them in this order.
    for (const char *name : {"videos/s1.avi", "videos/s2.avi", "videos/s3.avi"})
        site.FDir.Write(name, "123");
    // Position 120 of 600 seconds, not finished: the one file here that can be resumed.
    site.FHistory.Record({site.Identity("videos/a.avi"), 120, 600, false});
    // Replaced since it was played: another size, so another file.
    TFileIdentity old = site.Identity("videos/sub/c.avi");
    // A file is recognised by its identity, which includes the size. With one byte more, the
    // record belongs to another file of the same name, so the listing of sub/ shows position 0 and
    // the recent list leaves it out.
    old.Size += 1;
    site.FHistory.Record({old, 300, 600, false});
    // Marked by hand and not played, so it is watched while "lastPlayed" stays null.
    site.FHistory.MarkWatched(site.Identity("videos/s2.avi"), true);
    // The folder's last play went to the end: s2 is watched, so s3 is up next.
    site.FHistory.Record({site.Identity("videos/s1.avi"), 600, 600, true});
    site.Flush();

    // s1 was played to its end: it counts as watched, its position is back at 0, and it is not
    // among the recent files. That leaves a.avi alone there, so "recent/1" is null.
    const std::vector<TReadCase> cases = {
        {"/api/dir/0/",
         200,
         {{"files/0/name", "\"a.avi\""},
          {"files/0/progress/position", "120"},
          {"files/0/progress/duration", "600"},
          {"files/0/progress/watched", "false"},
          {"files/1/progress/lastPlayed", "null"},
          {"files/2/name", "\"s1.avi\""},
          {"files/2/progress/watched", "true"},
          {"files/2/progress/position", "0"},
          {"files/3/progress/watched", "true"},
          {"files/3/progress/lastPlayed", "null"},
          {"files/4/progress/watched", "false"}}},
        {"/api/dir/0/sub/", 200, {{"files/0/progress/position", "0"}}},
        {"/api/recent",
         200,
         {{"recent/0/dir", "0"},
          {"recent/0/path", "\"a.avi\""},
          {"recent/0/title", "\"a\""},
          {"recent/0/position", "120"},
          {"recent/0/duration", "600"},
          {"recent/1", "null"},
          {"upNext", R"([{"dir":0,"duration":0,"lastPlayed":null,"path":"s3.avi",)"
                     R"("position":0,"title":"s3","watched":false}])"}}},
    };
    for (const TReadCase &c : cases) {
        SCOPED_TRACE(c.Path);
        const THttpReply reply = site.Request("GET", c.Path);
        EXPECT_EQ(reply.Status, c.Status) << reply.Body;
        const QJsonObject json = JsonOf(reply);
        for (const auto &[path, expected] : c.Values)
            EXPECT_EQ(At(json, path), expected) << path;
        EXPECT_EQ(reply.Body.find(site.FDir.Path().string()), std::string::npos);
    }
    const QJsonObject listing = JsonOf(site.Request("GET", "/api/dir/0/"));
    EXPECT_GT(At(listing, "files/0/progress/lastPlayed"), "0");

    // Watched is what the listing must show after the request, including those that are refused.
    struct TMarkCase {
        std::string Path;
        int Status;
        std::string Watched; ///< a.avi's mark afterwards
    };
    // The order matters: the first row sets the mark, the refused ones must leave it set, and the
    // last takes it away. A request without a value is refused rather than taken as either.
    const TMarkCase marks[] = {
        {"/api/mark/0/a.avi?watched=1", 200, "true"},
        {"/api/mark/0/a.avi?watched=2", 400, "true"},
        {"/api/mark/0/a.avi", 400, "true"},
        {"/api/mark/0/missing.avi?watched=0", 404, "true"},
        {"/api/mark/0/../outside/o.avi?watched=0", 403, "true"},
        {"/api/mark/0/a.avi?watched=0", 200, "false"},
    };
    for (const TMarkCase &c : marks) {
        SCOPED_TRACE(c.Path);
        EXPECT_EQ(site.Request("POST", c.Path).Status, c.Status);
        // Without it, a refused request that did write something might not be seen yet.
        site.Flush();
        EXPECT_EQ(At(JsonOf(site.Request("GET", "/api/dir/0/")), "files/0/progress/watched"),
                  c.Watched);
    }
    EXPECT_EQ(site.Request("GET", "/api/mark/0/a.avi?watched=1").Status, 405);

    // Sent before the real clearing. Were the unknown word to clear anything, the 200 after it
    // would hide the fact, so the status code is what tells them apart.
    EXPECT_EQ(site.Request("POST", "/api/history/everything").Status, 404);
    EXPECT_EQ(site.Request("POST", "/api/history/clear").Status, 200);
    site.Flush();
    const QJsonObject cleared = JsonOf(site.Request("GET", "/api/recent"));
    EXPECT_EQ(At(cleared, "recent"), "[]");
    EXPECT_EQ(At(cleared, "upNext"), "[]");
    // Clearing forgets the resume points as well, not just the list of recent files.
    EXPECT_EQ(At(JsonOf(site.Request("GET", "/api/dir/0/")), "files/0/progress/position"), "0");
    EXPECT_TRUE(site.FPlayer.CallTexts().empty());
}

TEST(ApiHandler, PlayFromResumeStartsTheLoadAtTheResumePoint)
{
    struct TCase {
        std::string Path;
        int Status;
        std::vector<double> Starts; ///< the starts the player was given
    };
    // An empty list means that the player was given no start at all, which differs from a start at
    // 0.
    const TCase cases[] = {
        {"/api/play/0/a.avi?from=resume", 200, {95.5}},
        {"/api/play/0/a.avi?from=start", 200, {}},
        {"/api/play/0/a.avi", 200, {}},
        {"/api/play/0/b.mkv?from=resume", 200, {}}, // nothing remembered: from its start
        {"/api/play/0/a.avi?from=middle", 400, {}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Path);
        TApiSite site;
        // A fraction is recorded, so the test also shows that the point reaches the player
        // unrounded.
        site.FHistory.Record({site.Identity("videos/a.avi"), 95.5, 600, false});
        site.Flush();
        EXPECT_EQ(site.Request("POST", c.Path).Status, c.Status);
        EXPECT_EQ(site.FPlayer.StartSeconds, c.Starts);
        // Playing makes four calls: Stop, SetURL, Play and SetFocus. The refused value makes none,
        // so it is checked before anything is stopped.
        EXPECT_EQ(site.FPlayer.CallTexts().size(), c.Status == 200 ? 4u : 0u);
    }
}

TEST(ApiHandler, TheStatusNamesAHistoryProblem)
{
    TApiSite fine;
    fine.Flush();
    // The field is left out altogether while the history works, so its mere presence tells a page
    // that something is wrong.
    EXPECT_FALSE(JsonOf(fine.Request("GET", "/api/status")).contains("library"));

    TTempDir dir;
    // A regular file where the database's folder should be: no memory.
    TApiSite broken(dir.Write("file", "x") + "/library.sqlite3");
    broken.Flush();
    const QJsonObject status = JsonOf(broken.Request("GET", "/api/status"));
    EXPECT_FALSE(status.value("library").toString().isEmpty());
    // Without a database the list is empty and the request still succeeds: the remote stays usable
    // without its memory.
    EXPECT_EQ(At(JsonOf(broken.Request("GET", "/api/recent")), "recent"), "[]");
}

/// `count` playlist items in the served folder, "i00000.avi" and on (not on disk: the status
/// names them only).
std::vector<std::string> ManyItems(const TTempDir &dir, int count)
{
    // Five digits keep the names the same length and in order. The largest use is 100000 items,
    // which ends at i99999.
    std::vector<std::string> items;
    items.reserve(static_cast<std::size_t>(count));
    char name[32];
    for (int i = 0; i < count; ++i) {
        std::snprintf(name, sizeof name, "/i%05d.avi", i);
        items.push_back(dir.File("videos") + name);
    }
    return items;
}

/// The titles of ManyItems' items [first, end) as a JSON array.
std::string TitlesJson(int first, int end)
{
    // `end` itself is left out: (0, 3) gives ["i00000","i00001","i00002"], and equal bounds give
    // "[]".
    std::string json = "[";
    char title[16];
    for (int i = first; i < end; ++i) {
        std::snprintf(title, sizeof title, "\"i%05d\"", i);
        json += (i == first ? "" : ",") + std::string(title);
    }
    return json + "]";
}

/// `count` requests for `path` at once, each on its own connection; their answers.
std::vector<THttpReply> AllAtOnce(TApiSite &site, int count, const std::string &path)
{
    // Blocks until all answers are in and serves no events. On the main thread it may be used only
    // for requests that are answered without it.
    std::vector<std::future<THttpReply>> sent;
    for (int i = 0; i < count; ++i)
        sent.push_back(std::async(std::launch::async, [&] { return site.Send("GET", path); }));
    // Collected in the order sent, whatever order the answers came in.
    std::vector<THttpReply> replies;
    for (auto &s : sent)
        replies.push_back(s.get());
    return replies;
}

TEST(ApiHandler, TheStatusOfABigPlaylistIsBuiltOnceForAllWaitersAndRequestsOfAVersion)
{
    TApiSite site;
    site.FPlayer.Playlist = ManyItems(site.FDir, 100000);
    // Far from both ends, so the window of titles is not pushed aside by either.
    site.FPlayer.PlaylistIndex = 70000;
    // This first request has the status of the big playlist built, which the polls below then hold
    // as their version.
    const qint64 version = JsonOf(site.Request("GET", "/api/status")).value("version").toInteger();
    constexpr int Waiters = 50;
    constexpr int Requests = 20;
    uint64_t built = 0;
    std::vector<THttpReply> polls;
    std::vector<THttpReply> requests;
    ServeEventsWhile([&] {
        std::vector<std::future<THttpReply>> waiting;
        for (int i = 0; i < Waiters; ++i)
            waiting.push_back(std::async(std::launch::async, [&] {
                return site.Send("GET", "/api/status?since=" + std::to_string(version));
            }));
        const auto guard = std::chrono::steady_clock::now() + HangGuard;
        // All the polls must be parked before the change. A late one would be answered as an
        // ordinary request, and sharing among those waiting would not be tested.
        while (site.FApi.Feed().Waiting() < Waiters) {
            ASSERT_LT(std::chrono::steady_clock::now(), guard) << "the polls were not parked";
            std::this_thread::sleep_for(5ms);
        }
        // Taken after the polls are parked, so the builds of the first status do not count.
        const uint64_t before = site.FApi.Feed().Builds();
        // Both steps run together on the main thread, so no snapshot can be taken between the new
        // volume and the news of it.
        site.FInvoker.Invoke([&] {
            site.FPlayer.VolumeValue = 41;
            site.FApi.Feed().Changed();
        });
        // Asked while the new version is taken and built, or after.
        requests = AllAtOnce(site, Requests, "/api/status");
        for (auto &w : waiting)
            polls.push_back(w.get());
        built = site.FApi.Feed().Builds() - before;
    });
    // Seventy answers from one build: the 50 waiting and the 20 that asked in the meantime.
    EXPECT_EQ(built, 1u);
    polls.insert(polls.end(), requests.begin(), requests.end());
    for (const THttpReply &reply : polls) {
        ASSERT_EQ(reply.Status, 200);
        const QJsonObject json = JsonOf(reply);
        // Exactly one step further: neither the 20 requests nor the polls may count as a change
        // themselves.
        EXPECT_EQ(json.value("version").toInteger(), version + 1);
        EXPECT_EQ(At(json, "volume"), "41");
        EXPECT_EQ(At(json, "playlist/length"), "100000");
        // The window begins 12 items before the current one: 70000 - 12 = 69988.
        EXPECT_EQ(At(json, "playlist/offset"), "69988");
    }
}

TEST(ApiHandler, StatusRequestsOfABigPlaylistNeedNoMainThreadAndLetACommandThrough)
{
    TApiSite site;
    site.FPlayer.Playlist = ManyItems(site.FDir, 100000);
    (void)site.Request("GET", "/api/status");
    constexpr int Requests = 20;
    // The main thread serves no events here: the answers come from the status built last.
    for (const THttpReply &reply : AllAtOnce(site, Requests, "/api/status?since=0"))
        EXPECT_EQ(reply.Status, 200) << reply.Body;

    std::vector<THttpReply> replies;
    THttpReply command;
    ServeEventsWhile([&] {
        // Started on a thread of its own so that the command is sent while the 20 requests are
        // under way and not after them.
        std::future<std::vector<THttpReply>> status = std::async(
            std::launch::async, [&] { return AllAtOnce(site, Requests, "/api/status"); });
        command = site.Send("POST", "/api/cmd/mute");
        replies = status.get();
    });
    EXPECT_EQ(command.Status, 200) << command.Body;
    EXPECT_EQ(At(JsonOf(command), "muted"), "true");
    // The one call recorded is the command's: the status requests made the player do nothing.
    EXPECT_EQ(site.FPlayer.CallTexts(), std::vector<std::string>{"SetMute 1"});
    const auto answered = std::count_if(replies.begin(), replies.end(),
                                        [](const THttpReply &r) { return r.Status == 200; });
    EXPECT_EQ(answered, Requests);
}

TEST(ApiHandler, ThePlaylistWindowAndTheQueuePages)
{
    struct TCase {
        const char *Name;
        int Items;
        int Current; ///< -1: nothing loaded
        std::string Path;
        int Status;
        std::vector<std::pair<std::string, std::string>> Values; ///< path, JSON text
    };
    // The status shows at most 50 titles, starting 12 before the current one and moved back where
    // the list would end first. Current 100 gives 88 to 137; current 199 would start at 187, but
    // 200 - 50 = 150 is the last full window. Current 0 or -1 starts at 0. The queue gives pages
    // instead: up to 500 items, which is also what no limit means, so offset 100 ends at 599 and a
    // limit of 501 is refused.
    const TCase cases[] = {
        {"empty",
         0,
         -1,
         "/api/status",
         200,
         {{"playlist", R"({"current":-1,"items":[],"length":0,"offset":0})"}}},
        {"empty queue",
         0,
         -1,
         "/api/queue",
         200,
         {{"items", "[]"}, {"offset", "0"}, {"length", "0"}}},
        {"small",
         30,
         29,
         "/api/status",
         200,
         {{"playlist/items", TitlesJson(0, 30)},
          {"playlist/current", "29"},
          {"playlist/offset", "0"},
          {"playlist/length", "30"}}},
        {"exactly a window",
         50,
         49,
         "/api/status",
         200,
         {{"playlist/items", TitlesJson(0, 50)}, {"playlist/offset", "0"}}},
        {"current at 0",
         200,
         0,
         "/api/status",
         200,
         {{"playlist/items", TitlesJson(0, 50)},
          {"playlist/current", "0"},
          {"playlist/offset", "0"},
          {"playlist/length", "200"},
          {"title", "\"i00000\""}}},
        {"current inside",
         200,
         100,
         "/api/status",
         200,
         {{"playlist/items", TitlesJson(88, 138)},
          {"playlist/current", "100"},
          {"playlist/offset", "88"},
          {"title", "\"i00100\""}}},
        {"current at the end",
         200,
         199,
         "/api/status",
         200,
         {{"playlist/items", TitlesJson(150, 200)},
          {"playlist/current", "199"},
          {"playlist/offset", "150"}}},
        {"nothing loaded",
         200,
         -1,
         "/api/status",
         200,
         {{"playlist/items", TitlesJson(0, 50)},
          {"playlist/current", "-1"},
          {"playlist/offset", "0"},
          {"playlist/length", "200"}}},
        {"first page",
         200,
         100,
         "/api/queue?offset=0&limit=3",
         200,
         {{"items", TitlesJson(0, 3)}, {"offset", "0"}, {"length", "200"}}},
        {"last page cut short",
         200,
         100,
         "/api/queue?offset=195&limit=10",
         200,
         {{"items", TitlesJson(195, 200)}, {"offset", "195"}}},
        {"offset at the end",
         200,
         100,
         "/api/queue?offset=200",
         200,
         {{"items", "[]"}, {"offset", "200"}, {"length", "200"}}},
        {"offset past the end",
         200,
         100,
         "/api/queue?offset=5000&limit=5",
         200,
         {{"items", "[]"}, {"offset", "5000"}}},
        {"no limit: the most",
         1000,
         0,
         "/api/queue?offset=100",
         200,
         {{"items", TitlesJson(100, 600)}}},
        {"limit 0", 200, 0, "/api/queue?limit=0", 200, {{"items", "[]"}, {"length", "200"}}},
        {"limit over the most", 200, 0, "/api/queue?limit=501", 400, {}},
        {"negative offset", 200, 0, "/api/queue?offset=-1", 400, {}},
        {"offset no number", 200, 0, "/api/queue?offset=x", 400, {}},
        {"limit empty", 200, 0, "/api/queue?limit=", 400, {}},
        {"limit fraction", 200, 0, "/api/queue?limit=2.5", 400, {}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        TApiSite site;
        site.FPlayer.Playlist = ManyItems(site.FDir, c.Items);
        site.FPlayer.PlaylistIndex = c.Current;
        // An index of -1 alone would leave the player in the playing state the site starts with.
        if (c.Current < 0)
            site.FPlayer.State = EPlayState::Nothing;
        const THttpReply reply = site.Request("GET", c.Path);
        const QJsonObject json = ExpectAnswer(reply, c.Status, c.Values);
        // Nothing changes between the two requests, so a page and a status of the same moment must
        // carry the same number. With it a remote can tell that its pages no longer fit the list.
        if (c.Status == 200 && c.Path.starts_with("/api/queue")) {
            // The page belongs to the version the status tells.
            EXPECT_EQ(json.value("version").toInteger(),
                      JsonOf(site.Request("GET", "/api/status")).value("version").toInteger());
        }
    }
}

TEST(StatusFeed, CancelGivesUpTheBuildInProgressAndAnswersTheParkedWith503)
{
    // Tells the test that the build has really begun. A promise can be fulfilled once, so the test
    // also relies on there being one build only.
    std::promise<void> building;
    TStatusFeed feed(
        [] { return TStatusSnapshot{}; },
        [&](const TStatusSnapshot &, const std::stop_token &stop) -> std::optional<std::string> {
            building.set_value();
            // A build that ends only when it is given up.
            std::mutex lock;
            // The `any` form, because it is the one whose wait takes a stop token. The predicate
            // never holds, so a stop request is the sole way out.
            std::condition_variable_any never;
            std::unique_lock l(lock);
            never.wait(l, stop, [] { return false; });
            // No text stands for a build that was given up.
            return std::nullopt;
        });
    const TStatusFeed::TShape shape = [](const TStatusFeed::TBuilt &built) {
        return PlainAnswer(200, built.Json);
    };
    // The waiting request's shared state, with a wake-up that does nothing: the test looks at it
    // directly.
    const auto shared = std::make_shared<THttpLater::TShared>([] {});
    // Parked before the capture, so the request is already waiting for the version whose build is
    // then given up.
    feed.Park(0, THttpLater(shared), shape);
    (void)feed.Capture();
    // Cancelling earlier could come before the build has started, and giving up a running one
    // would not be tested.
    ASSERT_EQ(building.get_future().wait_for(HangGuard), std::future_status::ready);
    feed.Cancel();
    // Cancel has answered those parked by the time it returns, so no waiting is needed here.
    ASSERT_TRUE(shared->Done());
    EXPECT_EQ(shared->Take().Status, 503);
    // Given up, nothing was built: the next request has the snapshot taken anew.
    THttpResponse response;
    uint64_t after = 0;
    TStatusFeed::TNext next = TStatusFeed::TNext::Park;
    const auto guard = std::chrono::steady_clock::now() + HangGuard;
    // The build ends on its own thread a little after Cancel, and until then the feed still
    // answers Park. The loop waits for the state after it, with the hang guard as its limit.
    while ((next = feed.Look(0, shape, response, after)) == TStatusFeed::TNext::Park) {
        ASSERT_LT(std::chrono::steady_clock::now(), guard) << "the build was not given up";
        std::this_thread::sleep_for(5ms);
    }
    // The feed asks for a new snapshot instead of waiting for a result that will not come.
    EXPECT_EQ(next, TStatusFeed::TNext::Capture);
    EXPECT_EQ(feed.Builds(), 0u);
}
/// The names of a listing's files, in its order, joined by "|".
std::string FileNames(const QJsonObject &listing, const char *array = "files")
{
    // An absent array gives "" just like an empty one, so callers for whom this matters must ask
    // contains() first.
    std::string names;
    for (const QJsonValue &file : listing.value(array).toArray())
        names +=
            (names.empty() ? "" : "|") + file.toObject().value("name").toString().toStdString();
    return names;
}

/// A folder of files with chosen sizes and times, for the listing's slices, orders and filters.
class TListingSite : public TApiSite
{
public:
    // A whole second in milliseconds, to which the files add a few each. The order by time
    // therefore also depends on milliseconds being kept.
    static constexpr int64_t T = 1700000000000;
    TListingSite()
    {
        // Made for ties: "ep 2" and "Été" share the time T + 3, and "Ep 10" and "Été" share the
        // size 20. notes.txt is the newest and the largest, so it would stand first in both orders
        // if it were listed.
        const struct {
            const char *Name;
            std::size_t Size;
            int64_t MTime;
        } files[] = {{"Ep 1.avi", 30, T + 1},  {"ep 2.avi", 10, T + 3},
                     {"Ep 10.avi", 20, T + 2}, {"\xc3\x89t\xc3\xa9.avi", 20, T + 3}, // Été
                     {"other.mkv", 5, T},      {"notes.txt", 50, T + 9}};
        // The time is set after the content is written, as writing would set it to now.
        for (const auto &f : files)
            SetMTime(FDir.Write("videos/many/" + std::string(f.Name), std::string(f.Size, 'x')),
                     f.MTime);
        std::filesystem::create_directories(FDir.File("videos/many/Epsilon"));
        std::filesystem::create_directories(FDir.File("videos/many/zeta"));
    }
};

TEST(ApiListing, SlicesOrdersAndFiltersTheFiles)
{
    TListingSite site;
    struct TCase {
        std::string Query;
        int Status;
        std::string Files; ///< names in order
        int Total;
        int Offset;
        std::string Dirs;
    };
    // The order by name ignores case and compares numbers by value: "Ep 1", "ep 2", "Ep 10".
    const std::string all = "Ep 1.avi|ep 2.avi|Ep 10.avi|other.mkv|\xc3\x89t\xc3\xa9.avi";
    // The filter comes first, then the order, then the slice.
    // "filter=ep&sort=size&offset=1&limit=1" keeps three files, orders them as 30, 20 and 10
    // bytes, and gives the second, "Ep 10.avi", with a total of 3. Folders are filtered but not
    // sliced, so they stay complete on every page.
    const TCase cases[] = {
        {"", 200, all, 5, 0, "Epsilon|zeta"},
        {"?sort=name", 200, all, 5, 0, "Epsilon|zeta"},
        {"?offset=0&limit=5", 200, all, 5, 0, "Epsilon|zeta"},
        {"?offset=1&limit=2", 200, "ep 2.avi|Ep 10.avi", 5, 1, "Epsilon|zeta"},
        {"?offset=4&limit=10", 200, "\xc3\x89t\xc3\xa9.avi", 5, 4, "Epsilon|zeta"},
        {"?offset=3", 200, "other.mkv|\xc3\x89t\xc3\xa9.avi", 5, 3, "Epsilon|zeta"},
        {"?offset=9", 200, "", 5, 9, "Epsilon|zeta"},
        {"?limit=0", 200, "", 5, 0, "Epsilon|zeta"},
        // Newest first; equal times in name order.
        {"?sort=newest", 200, "ep 2.avi|\xc3\x89t\xc3\xa9.avi|Ep 10.avi|Ep 1.avi|other.mkv", 5, 0,
         "Epsilon|zeta"},
        // Largest first; equal sizes in name order.
        {"?sort=size", 200, "Ep 1.avi|Ep 10.avi|\xc3\x89t\xc3\xa9.avi|ep 2.avi|other.mkv", 5, 0,
         "Epsilon|zeta"},
        {"?filter=EP", 200, "Ep 1.avi|ep 2.avi|Ep 10.avi", 3, 0, "Epsilon"},
        {"?filter=%C3%A9T%C3%A9", 200, "\xc3\x89t\xc3\xa9.avi", 1, 0, ""}, // "éTé"
        {"?filter=.MKV", 200, "other.mkv", 1, 0, ""},
        // Accents aside, as search folds names: "ete" and "ÉPS".
        {"?filter=ete", 200, "\xc3\x89t\xc3\xa9.avi", 1, 0, ""},
        {"?filter=%C3%89PS", 200, "", 0, 0, "Epsilon"},
        {"?filter=ZET", 200, "", 0, 0, "zeta"},
        {"?filter=", 200, all, 5, 0, "Epsilon|zeta"},
        {"?filter=ep&sort=size&offset=1&limit=1", 200, "Ep 10.avi", 3, 1, "Epsilon"},
        {"?offset=-1", 400, "", 0, 0, ""},
        {"?offset=x", 400, "", 0, 0, ""},
        {"?offset=", 400, "", 0, 0, ""},
        {"?limit=1.5", 400, "", 0, 0, ""},
        {"?limit=-2", 400, "", 0, 0, ""},
        {"?sort=date", 400, "", 0, 0, ""},
        {"?sort=", 400, "", 0, 0, ""},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Query);
        const THttpReply reply = site.Request("GET", "/api/dir/0/many/" + c.Query);
        // ASSERT, because the checks below would make no sense for an answer of another kind.
        ASSERT_EQ(reply.Status, c.Status) << reply.Body;
        ExpectJsonHeaders(reply);
        const QJsonObject json = JsonOf(reply);
        if (c.Status != 200) {
            EXPECT_FALSE(json.value("error").toString().isEmpty()) << reply.Body;
            continue;
        }
        // The members' order, numbers and strings as Qt writes them: the answer read and
        // written again by Qt gives its very bytes.
        EXPECT_EQ(reply.Body, QJsonDocument(json).toJson(QJsonDocument::Compact).toStdString());
        EXPECT_EQ(FileNames(json), c.Files);
        EXPECT_EQ(FileNames(json, "dirs"), c.Dirs);
        // The number of files after the filter but before the slice, from which a page knows how
        // many there are to fetch.
        EXPECT_EQ(At(json, "total"), std::to_string(c.Total));
        // The offset is given back as asked, even past the end.
        EXPECT_EQ(At(json, "offset"), std::to_string(c.Offset));
        EXPECT_EQ(At(json, "path"), "\"many/\"");
        EXPECT_EQ(At(json, "name"), "\"Videos\"");
        EXPECT_EQ(At(json, "readmeCut"), "false");
    }
    // The whole text of one file, so a member added, dropped or renamed is noticed here.
    const QJsonObject json = JsonOf(site.Request("GET", "/api/dir/0/many/?sort=newest&limit=1"));
    EXPECT_EQ(At(json, "files/0"),
              R"({"mtime":1700000000003,"name":"ep 2.avi","path":"many/ep 2.avi","progress":)"
              R"({"duration":0,"lastPlayed":null,"position":0,"watched":false},"size":10,)"
              R"("sizeText":"10","title":"ep 2"})");
    EXPECT_EQ(At(json, "dirs/1"), R"({"name":"zeta","path":"many/zeta/"})");
}

TEST(ApiListing, NamesTheFoldersSubtitleFilesWhenAsked)
{
    TListingSite site;
    // The first four count as subtitles, whatever the case of the extension. "e.txt" has another
    // extension, "srt" has none, and ".h.srt" is hidden, so those three must not appear.
    for (const char *name : {"Ep 1.en.srt", "b.ASS", "c.vtt", "d.sub", "e.txt", "srt", ".h.srt"})
        site.FDir.Write("videos/many/" + std::string(name), "1\n");
    // Lies one folder deeper and must be named only when that folder itself is listed.
    site.FDir.Write("videos/many/Epsilon/inner.srt", "1\n");
    struct TCase {
        std::string Query;
        int Status;
        std::string Subtitles; ///< names in order; "-" for none asked
        std::string Files;
    };
    // The names are ordered without regard to case, so "b.ASS" comes first and "Ep 1.en.srt" last.
    const TCase cases[] = {
        {"?subtitles=1&limit=0", 200, "b.ASS|c.vtt|d.sub|Ep 1.en.srt", ""},
        // Neither the filter nor the slice of the files chooses among them.
        {"?subtitles=1&filter=other", 200, "b.ASS|c.vtt|d.sub|Ep 1.en.srt", "other.mkv"},
        {"?subtitles=0&filter=other", 200, "-", "other.mkv"},
        {"?filter=other", 200, "-", "other.mkv"},
        {"?subtitles=yes", 400, "", ""},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Query);
        const THttpReply reply = site.Request("GET", "/api/dir/0/many/" + c.Query);
        ASSERT_EQ(reply.Status, c.Status) << reply.Body;
        if (c.Status != 200)
            continue;
        const QJsonObject json = JsonOf(reply);
        EXPECT_EQ(reply.Body, QJsonDocument(json).toJson(QJsonDocument::Compact).toStdString());
        // Tells an array left out because it was not asked for, "-", from one that is there but
        // empty.
        EXPECT_EQ(json.contains("subtitles") ? FileNames(json, "subtitles") : "-", c.Subtitles);
        EXPECT_EQ(FileNames(json), c.Files);
    }
    EXPECT_EQ(At(JsonOf(site.Request("GET", "/api/dir/0/many/Epsilon/?subtitles=1")), "subtitles"),
              R"([{"name":"inner.srt","path":"many/Epsilon/inner.srt"}])");
    // The subtitle files are the listing's own: the folder page shows its videos alone.
    const std::string page = site.Request("GET", "/dir/0/many/").Body;
    EXPECT_NE(page.find("other.mkv"), std::string::npos) << page;
    EXPECT_EQ(page.find(".srt"), std::string::npos) << page;
}

/// A change to the folder between two listings, and what the second must show.
struct TChangeCase {
    const char *Name;
    std::function<void(TListingSite &)> Change;
    std::string Files; ///< the names in the second listing
    std::string Sizes; ///< their sizes
};

// googletest calls this to print a parameter. Without it a failed test would show the bytes of the
// struct.
void PrintTo(const TChangeCase &c, std::ostream *os)
{
    *os << c.Name;
}

// In the listing's order, so each size can be held against the name at the same place in
// FileNames.
std::string FileSizes(const QJsonObject &listing)
{
    std::string sizes;
    for (const QJsonValue &file : listing.value("files").toArray())
        sizes +=
            (sizes.empty() ? "" : "|") + std::to_string(file.toObject().value("size").toInteger());
    return sizes;
}

class ApiListingChange : public ::testing::TestWithParam<TChangeCase>
{
};

TEST_P(ApiListingChange, ShowsInTheNextListing)
{
    TListingSite site;
    const std::string folder = site.FDir.File("videos/many");
    struct stat before {
    };
    ASSERT_EQ(::stat(folder.c_str(), &before), 0);
    const QJsonObject first = JsonOf(site.Request("GET", "/api/dir/0/many/"));
    // Makes sure that the first listing was right, as the second is compared with fixed text and
    // not with it.
    ASSERT_EQ(FileNames(first), "Ep 1.avi|ep 2.avi|Ep 10.avi|other.mkv|\xc3\x89t\xc3\xa9.avi");
    // Kept: without the watch's news the second answer would be the first.
    ASSERT_EQ(site.FApi.Listings().Kept().Lists(), 1u);
    // The second request follows at once, without a pause for the change to be noticed: the kept
    // listing must already be known to be out of date.
    GetParam().Change(site);
    const QJsonObject second = JsonOf(site.Request("GET", "/api/dir/0/many/"));
    // Names and sizes are both needed, since growing a file changes only the latter.
    EXPECT_EQ(FileNames(second), GetParam().Files);
    EXPECT_EQ(FileSizes(second), GetParam().Sizes);
    EXPECT_EQ(At(second, "total"), std::to_string(second.value("files").toArray().size()));
}

// Names follow from the parameter, as in "Added", and must consist of letters and digits for
// googletest to accept them. Each case works on a site of its own, so their order does not matter.
INSTANTIATE_TEST_SUITE_P(
    , ApiListingChange,
    ::testing::Values(
        TChangeCase{"Added",
                    [](TListingSite &site) { site.FDir.Write("videos/many/Ep 3.avi", "abc"); },
                    "Ep 1.avi|ep 2.avi|Ep 3.avi|Ep 10.avi|other.mkv|\xc3\x89t\xc3\xa9.avi",
                    "30|10|3|20|5|20"},
        TChangeCase{"Removed",
                    [](TListingSite &site) {
                        // Takes a file from the middle, so the ones after it must move up with
                        // their own sizes.
                        std::filesystem::remove(site.FDir.File("videos/many/Ep 10.avi"));
                    },
                    "Ep 1.avi|ep 2.avi|other.mkv|\xc3\x89t\xc3\xa9.avi", "30|10|5|20"},
        TChangeCase{"Renamed",
                    [](TListingSite &site) {
                        // "Ep 99" belongs after "Ep 10" by number, so the file must move to its
                        // new place and not just change its name.
                        std::filesystem::rename(site.FDir.File("videos/many/Ep 1.avi"),
                                                site.FDir.File("videos/many/Ep 99.avi"));
                    },
                    "ep 2.avi|Ep 10.avi|Ep 99.avi|other.mkv|\xc3\x89t\xc3\xa9.avi",
                    "10|20|30|5|20"},
        // Grown in place with its old time put back: neither the folder nor the file's time
        // tells, only its size.
        TChangeCase{"Grown",
                    [](TListingSite &site) {
                        const std::string path = site.FDir.File("videos/many/other.mkv");
                        // Four bytes more make the 5 of other.mkv into 9, the one number that
                        // differs from the first listing.
                        std::ofstream(path, std::ios::binary | std::ios::app) << "more";
                        SetMTime(path, TListingSite::T);
                    },
                    "Ep 1.avi|ep 2.avi|Ep 10.avi|other.mkv|\xc3\x89t\xc3\xa9.avi",
                    "30|10|20|9|20"}),
    [](const ::testing::TestParamInfo<TChangeCase> &info) { return std::string(info.param.Name); });

TEST(ApiListing, AnUnchangedFolderIsScannedOnceForAllItsPagesUnlessListingsAreNotKept)
{
    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "kept" : "not kept");
        TListingSite site;
        site.FSettings.KeepListings = keep;
        TListingShare &share = site.FApi.Listings();
        // Scans are counted as a difference, so the test does not depend on what was scanned
        // before.
        const uint64_t scans = share.Scans();
        std::string names;
        // Offsets 0, 2 and 4 with two files a page: three requests, the last with a single file.
        for (int offset = 0; offset < 5; offset += 2) {
            const THttpReply reply =
                site.Request("GET", "/api/dir/0/many/?limit=2&offset=" + std::to_string(offset));
            ASSERT_EQ(reply.Status, 200) << reply.Body;
            names += (names.empty() ? "" : "|") + FileNames(JsonOf(reply));
        }
        // Put together, the pages give the folder with no file twice and none left out.
        EXPECT_EQ(names, "Ep 1.avi|ep 2.avi|Ep 10.avi|other.mkv|\xc3\x89t\xc3\xa9.avi");
        // The two-frame folder page goes the same way.
        ASSERT_EQ(site.Request("GET", "/dir/0/many/").Status, 200);
        // Three pages and the folder page are four requests. Kept, the first one scans and the
        // other three are answered from it; not kept, each scans for itself.
        EXPECT_EQ(share.Scans() - scans, keep ? 1u : 4u);
        EXPECT_EQ(share.KeptAnswers(), keep ? 3u : 0u);
        EXPECT_EQ(share.Kept().Lists(), keep ? 1u : 0u);
    }
}

TEST(ApiListing, AListingsOrdersAndFoldedNamesAreMadeOnceAndGoWithIt)
{
    TListingSite site;
    // Held by pointer so that the test can let the listing go while it watches the views.
    auto list = std::make_shared<const TFileEntryList>(0, "many/", site.FSettings);
    auto first = TListingViews::Of(*list);
    EXPECT_EQ(TListingViews::Of(*list), first) << "every request of a listing shares its views";
    const std::vector<std::string> &folded = first->FoldedFiles(*list);
    // The same address means the same vector: the names were not folded a second time.
    EXPECT_EQ(&first->FoldedFiles(*list), &folded);
    std::string names;
    for (const std::string &name : folded)
        names += (names.empty() ? "" : "|") + name;
    EXPECT_EQ(names, "ep 1.avi|ep 2.avi|ep 10.avi|other.mkv|ete.avi");
    // The numbers are places in the order by name: 0 is "Ep 1", 1 "ep 2", 2 "Ep 10", 3 "other" and
    // 4 "Été". By time that gives 1 and 4 at T + 3, then 2, 0 and 3.
    EXPECT_EQ(first->Newest(*list), (std::vector<int>{1, 4, 2, 0, 3}));
    // By size: 30 for 0, 20 for 2 and 4 in name order, 10 for 1 and 5 for 3.
    EXPECT_EQ(first->Largest(*list), (std::vector<int>{0, 2, 4, 1, 3}));
    // Another listing of the same folder has views of its own; the views go with their listing.
    const TFileEntryList again(0, "many/", site.FSettings);
    EXPECT_NE(TListingViews::Of(again), first);
    // A weak pointer watches the views without keeping them alive, which is what the next steps
    // depend on.
    const std::weak_ptr<const TListingViews::TViews> held = first;
    first.reset();
    // The test has given up its own pointer, so what still holds the views is the listing.
    EXPECT_FALSE(held.expired()) << "kept by the listing";
    list.reset();
    EXPECT_TRUE(held.expired());
}

/// A GET from the loopback address `from`: requests from one address are one client's.
THttpReply GetFrom(const TApiSite &site, const std::string &path, const char *from)
{
    // Every 127.x.x.x address reaches the same machine, so a test can appear as several clients by
    // binding its socket to different ones. It serves no events and belongs inside
    // ServeEventsWhile.
    TClientSocket socket(site.Port(), from);
    socket.Send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(site.Port()) +
                "\r\nConnection: close\r\n\r\n");
    return ParseReply(socket.ReadAll(HangGuard));
}

TEST(ApiListing, RequestsForAFolderBeingScannedShareItsScan)
{
    TListingSite site;
    TListingShare &share = site.FApi.Listings();
    // Declared after the site, so it is destroyed first and takes its observer off a share that
    // still exists.
    TScanHold hold(share, "many/");
    constexpr int Requests = 4;
    const char *const client = "127.0.0.9";
    std::vector<THttpReply> replies(Requests);
    uint64_t scans = 0;
    ServeEventsWhile([&] {
        const uint64_t before = share.Scans();
        std::vector<std::future<THttpReply>> sent;
        sent.push_back(std::async(std::launch::async,
                                  [&] { return GetFrom(site, "/api/dir/0/many/", client); }));
        // The others are sent only once the scan is known to be running and held. Otherwise one of
        // them might be the first, or come when the scan is already done. If this fails, the
        // futures still wait for their requests, which the hold lets go at the hang guard at the
        // latest.
        ASSERT_TRUE(hold.WaitFor("+many/"));
        for (int i = 1; i < Requests; ++i)
            sent.push_back(std::async(std::launch::async, [&, i] {
                return GetFrom(site, "/api/dir/0/many/?offset=" + std::to_string(i), client);
            }));
        // Every later request waits for the held scan, or (were it not shared) for a scan of
        // its own after it.
        ASSERT_TRUE(PollUntil([&] {
            return share.Sharing(0, "many/", site.FSettings) + share.Queued(client) == Requests - 1;
        }));
        hold.Release();
        for (int i = 0; i < Requests; ++i)
            replies[i] = sent[i].get();
        scans = share.Scans() - before;
    });
    EXPECT_EQ(scans, 1u);
    // The log shows the same independently of the counter: one start and one end.
    EXPECT_EQ(hold.Log(), "+many/ -many/");
    for (int i = 0; i < Requests; ++i) {
        ASSERT_EQ(replies[i].Status, 200) << replies[i].Body;
        // Sharing the scan does not mean sharing the answer: each request gets the slice it asked
        // for.
        EXPECT_EQ(At(JsonOf(replies[i]), "offset"), std::to_string(i));
        EXPECT_EQ(At(JsonOf(replies[i]), "total"), "5");
    }
}

TEST(ApiListing, AClientsSecondListingWaitsForItsFirst)
{
    TListingSite site;
    TListingShare &share = site.FApi.Listings();
    TScanHold hold(share, "many/");
    const char *const client = "127.0.0.9";
    THttpReply many, sub, other;
    ServeEventsWhile([&] {
        auto first = std::async(std::launch::async,
                                [&] { return GetFrom(site, "/api/dir/0/many/", client); });
        // The order of the two listings has to be certain before the second is sent, as the test
        // is about which one waits.
        ASSERT_TRUE(hold.WaitFor("+many/"));
        auto second = std::async(std::launch::async,
                                 [&] { return GetFrom(site, "/api/dir/0/sub/", client); });
        // Either it waits behind the first, or its scan starts beside it.
        ASSERT_TRUE(PollUntil([&] {
            return share.Queued(client) == 1 || hold.Log().find("+sub/") != std::string::npos;
        }));
        // Another client's listing is scanned meanwhile, on the thread left free, and the
        // first client's second one still waits.
        other = GetFrom(site, "/api/dir/0/sub/deeper/", "127.0.0.10");
        // The other client's scan began and ended while many/ was held, and there is still no sign
        // of sub/.
        EXPECT_EQ(hold.Log(), "+many/ +sub/deeper/ -sub/deeper/");
        EXPECT_EQ(share.Queued(client), 1u);
        // From here on the first scan can end, and only its end lets the client's second one
        // begin.
        hold.Release();
        many = first.get();
        sub = second.get();
    });
    // "-many/" stands before "+sub/": the client's two scans did not overlap, though a thread was
    // free for the second.
    EXPECT_EQ(hold.Log(), "+many/ +sub/deeper/ -sub/deeper/ -many/ +sub/ -sub/");
    ASSERT_EQ(many.Status, 200);
    ASSERT_EQ(sub.Status, 200);
    ASSERT_EQ(other.Status, 200);
    // Waiting costs nothing but time: all three answers are complete and belong to the folders
    // asked for.
    EXPECT_EQ(At(JsonOf(many), "total"), "5");
    EXPECT_EQ(FileNames(JsonOf(sub)), "c.avi");
    EXPECT_EQ(FileNames(JsonOf(other)), "d.avi");
}

} // namespace
