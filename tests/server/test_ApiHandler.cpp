// The remote's JSON interface over real HTTP against the real server and request handler, with
// a fixture tree and the recording player: answers, refusals that carry nothing out, cross-site
// refusal, the long poll, and the page's files.
#include "HttpClient.h"
#include "QtSupport.h"
#include "ServedParts.h"
#include "config/u_Settings.h"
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

/// Two served directories on disk (the second not descended into), the recording player with a
/// loaded playlist and tracks, and the server with the request handler and the interface.
class TApiSite : public TServedParts
{
public:
    TApiSite()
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
           R"([{"name":"c.avi","path":"sub/c.avi","size":5,"sizeText":"5","title":"c"}])"}}},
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
        // Parked: the feed holds all of them (asked on the main thread, which owns it), none
        // has an answer, yet another request gets one.
        const auto parked = [&] {
            std::size_t n = 0;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [&] { n = site.FApi.Feed().Waiting(); },
                Qt::BlockingQueuedConnection);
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
        total += file.Data.size();
    }
    EXPECT_GT(total, 0u);
    // The page's script and the module it imports.
    EXPECT_EQ(site.Request("GET", "/remote/remote.js").Status, 200);
    EXPECT_EQ(site.Request("GET", "/remote/remote-core.js").Status, 200);
    EXPECT_EQ(site.Request("GET", "/remote").Status, 301);
    EXPECT_EQ(site.Request("GET", "/remote").Header("Location"), "/remote/");
    EXPECT_EQ(site.Request("GET", "/remote/nothing.js").Status, 404);
    EXPECT_EQ(site.Request("POST", "/remote/").Status, 405);
}

} // namespace
