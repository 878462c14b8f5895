// The remote's JSON interface over real HTTP against the real server and request handler, with
// a fixture tree and the recording player: answers, refusals that carry nothing out, cross-site
// refusal, the long poll, and the page's files.
#include "HttpClient.h"
#include "QtSupport.h"
#include "ServedParts.h"
#include "config/u_Settings.h"
#include "history/u_PlayHistory.h"
#include "support/TempDir.h"
#include "support/TestPlayer.h"
#include "web/u_ApiHandler.h"
#include "web/u_HttpServer.h"
#include "web/u_MainThreadInvoker.h"
#include "web/u_RemotePage.h"
#include "web/u_RequestHandler.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>

namespace
{

class TFakeScreen : public IFullScreen
{
public:
    bool On = false;
    [[nodiscard]] bool FullScreen() const override { return On; }
    void SetFullScreen(bool on) override { On = on; }
};

/// The players "seen", as a test sets them.
class TFakePlayersSeen : public IPlayersSeen
{
public:
    std::string Name;
    std::vector<TPlayerSeen> Seen;
    uint64_t Version = 0;
    [[nodiscard]] std::string OwnName() const override { return Name; }
    [[nodiscard]] std::vector<TPlayerSeen> Players() const override { return Seen; }
    [[nodiscard]] uint64_t PlayersVersion() const override { return Version; }
};

/// Two served directories on disk (the second not descended into), the recording player with a
/// loaded playlist and tracks, and the server with the request handler and the interface.
class TApiSite : public TServedParts
{
public:
    /// `historyFile` "": a history in the site's folder.
    explicit TApiSite(const std::string &historyFile = {})
        : FHistory({historyFile.empty() ? FDir.File("library.sqlite3") : historyFile, true})
    {
        for (const char *name : {"a.avi", "b.mkv", "notes.txt", ".hidden.avi", "sub/c.avi",
                                 "sub/deeper/d.avi", "sub/lb_readme.txt"})
            FDir.Write("videos/" + std::string(name),
                       name == std::string("sub/lb_readme.txt") ? "<b>read</b> me" : "12345");
        FDir.Write("flat/e.avi", "x");
        FDir.Write("flat/inner/f.avi", "x");
        FDir.Write("outside/o.avi", "x");

        FSettings.ClearDirs();
        TVideoDirectory &videos = FSettings.AddDir();
        videos.Name = "Videos";
        videos.Dir = FDir.File("videos");
        TVideoDirectory &flat = FSettings.AddDir();
        flat.Name = "Flat";
        flat.Dir = FDir.File("flat");
        flat.Descend = false;

        FPlayer.Position = 10;
        FPlayer.DurationValue = 60;
        FPlayer.VolumeValue = 40;
        FPlayer.State = EPlayState::Playing;
        FPlayer.Playlist = {FDir.File("videos/a.avi"), FDir.File("videos/sub/c.avi")};
        FPlayer.PlaylistIndex = 1;
        FPlayer.TrackList = {{1, false, "eng", "Main", true},
                             {2, false, "ger", "", false},
                             {1, true, "fre", "Sous-titres", false}};

        FApi.SetHistory(&FHistory);
        FHandler.SetApi(&FApi);
        FServer.SetInvoker(&FInvoker);
        FServer.SetPort(0);
        FServer.Start();
    }
    ~TApiSite() { FServer.Stop(); }

    [[nodiscard]] int Port() const { return FServer.BoundPort(); }

    /// One request with extra header lines, while the main thread serves events.
    THttpReply Request(std::string_view method, std::string_view path,
                       const std::string &headers = {})
    {
        THttpReply reply;
        ServeEventsWhile([&] { reply = Send(method, path, headers); });
        return reply;
    }
    /// The same without serving events: for use inside ServeEventsWhile.
    THttpReply Send(std::string_view method, std::string_view path, const std::string &headers = {})
    {
        std::string raw = std::string(method) + " " + std::string(path) +
                          " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(Port()) + "\r\n" +
                          headers + "Connection: close\r\n";
        if (method == "POST")
            raw += "Content-Length: 0\r\n";
        return SendRaw(Port(), raw + "\r\n");
    }

    /// The identity of a file of the site, as it is on disk now.
    TFileIdentity Identity(const std::string &name) { return *IdentityOfFile(FDir.File(name)); }
    void Flush() { ASSERT_TRUE(FHistory.Flush(std::chrono::milliseconds(HangGuardMs))); }

