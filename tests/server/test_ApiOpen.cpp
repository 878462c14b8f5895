// Links played through POST /api/open, the scan in the status and a play of the file loaded asked
// where from, over real HTTP against the real libmpv player. The links point at a small media
// server on 127.0.0.1 in the test; what mpv has is asked of mpv itself.
#include "HttpClient.h"
#include "MpvParts.h"
#include "QtSupport.h"
#include "access/AccessSite.h"
#include "base/u_StreamUrl.h"
#include "config/u_Settings.h"
#include "history/u_PlayHistory.h"
#include "playback/CoreProbe.h"
#include "playback/u_MpvPlayer.h"
#include "playback/u_Playback.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "web/u_HttpServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>

namespace fs = std::filesystem;
using Items = std::vector<std::string>;

namespace
{

// A file that cannot be opened gives an empty string rather than an error. Binary mode matters
// because the bytes are served as they are and their count goes into Content-Range.
std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

/// The clips: a served folder with one to play from the listing, and two to stream, with their
/// index in front so that they play while they arrive; one of them names itself in its tags.
class TMedia
{
public:
    // Everything is written here, and a clip that ffmpeg cannot make throws, so no test runs on
    // half a set of clips.
    TMedia()
    {
        fs::create_directories(FDir.File("videos"));
        // Long enough for a resume point (a minute in, at the least).
        MakeClip(FDir.File("videos/long.mp4"), 200);
        // Only the source for the two streamed clips. It lies outside videos, so the folder the
        // site serves does not hold it, and the media server does not load it either.
        MakeClip(FDir.File("raw.mp4"), 20);
        // The tags carry their own leading space because they are pasted straight behind
        // +faststart; the empty one leaves the command as it is.
        for (const auto &[name, tags] : {std::pair<std::string, std::string>{"plain.mp4", ""},
                                         {"titled.mp4", " -metadata title='Streamed Title'"}}) {
            // The streams are copied, not encoded again, so both clips have the same content and
            // differ in their tags alone.
            const std::string command =
                "ffmpeg -nostdin -loglevel error -y -i '" + FDir.File("raw.mp4") +
                "' -codec copy -movflags +faststart" + tags + " '" + FDir.File(name) + "'";
            if (std::system(command.c_str()) != 0)
                throw std::runtime_error("ffmpeg could not write " + name);
        }
    }
    [[nodiscard]] std::string File(const std::string &name) const { return FDir.File(name); }

private:
    TTempDir FDir;
};

/// A media server on 127.0.0.1: GET /media/<name> answers the file, in ranges when asked;
/// anything else is a page that is not found, as a video site's unknown page is.
class TMediaServer
{
public:
    // The clips are read into memory before Start, and nothing changes the map after it. Serve
    // reads the map without a lock, so keep that order.
    explicit TMediaServer(const TMedia &media)
    {
        for (const char *name : {"plain.mp4", "titled.mp4"})
            FFiles.emplace(std::string("/media/") + name, ReadFile(media.File(name)));
        // Port 0 lets the system pick a free port; Url asks for the one that was bound, so it
        // gives a usable link only after Start.
        FServer.SetPort(0);
        FServer.SetListenAddress("127.0.0.1");
        FServer.Start();
    }
    ~TMediaServer() { FServer.Stop(); }
    [[nodiscard]] std::string Url(const std::string &path) const
    {
        return "http://127.0.0.1:" + std::to_string(FServer.BoundPort()) + path;
    }

private:
    void Serve(const THttpRequest &request, THttpResponse &response) const
    {
        // With no '#', find gives npos and substr keeps the whole path. A link with a query or
        // fragment thus has to come down to the bare /media/ name to be found in the map.
        const std::string path = request.Path.substr(0, request.Path.find('#'));
        const auto found = FFiles.find(path);
        // The page is HTML, not media, so a player that gets it has nothing to play. The tests for
        // yt-dlp rely on this for /watch.
        if (found == FFiles.end()) {
            response.Status = 404;
            response.ContentType = "text/html; charset=utf-8";
            response.Body = "<!doctype html><title>Not found</title><p>No such video.";
            return;
        }
        const std::string &bytes = found->second;
        response.ContentType = "video/mp4";
        response.Headers.emplace_back("Accept-Ranges", "bytes");
        std::size_t first = 0;
        // For "bytes=100-199", stoull stops at the dash and gives first = 100, then the part
        // behind the dash gives last = 199, and 100 bytes are sent. For "bytes=100-" nothing
        // follows the dash, so last stays at the final byte. An end past the file is cut back to
        // the final byte.
        if (const std::string *range = request.Header("Range");
            range && range->starts_with("bytes=")) {
            first = std::min<std::size_t>(std::stoull(range->substr(6)), bytes.size());
            std::size_t last = bytes.size() - 1;
            if (const std::size_t dash = range->find('-');
                dash != std::string::npos && dash + 1 < range->size())
                last = std::min<std::size_t>(std::stoull(range->substr(dash + 1)), last);
            response.Status = 206;
            response.Headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                               std::to_string(last) + "/" +
                                                               std::to_string(bytes.size()));
            // The last byte is part of the range, hence the + 1: 100 to 199 is 199 + 1 - 100 = 100
            // bytes.
            response.Body = bytes.substr(first, last + 1 - first);
            return;
        }
        response.Body = bytes;
    }