    TPlayHistory FHistory;
    TFakeScreen FScreen;
    TApiHandler FApi{FController, FPlayer, [this]() -> const TSettings & { return FSettings; },
                     &FScreen};
    THttpServer FServer{FHandler.Handler()};
};

QJsonObject JsonOf(const THttpReply &reply)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(reply.Body)).object();
}

/// The value at a "/"-separated path of keys and array indexes, as compact JSON text.
std::string At(const QJsonObject &root, const std::string &path)
{
    QJsonValue value = root;
    for (const QString &key : QString::fromStdString(path).split('/', Qt::SkipEmptyParts)) {
        bool isIndex = false;
        const int index = key.toInt(&isIndex);
        value = isIndex ? value.toArray().at(index) : value.toObject().value(key);
    }
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact).toStdString();
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact).toStdString();
    const QJsonArray wrap{value};
    const std::string text = QJsonDocument(wrap).toJson(QJsonDocument::Compact).toStdString();
    return text.substr(1, text.size() - 2);
}

void ExpectJsonHeaders(const THttpReply &reply)
{
    EXPECT_EQ(reply.Header("Content-Type"), "application/json");
    EXPECT_EQ(reply.Header("Cache-Control"), "no-store");
    EXPECT_EQ(reply.Header("X-Content-Type-Options"), "nosniff");
}

struct TReadCase {
    std::string Path;
    int Status;
    std::vector<std::pair<std::string, std::string>> Values; ///< path in the JSON, JSON text
};

TEST(ApiHandler, ReadsAnswerWithStatusDirectoriesAndListings)
{
    TApiSite site;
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
          {"playlist", R"({"current":1,"items":["a","c"]})"},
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
          {"files",
           R"([{"name":"c.avi","path":"sub/c.avi","progress":{"duration":0,"lastPlayed":null,)"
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
        EXPECT_EQ(reply.Status, c.Status) << reply.Body;
        ExpectJsonHeaders(reply);
        const QJsonObject json = JsonOf(reply);
        if (c.Status != 200) {
            EXPECT_FALSE(json.value("error").toString().isEmpty()) << reply.Body;
        }
        for (const auto &[path, expected] : c.Values)
            EXPECT_EQ(At(json, path), expected) << path;
        // The host's paths never reach the remote.
        EXPECT_EQ(reply.Body.find(site.FDir.Path().string()), std::string::npos);
    }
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
    const TPlayerSeen bare{"Attic", "attic.local", {"fe80::1"}, 80, "", {}};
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
        if (c.WithSource)
            site.FApi.SetPlayersSeen(&seen);
        const THttpReply status = site.Request("GET", "/api/status");
        EXPECT_EQ(status.Status, 200);
        for (const auto &[path, expected] : c.Status)
            EXPECT_EQ(At(JsonOf(status), path), expected) << path;
        const THttpReply players = site.Request("GET", "/api/players");
        EXPECT_EQ(players.Status, 200);
        ExpectJsonHeaders(players);
        for (const auto &[path, expected] : c.Players)
            EXPECT_EQ(At(JsonOf(players), path), expected) << path;
        EXPECT_EQ(site.Request("POST", "/api/players").Status, 404);
    }
}

struct TCommandCase {
    std::string Path;
    std::vector<std::string> Calls; ///< player calls other than reads; "$V" is the videos dir
    std::vector<std::pair<std::string, std::string>> Values;
};

TEST(ApiHandler, CommandsRunOnTheMainThreadAndAnswerTheNewStatus)
{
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
    };
    for (const TCommandCase &c : cases) {
        SCOPED_TRACE(c.Path);
        TApiSite site;
        const THttpReply reply = site.Request("POST", c.Path);
        EXPECT_EQ(reply.Status, 200) << reply.Body;
        ExpectJsonHeaders(reply);
        std::vector<std::string> expected;
        for (std::string call : c.Calls) {
            if (const auto at = call.find("$V"); at != std::string::npos)
                call.replace(at, 2, site.FDir.File("videos"));
            if (const auto at = call.find("$L"); at != std::string::npos)
                call.replace(at, 2, site.FDir.File("lbpl.wpl"));
            expected.push_back(call);
        }
        EXPECT_EQ(site.FPlayer.CallTexts(), expected);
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
    ASSERT_GE(calls.size(), 2u);
    EXPECT_NE(calls[1].FileText.find("sub/c.avi\""), std::string::npos) << calls[1].FileText;
    EXPECT_EQ(calls[1].FileText.find("deeper"), std::string::npos);
}