    // Declared before the server, so it is built first and destroyed last; the handler below reads
    // it.
    std::map<std::string, std::string> FFiles;
    // The handler holds this object's address, so the object must stay where it was built.
    THttpServer FServer{
        [this](const THttpRequest &request, THttpResponse &response) { Serve(request, response); }};
};

/// The site with a play history over the clips' folder; with `passwordHash`, the server asks for
/// its password.
class TMpvSite : public TMpvParts
{
public:
    TMpvSite(const TMedia &media, const std::string &passwordHash = {})
        : TMpvParts(media.File("videos"), {"mp4"})
    {
        // The password, the history and Prepare all come before Start, so that no request meets a
        // site that is only half set up.
        FSettings.Access.PasswordHash = passwordHash;
        FApi.SetHistory(&FHistory);
        FHandler.Prepare();
        Start();
    }
    // Stopped while the history that requests read is still there.
    ~TMpvSite() { FServer.Stop(); }

    /// A request with `body` and `headers` while the main thread serves events.
    THttpReply Send(std::string_view method, std::string_view path, const std::string &body = {},
                    const std::string &headers = {})
    {
        // Each line in headers must end in its own \r\n, since the next header is put right behind
        // it. Content-Length is sent for an empty body too, as 0.
        return Exchange(Head(method, path) + headers +
                        "Content-Type: application/json\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body);
    }
    /// A request that must succeed; the answer's JSON.
    QJsonObject Post(std::string_view path, const std::string &body = {})
    {
        // EXPECT and not ASSERT, because the method returns a value: a refused request marks the
        // test as failed and the test goes on with whatever JSON came back.
        const THttpReply reply = Send("POST", path, body);
        EXPECT_EQ(reply.Status, 200) << path << " " << body << ": " << reply.Body;
        return JsonOf(reply);
    }
    // An empty mode is left out of the body altogether, so the server's own default applies.
    QJsonObject Open(const std::string &url, const std::string &mode = {})
    {
        return Post("/api/open", Body(url, mode));
    }
    QJsonObject Status()
    {
        const THttpReply reply = Send("GET", "/api/status");
        EXPECT_EQ(reply.Status, 200);
        return JsonOf(reply);
    }
    static QJsonObject JsonOf(const THttpReply &reply)
    {
        // A body that is not a JSON object becomes an empty object, and its values then read as
        // "", 0 or false. A test that expects 0 therefore asks with a default of -1, to tell a
        // real 0 from a missing value.
        return QJsonDocument::fromJson(QByteArray::fromStdString(reply.Body)).object();
    }
    static std::string Body(const std::string &url, const std::string &mode = {})
    {
        // Built by Qt so that the link is escaped properly. Bodies that are meant to be malformed
        // are written by hand in the test that sends them.
        QJsonObject body{{"url", QString::fromStdString(url)}};
        if (!mode.empty())
            body.insert("mode", QString::fromStdString(mode));
        return QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString();
    }

    [[nodiscard]] Items MpvPlaylist() const { return TCoreProbe(FPlayer).Playlist(); }

    // A member of this class, so it is destroyed before the base with its server and API; that is
    // why the destructor has to stop the server first.
    TPlayHistory FHistory{{FTemp.File("library.sqlite3"), true}};
};

class ApiOpenTest : public ::testing::Test
{
protected:
    // The clips are made once for the suite, since each takes a run of ffmpeg. The tests only read
    // them, while the servers, player and history are new for each test.
    static void SetUpTestSuite() { Media = std::make_unique<TMedia>(); }
    static void TearDownTestSuite() { Media.reset(); }

    static std::unique_ptr<TMedia> Media;
    // Declared before the site, so the player is gone before the server it streams from stops.
    TMediaServer FMedia{*Media};
    TMpvSite FSite{*Media};
};

std::unique_ptr<TMedia> ApiOpenTest::Media;

TEST_F(ApiOpenTest, RefusedLinksOpenNothing)
{
    // A known file is loaded first, so that a link which slipped through would show as a changed
    // playlist, whether it replaced the file or was added to it.
    FSite.Post("/api/play/0/long.mp4");
    ASSERT_TRUE(WaitUntil([&] { return FSite.FPlayer.ItemLoaded(); }));
    FSite.Settle();
    const Items before = FSite.MpvPlaylist();
    ASSERT_EQ(before, Items{Media->File("videos/long.mp4")});

    const std::string good = FMedia.Url("/media/plain.mp4");
    const std::vector<std::string> bodies = {
        R"({"url":"file:///etc/passwd"})",
        R"({"url":"FILE:///etc/passwd"})",
        R"({"url":"fIlE://localhost/etc/passwd"})",
        R"({"url":"/etc/passwd"})",
        R"({"url":"videos/long.mp4"})",
        R"({"url":"~/long.mp4"})",
        R"({"url":"-v"})",
        R"({"url":"--script=/tmp/x.lua"})",
        R"({"url":"av://lavfi:testsrc"})",
        R"({"url":"ytdl://127.0.0.1/x"})",
        R"({"url":"edl://a.mp4,0,10"})",
        R"({"url":"memory://#EXTM3U"})",
        R"({"url":"ftp://127.0.0.1/a.mp4"})",
        R"({"url":"http:///etc/passwd"})",
        R"({"url":")" + good + R"(\n--vo=x"})",
        R"({"url":")" + good + R"(\r\nX: y"})",
        R"({"url":")" + good + R"(\u0000.txt"})",
        R"({"url":")" + good + R"(\u007f"})",
        R"({"url":")" + good + R"(\tx"})",
        R"({"url":")" + good + R"(\u0085"})",
        R"({"url":")" + good + "?" + std::string(MaxStreamUrl, 'a') + R"("})",
        R"({"url":")" + good + R"(","mode":"middle"})",
        R"({"url":")" + good + R"(","mode":"NEXT"})",
        R"({"url":")" + good + R"(","mode":5})",
        R"({"url":")" + good + R"(","mode":null})",
        R"({"url":5})",
        R"({"url":null})",
        R"({"url":[")" + good + R"("]})",
        R"({"link":")" + good + R"("})",
        R"({})",
        R"([")" + good + R"("])",
        R"(")" + good + R"(")",
        R"({"url":")" + good,
        "",
        "{\"url\":\"" + good + "\"," + std::string(70 * 1024, ' ') + "}",
    };
    for (const std::string &body : bodies) {
        // Cut to 80 characters because some bodies are many kilobytes long.
        SCOPED_TRACE(body.substr(0, 80));
        const THttpReply reply = FSite.Send("POST", "/api/open", body);
        EXPECT_EQ(reply.Status, 400) << reply.Body;
        EXPECT_FALSE(TMpvSite::JsonOf(reply).value("error").toString().isEmpty());
    }
    // A marker after them: what mpv has once it is carried out is what it had before.
    FSite.Post("/api/volume/50");
    FSite.Settle();
    EXPECT_EQ(FSite.MpvPlaylist(), before);
    // The count is asked for separately, as a second reading beside the list of names.
    EXPECT_DOUBLE_EQ(TCoreProbe(FSite.FPlayer).Number("playlist-count"), 1);
}