TEST(ApiHandler, RefusedRequestsCarryNothingOut)
{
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
    EXPECT_FALSE(std::filesystem::exists(site.FDir.File("lbpl.wpl")));

    // Nothing loaded: a seek has nothing to move.
    site.FPlayer.State = EPlayState::Nothing;
    EXPECT_EQ(site.Request("POST", "/api/seek/3").Status, 409);
    EXPECT_TRUE(site.FPlayer.CallTexts().empty());
}

TEST(ApiHandler, ABodyOverTheLimitIs413AndCarriesNothingOut)
{
    TApiSite site;
    const std::string head =
        "POST /api/cmd/mute HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(site.Port()) +
        "\r\nConnection: close\r\n";
    const std::string body(2 * 1024 * 1024, 'm');
    std::string chunked;
    for (std::size_t at = 0; at < body.size(); at += 65536)
        chunked += "10000\r\n" + body.substr(at, 65536) + "\r\n";
    chunked += "0\r\n\r\n";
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
        EXPECT_TRUE(reply.Closed);
        EXPECT_EQ(marker.Status, 200);
        EXPECT_EQ(site.FPlayer.Counts().count("SetMute"), 0u);
    }
    // The same command with a small body is carried out: the route is the one refused above.
    THttpReply small;
    ServeEventsWhile([&] { small = SendRaw(site.Port(), head + "Content-Length: 3\r\n\r\nabc"); });
    EXPECT_EQ(small.Status, 200) << small.Body;
    EXPECT_EQ(site.FPlayer.Counts()["SetMute"], 1);
}

TEST(ApiHandler, PlayerFailureGivesItsMessageWithoutTheHostPath)
{
    TApiSite site;
    site.FPlayer.FailOn("b.mkv");
    const THttpReply reply = site.Request("POST", "/api/play/0/b.mkv");
    EXPECT_EQ(reply.Status, 500);
    EXPECT_EQ(JsonOf(reply).value("error").toString().toStdString(), "Cannot open 0/b.mkv");
}

TEST(ApiHandler, CrossSiteStateChangesAreRefused)
{
    TApiSite site;
    const std::string host = "127.0.0.1:" + std::to_string(site.Port());
    const std::vector<std::pair<std::string, bool>> origins = {
        {"Sec-Fetch-Site: cross-site\r\n", true},
        {"Sec-Fetch-Site: same-site\r\n", true},
        {"Origin: http://evil.example\r\n", true},
        {"Sec-Fetch-Site: same-origin\r\nOrigin: http://other:1\r\n", true},
        {"Sec-Fetch-Site: same-origin\r\nOrigin: http://" + host + "\r\n", false},
        {"Sec-Fetch-Site: none\r\n", false},
    };
    for (const auto &[headers, refused] : origins) {
        for (const char *path : {"/api/cmd/pause", "/api/play/0/a.avi", "/api/volume/10",
                                 "/api/enqueue/0/", "/api/fullscreen/on", "/api/nosuch"}) {
            SCOPED_TRACE(headers + path);
            const THttpReply reply = site.Request("POST", path, headers);
            site.FScreen.On = false;
            if (refused) {
                EXPECT_EQ(reply.Status, 403);
                ExpectJsonHeaders(reply);
                EXPECT_NE(JsonOf(reply).value("error").toString().indexOf("another site"), -1);
                EXPECT_TRUE(site.FPlayer.TakeTexts().empty());
            } else {
                EXPECT_NE(reply.Status, 403);
            }
        }
        site.FPlayer.TakeTexts();
    }
    // Reading is allowed from anywhere (the browser keeps the answer from the other site).
    EXPECT_EQ(site.Request("GET", "/api/status", "Sec-Fetch-Site: cross-site\r\n").Status, 200);
}

TEST(ApiHandler, LongPollAnswersOnTheNextChangeWithoutHoldingAThread)
{
    TApiSite site;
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
        while (parked() < Pages)
            std::this_thread::sleep_for(5ms);
        for (auto &w : waiting)
            EXPECT_EQ(w.wait_for(0s), std::future_status::timeout);
        EXPECT_EQ(site.Send("GET", "/api/dirs").Status, 200);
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
        EXPECT_GE(JsonOf(poll).value("version").toInteger(), after);
    }
}

TEST(ApiHandler, RemotePageIsServedWithItsTypeAndPolicy)
{
    TApiSite site;
    const THttpReply page = site.Request("GET", "/remote/");
    EXPECT_EQ(page.Status, 200);
    EXPECT_EQ(page.Header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(page.Header("Content-Security-Policy").rfind("default-src 'self'", 0), 0u);
    EXPECT_EQ(page.Header("X-Content-Type-Options"), "nosniff");
    std::size_t total = 0;
    for (const TEmbeddedFile &file : EmbeddedFiles()) {
        SCOPED_TRACE(std::string(file.Name));
        const THttpReply reply = site.Request("GET", "/remote/" + std::string(file.Name));
        EXPECT_EQ(reply.Status, 200);
        EXPECT_EQ(reply.Body, file.Data);
        EXPECT_FALSE(reply.Header("Content-Type").empty());
        // A module script of another type is not run.
        if (file.Name.ends_with(".js")) {
            EXPECT_EQ(reply.Header("Content-Type"), "text/javascript; charset=utf-8");
        }
        // A phone adds the page to its home screen only with these.
        if (file.Name.ends_with(".png")) {
            EXPECT_EQ(reply.Header("Content-Type"), "image/png");
            EXPECT_EQ(reply.Body.substr(0, 8), "\x89PNG\r\n\x1a\n");
        }
        total += file.Data.size();
    }
    EXPECT_GT(total, 0u);
    // The page's script and the module it imports.
    EXPECT_EQ(site.Request("GET", "/remote/remote.js").Status, 200);
    EXPECT_EQ(site.Request("GET", "/remote/remote-core.js").Status, 200);
    EXPECT_EQ(site.Request("GET", "/remote/manifest.webmanifest").Header("Content-Type"),
              "application/manifest+json");
    for (const char *icon : {"/remote/icon-192.png", "/remote/icon-512.png"})
        EXPECT_EQ(site.Request("GET", icon).Status, 200) << icon;
    EXPECT_EQ(site.Request("GET", "/remote").Status, 301);
    EXPECT_EQ(site.Request("GET", "/remote").Header("Location"), "/remote/");
    EXPECT_EQ(site.Request("GET", "/remote/nothing.js").Status, 404);
    EXPECT_EQ(site.Request("POST", "/remote/").Status, 405);
}

} // namespace

namespace
{

TEST(ApiHandler, ListingsRecentFilesAndMarksComeFromTheHistory)
{
    TApiSite site;
    for (const char *name : {"videos/s1.avi", "videos/s2.avi", "videos/s3.avi"})
        site.FDir.Write(name, "123");
    site.FHistory.Record({site.Identity("videos/a.avi"), 120, 600, false});
    // Replaced since it was played: another size, so another file.
    TFileIdentity old = site.Identity("videos/sub/c.avi");
    old.Size += 1;
    site.FHistory.Record({old, 300, 600, false});
    site.FHistory.MarkWatched(site.Identity("videos/s2.avi"), true);
    // The folder's last play went to the end: s2 is watched, so s3 is up next.
    site.FHistory.Record({site.Identity("videos/s1.avi"), 600, 600, true});
    site.Flush();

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

    struct TMarkCase {
        std::string Path;
        int Status;
        std::string Watched; ///< a.avi's mark afterwards
    };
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
        site.Flush();
        EXPECT_EQ(At(JsonOf(site.Request("GET", "/api/dir/0/")), "files/0/progress/watched"),
                  c.Watched);
    }
    EXPECT_EQ(site.Request("GET", "/api/mark/0/a.avi?watched=1").Status, 405);

    EXPECT_EQ(site.Request("POST", "/api/history/everything").Status, 404);
    EXPECT_EQ(site.Request("POST", "/api/history/clear").Status, 200);
    site.Flush();
    const QJsonObject cleared = JsonOf(site.Request("GET", "/api/recent"));
    EXPECT_EQ(At(cleared, "recent"), "[]");
    EXPECT_EQ(At(cleared, "upNext"), "[]");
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
        site.FHistory.Record({site.Identity("videos/a.avi"), 95.5, 600, false});
        site.Flush();
        EXPECT_EQ(site.Request("POST", c.Path).Status, c.Status);
        EXPECT_EQ(site.FPlayer.StartSeconds, c.Starts);
        EXPECT_EQ(site.FPlayer.CallTexts().size(), c.Status == 200 ? 4u : 0u);
    }
}

TEST(ApiHandler, TheStatusNamesAHistoryProblem)
{
    TApiSite fine;
    fine.Flush();
    EXPECT_FALSE(JsonOf(fine.Request("GET", "/api/status")).contains("library"));

    TTempDir dir;
    // A regular file where the database's folder should be: no memory.
    TApiSite broken(dir.Write("file", "x") + "/library.sqlite3");
    broken.Flush();
    const QJsonObject status = JsonOf(broken.Request("GET", "/api/status"));
    EXPECT_FALSE(status.value("library").toString().isEmpty());
    EXPECT_EQ(At(JsonOf(broken.Request("GET", "/api/recent")), "recent"), "[]");
}

} // namespace