TEST_F(ApiOpenTest, ALinkPlaysInEachModeUnderItsTitle)
{
    // The query and the fragment must reach mpv unchanged but stay out of the title, so a token in
    // a link is not shown.
    const std::string plain = FMedia.Url("/media/plain.mp4?token=1#t");
    const std::string plainTitle = FMedia.Url("/media/plain.mp4");
    const std::string titled = FMedia.Url("/media/titled.mp4");
    // Differs from the first link in its query alone: the same clip and the same title, yet mpv's
    // playlist can tell the two apart.
    const std::string second = FMedia.Url("/media/plain.mp4?n=2");

    // Nothing loaded: "next" plays it as "replace" does.
    FSite.Open(plain, "next");
    ASSERT_TRUE(WaitUntil([&] { return FSite.FPlayer.ItemLoaded(); }));
    FSite.Settle();
    EXPECT_EQ(FSite.MpvPlaylist(), Items{plain});
    EXPECT_EQ(FSite.Status().value("title").toString().toStdString(), plainTitle);

    // The order of these two calls makes the modes visible. "end" gives plain, titled; "next" then
    // has to go between them. Were "next" to append, second would come last.
    FSite.Open(titled, "end");
    FSite.Open(second, "next");
    FSite.Settle();
    EXPECT_EQ(FSite.MpvPlaylist(), (Items{plain, second, titled}));
    QJsonObject status = FSite.Status();
    // The titled clip has not been played yet, so its tags are unknown and its link stands in for
    // the title.
    EXPECT_EQ(TitlesOf(status), (Items{plainTitle, plainTitle, titled}));
    EXPECT_EQ(status.value("playlist").toObject().value("current").toInt(), 0);
    EXPECT_EQ(status.value("title").toString().toStdString(), plainTitle);
    EXPECT_TRUE(status.value("file").isNull()) << "a link is no served file";

    // Played, the titled stream goes by the title its tags give, in the queue too.
    FSite.Post("/api/playlist/2");
    // ItemLoaded may still be true for the item before, so the current item is checked as well.
    // The title is part of the wait because it is known only from the opened stream.
    ASSERT_TRUE(WaitUntil([&] {
        return FSite.FPlayer.ItemLoaded() && FSite.FPlayer.CurrentItem() == titled &&
               FSite.Status().value("title").toString() == "Streamed Title";
    }));
    status = FSite.Status();
    EXPECT_EQ(TitlesOf(status), (Items{plainTitle, plainTitle, "Streamed Title"}));
    const THttpReply queue = FSite.Send("GET", "/api/queue");
    EXPECT_EQ(TMpvSite::JsonOf(queue).value("items").toArray().at(2).toString(), "Streamed Title");

    // Replace: the link alone, and the answer comes once it has opened.
    const QJsonObject answer = FSite.Open(titled);
    EXPECT_EQ(answer.value("state").toString(), "playing");
    FSite.Settle();
    EXPECT_EQ(FSite.MpvPlaylist(), Items{titled});
    EXPECT_TRUE(
        WaitUntil([&] { return FSite.Status().value("title").toString() == "Streamed Title"; }));
}

TEST_F(ApiOpenTest, APageThatFailsWithoutYtDlpSaysToInstallIt)
{
    TTempDir empty;
    // The search path is a folder with nothing in it, so a yt-dlp installed on the machine running
    // the test cannot be found.
    const TScopedEnv path("PATH", empty.File(""));
    // The flag tells whether the hint is expected. Both links get the same 404, so only the look
    // of the link differs: a page may need yt-dlp, a missing .mp4 would not be helped by it.
    const std::vector<std::pair<std::string, bool>> cases = {
        {FMedia.Url("/watch?v=abc"), true},
        {FMedia.Url("/media/missing.mp4"), false},
    };
    for (const auto &[url, hint] : cases) {
        SCOPED_TRACE(url);
        const THttpReply reply = FSite.Send("POST", "/api/open", TMpvSite::Body(url));
        // A 500 and not a 400: the link itself is acceptable, and the failure comes from opening
        // it.
        EXPECT_EQ(reply.Status, 500);
        const std::string error = TMpvSite::JsonOf(reply).value("error").toString().toStdString();
        EXPECT_NE(error.find(url), std::string::npos) << error;
        EXPECT_EQ(error.find(TPlaybackController::YtDlpHint) != std::string::npos, hint) << error;
        EXPECT_EQ(FSite.Status().value("state").toString(), "nothing loaded");
    }
}

TEST_F(ApiOpenTest, APageOfAVideoSitePlaysWhatYtDlpFindsOnIt)
{
    // Stands in for yt-dlp: what it prints for a page is the page's media and its title.
    TTempDir bin;
    // The shell is named by its full path and printf is built into it, so the script runs even
    // though the search path below holds this folder alone.
    const std::string script = bin.Write(
        "yt-dlp", "#!/bin/sh\nprintf '%s\\n' '{\"title\": \"A Page Video\", \"url\": \"" +
                      FMedia.Url("/media/plain.mp4") + "\", \"extractor\": \"generic\"}'\n");
    // Without the execute permission the script would not be run as a program.
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    const TScopedEnv path("PATH", bin.File(""));
    // The media server answers this page with a 404, so it can play only through what the script
    // prints.
    const std::string page = FMedia.Url("/watch?v=abc");
    const QJsonObject answer = FSite.Open(page);
    EXPECT_EQ(answer.value("state").toString(), "playing");
    ASSERT_TRUE(
        WaitUntil([&] { return FSite.Status().value("title").toString() == "A Page Video"; }));
    // The playlist keeps the page's link, not the media link found for it.
    EXPECT_EQ(FSite.MpvPlaylist(), Items{page});
    // A duration above 0 shows that the clip was really opened and not just its title taken over.
    EXPECT_GT(FSite.Status().value("duration").toDouble(), 0);
}

TEST_F(ApiOpenTest, ThePasswordAndTheCrossSiteGuardApply)
{
    const std::string password = "open sesame";
    // A second site with its own server and player, since the fixture's site has no password.
    TMpvSite site(*Media, QuickHash(password));
    const std::string body = TMpvSite::Body(FMedia.Url("/media/plain.mp4"));
    const std::string right = "Authorization: " + BasicCredentials("me", password) + "\r\n";
    EXPECT_EQ(site.Send("POST", "/api/open", body).Status, 401);
    // The password is right here, so the 403 comes from the cross-site header alone.
    EXPECT_EQ(site.Send("POST", "/api/open", body, right + "Sec-Fetch-Site: cross-site\r\n").Status,
              403);
    // Whatever the refused requests might have passed to the player is carried out before the
    // playlist is looked at.
    site.Settle();
    EXPECT_TRUE(site.MpvPlaylist().empty());
    // The same body with the password and no cross-site header goes through, so the refusals above
    // were not due to the link.
    EXPECT_EQ(site.Send("POST", "/api/open", body, right).Status, 200);
    site.Settle();
    EXPECT_EQ(site.MpvPlaylist(), Items{FMedia.Url("/media/plain.mp4")});
}

TEST_F(ApiOpenTest, TheStatusShowsTheScan)
{
    FSite.Post("/api/play/0/long.mp4");
    ASSERT_TRUE(WaitUntil([&] { return FSite.FPlayer.ItemLoaded(); }));
    EXPECT_EQ(FSite.Status().value("scan").toDouble(-1), 0);
    EXPECT_EQ(FSite.Post("/api/cmd/ff").value("scan").toDouble(), 5);
    FSite.Settle();
    // mpv is asked as well, so the status is not merely repeating the command.
    EXPECT_DOUBLE_EQ(TCoreProbe(FSite.FPlayer).Number("speed"), 5);
    EXPECT_EQ(FSite.Status().value("scan").toDouble(), 5);
    EXPECT_EQ(FSite.Post("/api/cmd/play").value("scan").toDouble(-1), 0);
    // Moves away from the start so that the rewind has somewhere to go.
    FSite.Post("/api/seek/30");
    EXPECT_EQ(FSite.Post("/api/cmd/rew").value("scan").toDouble(), -5);
    // Scanning backwards still counts as playing.
    EXPECT_EQ(FSite.Status().value("state").toString(), "playing");
    EXPECT_EQ(FSite.Post("/api/cmd/play").value("scan").toDouble(-1), 0);
}

TEST_F(ApiOpenTest, PlayingTheFileLoadedFromAPointGoesThere)
{
    const std::string clip = Media->File("videos/long.mp4");
    // The point remembered is 100 seconds into the 200-second clip. The checks below use it as the
    // divide: under 100 means from the start, about 100 means resumed.
    FSite.FHistory.Record({*IdentityOfFile(clip), 100, 200, false});
    // The record has to be written before the first play asks for it.
    ASSERT_TRUE(FSite.FHistory.Flush(std::chrono::milliseconds(HangGuardMs)));
    TCoreProbe mpv(FSite.FPlayer);
    const auto state = [&] { return FSite.Status().value("state").toString().toStdString(); };

    FSite.Post("/api/play/0/long.mp4?from=start");
    ASSERT_TRUE(WaitUntil([&] { return FSite.FPlayer.ItemLoaded(); }));
    FSite.Settle();
    EXPECT_LT(mpv.Number("time-pos"), 100);
    // Without from=, a play of the file loaded pauses and plays it, as the frameset's link does.
    FSite.Post("/api/play/0/long.mp4");
    EXPECT_EQ(state(), "paused");
    FSite.Post("/api/play/0/long.mp4");
    EXPECT_EQ(state(), "playing");

    // Playing, it plays on where it is, not back at the point remembered, nor paused.
    FSite.Post("/api/seek/150");
    FSite.Settle();
    FSite.Post("/api/play/0/long.mp4?from=resume");
    FSite.Settle();
    EXPECT_EQ(state(), "playing");
    EXPECT_GE(mpv.Number("time-pos"), 150);

    // From the start, paused or playing.
    FSite.Post("/api/cmd/pause");
    // The position is 150 or later at this moment, so a time under 100 afterwards proves the jump
    // back, and "playing" proves that the pause was lifted.
    FSite.Post("/api/play/0/long.mp4?from=start");
    FSite.Settle();
    EXPECT_EQ(state(), "playing");
    EXPECT_LT(mpv.Number("time-pos"), 100);

    // Stopped (back at the start), it resumes at the point remembered.
    FSite.Post("/api/cmd/stop");
    FSite.Settle();
    // Checked with ASSERT because the resume below means something only from the stopped state.
    ASSERT_EQ(state(), "stopped");
    FSite.Post("/api/play/0/long.mp4?from=resume");
    FSite.Settle();
    EXPECT_EQ(state(), "playing");
    // Half a second of slack, since a seek to 100 may land slightly before it.
    EXPECT_GE(mpv.Number("time-pos"), 99.5);
    EXPECT_FALSE(mpv.Flag("pause"));
}

} // namespace
