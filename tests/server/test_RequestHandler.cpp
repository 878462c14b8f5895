// The request handler end to end over real HTTP: routing to pages, the four dispatch rules with
// the player calls they make, HEAD, POST, refused methods, errors, concurrent requests and
// keystrokes, and a stop while workers wait for the main thread.
#include "HttpClient.h"
#include "QtSupport.h"
#include "ServedParts.h"
#include "config/u_Settings.h"
#include "playback/u_KeyCommands.h"
#include "support/TempDir.h"
#include "support/TestPlayer.h"
#include "web/u_HttpServer.h"
#include "web/u_MainThreadInvoker.h"
#include "web/u_RequestHandler.h"
#include "web/u_VidPageProd.h"

#include <QTimer>
#include <algorithm>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <thread>

namespace
{

/// Served directories on disk, the settings naming them, the player routines against a recording
/// player, and the server with the handler under test on an ephemeral port.
class TSite : public TServedParts
{
public:
    // The order matters: files exist before the settings name their directories, and the server
    // starts last, when the settings, the player and the invoker are ready for a request.
    TSite()
    {
        // Every file holds just "x", as the recording player decodes nothing. The names serve
        // particular cases: a space for percent-decoding, a text file beside videos for the
        // playlist filter, and broken.avi, which plays normally unless a test makes the player
        // refuse it.
        for (const char *name : {"a.avi", "b.avi", "with space.avi", "broken.avi", "notes.txt",
                                 "sub/c.avi", "show/e1.avi", "show/e2.avi", "show/readme.txt"})
            FDir.Write("videos/" + std::string(name), "x");
        FDir.Write("more/x.avi", "x");
        // Sixteen files and eight one-file directories with the same number in both names (d3
        // holds m3.avi), so a recorded player call can be traced back to the request that caused
        // it.
        for (int i = 0; i < 16; ++i)
            FDir.Write("videos/f" + std::to_string(i) + ".avi", "x");
        for (int i = 0; i < 8; ++i)
            FDir.Write("videos/d" + std::to_string(i) + "/m" + std::to_string(i) + ".avi", "x");
        // A sibling of videos/ that the settings leave out. The file really exists, so a
        // "../outside/o.avi" path that causes no player call was refused and did not merely miss.
        FDir.Write("outside/o.avi", "x");

        // Starts from an empty list, so that "Videos" is directory 0 and "More" directory 1 in the
        // /dir/N/ paths. The first entry is filled before the second is added, so its reference
        // need not outlive a change to the list.
        FSettings.ClearDirs();
        TVideoDirectory &videos = FSettings.AddDir();
        videos.Name = "Videos";
        videos.Dir = Videos();
        TVideoDirectory &more = FSettings.AddDir();
        more.Name = "More";
        more.Dir = FDir.File("more");

        // The base for the seek cases: /cmd/f30 gives 10 + 30 = 40 and /cmd/r5 gives 10 - 5 = 5.
        FPlayer.Position = 10;
        // The invoker is set before the start, so the first request can already hand its routine
        // over. With port 0 the system picks a free port, which is why Port() is asked after
        // Start() and not stored beforehand.
        FServer.SetInvoker(&FInvoker);
        FServer.SetPort(0);
        FServer.Start();
    }
    // Stops while the handler, the player and the invoker still exist, since the base class is
    // destroyed after this body and after FServer.
    ~TSite() { FServer.Stop(); }

    /// The first served directory, without a trailing "/".
    [[nodiscard]] std::string Videos() const { return FDir.File("videos"); }
    [[nodiscard]] int Port() const { return FServer.BoundPort(); }

    /// One request, with the main thread serving events meanwhile as the program's does.
    THttpReply Request(std::string_view method, std::string_view path, std::string_view body = {})
    {
        THttpReply reply;
        // Fetch blocks until the answer is in, and the answer may need a routine run on the main
        // thread. Called straight from the test body it would hold up the very thread it waits
        // for.
        ServeEventsWhile([&] { reply = Fetch(Port(), method, path, body); });
        return reply;
    }
    /// A GET with extra header lines ("Name: value\r\n" each) after Host.
    THttpReply RequestWithHeaders(std::string_view path, const std::string &headers)
    {
        THttpReply reply;
        ServeEventsWhile([&] {
            // The caller's lines go in between Host and Connection unchanged, so each must bring
            // its own line end; an empty string adds nothing. Host includes the port because the
            // origin checks compare against it.
            reply = SendRaw(Port(), "GET " + std::string(path) +
                                        " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(Port()) +
                                        "\r\n" + headers + "Connection: close\r\n\r\n");
        });
        return reply;
    }
    /// The page that the producer builds for `path` with the title now playing.
    std::string PageFor(const std::string &path)
    {
        // Takes the title at the moment of the call. A test whose request changes the title must
        // therefore build the expected page before sending it. The path must already be decoded,
        // without its query.
        return TVidPageProducer(path, FController.NowPlaying(), FSettings).Html;
    }

    // Declared here and not in the base, so it is built after the handler it calls and destroyed
    // before it.
    THttpServer FServer{FHandler.Handler()};
};

// One row of the routing table: a path to send, the page it must show and the player calls it must
// cause.
struct TRouteCase {
    std::string Path;               ///< as sent; also the decoded path unless Decoded is set
    std::vector<std::string> Calls; ///< player calls, in order; "$V" stands for Videos()
    // Needed where the page is built from something other than the text sent: "/index.html?x=1"
    // loses its query, and "%20" becomes a space.
    std::string Decoded;
};

// Lets a row omit the decoded path; the empty default means the path as sent.
TRouteCase Case(std::string path, std::vector<std::string> calls, std::string decoded = {})
{
    return {std::move(path), std::move(calls), std::move(decoded)};
}

// Fills in the directory, known only once a site exists: with "/t/videos", "/cmd/enqdir$V/show/"
// becomes "/cmd/enqdir/t/videos/show/". The search restarts from the front after each replacement,
// so it ends only if `videos` itself contains no "$V".
std::string Expand(std::string text, const std::string &videos)
{
    for (size_t at; (at = text.find("$V")) != std::string::npos;)
        text.replace(at, 2, videos);
    return text;
}

TEST(RequestHandler, RoutesEachPathToItsPageAndDispatchesItsAction)
{
    const std::vector<std::string> none;
    // Playing a file ends with SetFocus, while the enqueue rows below stop after Play. Both
    // spellings of the path, with "/" and with "\", must give this same list.
    const std::vector<std::string> playA = {"Stop", "SetURL $V/a.avi", "Play", "SetFocus"};
    // Paths that lead nowhere (a missing file, an unknown directory number, a climb out of the
    // directory) still expect status 200 and a page; what tells them apart is the empty list of
    // calls.
    const TRouteCase cases[] = {
        Case("/", none),
        Case("/favicon.ico", none),
        Case("/index.html?x=1", none, "/index.html"),
        Case("/cmd/", none),
        Case("/CMD/PLAY", {"Play"}),
        Case("/cmd/stop", {"Stop"}),
        Case("/cmd/pause", {"Pause"}),
        Case("/cmd/voldn", {"SetVolume 90"}),
        Case("/cmd/vol50", {"SetVolume 50"}),
        Case("/cmd/mute", {"SetMute 1"}),
        Case("/cmd/f30", {"SetCurrentPosition 40"}),
        Case("/cmd/r5", {"SetCurrentPosition 5"}),
        Case("/cmd/nonsense", none),
        Case("/dir/", none),
        Case("/dir/0/", none),
        Case("/dir/0/a.avi", playA),
        Case("/dir/0\\a.avi", playA),
        Case("/dir/0/with%20space.avi", {"Stop", "SetURL $V/with space.avi", "Play", "SetFocus"},
             "/dir/0/with space.avi"),
        Case("/dir/0/sub/c.avi", {"Stop", "SetURL $V/sub/c.avi", "Play", "SetFocus"}),
        Case("/dir/0/notes.txt", {"Stop", "SetURL $V/notes.txt", "Play", "SetFocus"}),
        Case("/dir/0/missing.avi", none),
        Case("/dir/0/sub", none),
        Case("/dir/0/../a.avi", none),
        Case("/dir/0/%2e%2e/outside/o.avi", none, "/dir/0/../outside/o.avi"),
        Case("/dir/0/sub/../../outside/o.avi", none),
        Case("/dir/9/a.avi", none),
        Case("/dir/-1/a.avi", none),
        Case("/dir/x/a.avi", none),
        Case("/cmd/enqdir$V/show/", {"Stop", "SetURL LIST", "Play"}),
        Case("/cmd/enqdir/$V/show/", {"Stop", "SetURL LIST", "Play"}),
        Case("/cmd/enqdir/tmp/", none),
        Case("/cmd/enqdir", none),
        Case("/cmd/enqdir$V/../outside/", none),
        // A target with a command word is played; the word is not carried out.
        Case("/cmd/play$V/sub/", {"Stop", "SetURL $V/sub/", "Play", "SetFocus"}),
        Case("/cmd/play/x/", none),
    };
    for (const auto &c : cases) {
        // A new site for each row, so that the position, the title and the recorded calls of one
        // row cannot affect the next.
        TSite site;
        const std::string path = Expand(c.Path, site.Videos());
        SCOPED_TRACE(path);
        // Built before the request is sent, because a row that plays something changes the title
        // the page would show.
        const std::string expectedPage =
            site.PageFor(Expand(c.Decoded.empty() ? c.Path : c.Decoded, site.Videos()));

        const THttpReply reply = site.Request("GET", path);
        EXPECT_EQ(reply.Status, 200);
        EXPECT_EQ(reply.Header("Content-Type"), "text/html");
        EXPECT_EQ(reply.Body, expectedPage);

        std::vector<std::string> expected;
        // "LIST" stands for the playlist file, which lies in the site's own temporary directory
        // and not under Videos(), so "$V" cannot express it.
        for (const auto &call : c.Calls)
            expected.push_back(call == "SetURL LIST" ? "SetURL " + site.FDir.File("lbpl.wpl")
                                                     : Expand(call, site.Videos()));
        // Compares the whole list, so an extra, missing or reordered call fails, and an empty
        // expectation proves that the player was left alone.
        EXPECT_EQ(site.FPlayer.CallTexts(), expected);
        for (const auto &call : site.FPlayer.Calls())
            EXPECT_TRUE(call.OnMainThread) << call.Text();
    }
}

// Tries 11 header sets against 6 paths, 66 requests in all. The 6 cross-site sets combined with
// the 3 changing paths give the 18 that must be refused.
TEST(RequestHandler, CrossSiteRequestsMayReadButNotDriveThePlayer)
{
    struct TOriginCase {
        const char *Headers; ///< "$H" stands for this server's host:port
        bool CrossSite;
    };
    // With neither header the request counts as the user's own. Where both are sent, one foreign
    // header is enough to refuse, as the last row shows. The origin must match in scheme, host and
    // port, so https on the same host is foreign, and so is "same-site"; letter case in
    // Sec-Fetch-Site does not matter.
    const TOriginCase origins[] = {
        {"", false},
        {"Sec-Fetch-Site: none\r\n", false},
        {"Sec-Fetch-Site: same-origin\r\n", false},
        {"Sec-Fetch-Site: SAME-ORIGIN\r\nOrigin: http://$H\r\n", false},
        {"Origin: http://$H\r\n", false},
        {"Sec-Fetch-Site: cross-site\r\n", true},
        {"Sec-Fetch-Site: same-site\r\n", true},
        {"Origin: http://evil.example\r\n", true},
        {"Origin: null\r\n", true},
        {"Origin: https://$H\r\n", true},
        {"Sec-Fetch-Site: same-origin\r\nOrigin: http://other:1\r\n", true},
    };
    struct TActionCase {
        const char *Path; ///< "$V" stands for Videos()
        bool Changes;
    };
    // Listing a folder and opening the command page or the root cause no change, so another site
    // may request them; the other three reach the player.
    const TActionCase actions[] = {
        {"/dir/0/", false},    {"/cmd/", false},       {"/", false},
        {"/cmd/vol100", true}, {"/dir/0/a.avi", true}, {"/cmd/enqdir$V/show/", true},
    };
    for (const auto &origin : origins) {
        for (const auto &action : actions) {
            TSite site;
            std::string headers = origin.Headers;
            const std::string host = "127.0.0.1:" + std::to_string(site.Port());
            // The port differs from site to site, so the headers can be completed only after this
            // site has started.
            for (size_t at; (at = headers.find("$H")) != std::string::npos;)
                headers.replace(at, 2, host);
            const std::string path = Expand(action.Path, site.Videos());
            SCOPED_TRACE(headers + " " + path);
            const THttpReply reply = site.RequestWithHeaders(path, headers);
            const bool refused = origin.CrossSite && action.Changes;
            EXPECT_EQ(reply.Status, refused ? 403 : 200);
            if (refused) {
                EXPECT_TRUE(site.FPlayer.Calls().empty());
                EXPECT_NE(reply.Body.find("another site"), std::string::npos);
            } else if (action.Changes) {
                // The counterpart of the refusal: the same path from an accepted origin must reach
                // the player, otherwise the empty list above would prove nothing.
                EXPECT_FALSE(site.FPlayer.Calls().empty());
            }
        }
    }
}

TEST(RequestHandler, EnqueueDirWritesThePlaylistOfItsOwnDirectory)
{
    TSite site;
    site.Request("GET", "/cmd/enqdir" + site.Videos() + "/show/");
    const auto calls = site.FPlayer.Calls();
    // Stop, SetURL, Play. The test ends here on any other count, as calls[1] below relies on
    // SetURL being the second.
    ASSERT_EQ(calls.size(), 3u);
    // The text of the playlist that went with the SetURL call. Both videos must be in it with
    // their full paths, and the text file beside them must not.
    const std::string &list = calls[1].FileText;
    EXPECT_NE(list.find(site.Videos() + "/show/e1.avi"), std::string::npos);
    EXPECT_NE(list.find(site.Videos() + "/show/e2.avi"), std::string::npos);
    EXPECT_EQ(list.find("readme"), std::string::npos);
    // The spelling is the controller's own text and has to match it exactly.
    EXPECT_EQ(site.FController.NowPlaying(), "Enquequed Directory");
}

TEST(RequestHandler, ThePageShowsTheTitleFromBeforeItsOwnAction)
{
    TSite site;
    // Taken while nothing plays. The answer must equal this page even though the same request goes
    // on to set the title to "a", the file name without its extension.
    const std::string before = site.PageFor("/dir/0/a.avi");
    EXPECT_EQ(site.Request("GET", "/dir/0/a.avi").Body, before);
    EXPECT_EQ(site.FController.NowPlaying(), "a");
    const THttpReply control = site.Request("GET", "/cmd/");
    EXPECT_EQ(control.Body, site.PageFor("/cmd/"));
    // The "<" directly after the "a" makes sure that the title is exactly "a" and not some longer
    // word beginning with it.
    EXPECT_NE(control.Body.find("&nbsp;a<"), std::string::npos) << "the new title is not shown";
}

TEST(RequestHandler, HeadAnswersThePagesHeadersAndCarriesNothingOut)
{
    TSite site;
    // Serves twice: its size is the length HEAD must announce, and the GET further down must still
    // return it, which shows that the HEAD requests left the title unchanged.
    const std::string page = site.PageFor("/dir/0/a.avi");
    const THttpReply head = site.Request("HEAD", "/dir/0/a.avi");
    EXPECT_EQ(head.Status, 200);
    EXPECT_EQ(head.Header("Content-Type"), "text/html");
    EXPECT_EQ(head.Header("Content-Length"), std::to_string(page.size()));
    EXPECT_TRUE(head.Body.empty());
    site.Request("HEAD", "/cmd/stop");
    site.Request("head", "/cmd/stop"); // not a method the server knows: refused
    EXPECT_TRUE(site.FPlayer.Calls().empty());

    EXPECT_EQ(site.Request("GET", "/dir/0/a.avi").Body, page);
    // Index 1 follows the Stop at index 0, so this also shows that no call from the earlier
    // requests comes first.
    EXPECT_EQ(site.FPlayer.CallTexts().at(1), "SetURL " + site.Videos() + "/a.avi");
}

TEST(RequestHandler, PostIsAnsweredAndDispatchedLikeGet)
{
    TSite site;
    // The form body must have no influence: the volume is set to 0 because the path says so.
    const THttpReply reply = site.Request("POST", "/cmd/vol0", "volume=ignored");
    EXPECT_EQ(reply.Status, 200);
    EXPECT_EQ(reply.Body, site.PageFor("/cmd/vol0"));
    EXPECT_EQ(site.FPlayer.CallTexts(), std::vector<std::string>{"SetVolume 0"});
}

TEST(RequestHandler, OtherMethodsAre405AndCarryNothingOut)
{
    TSite site;
    for (const char *method : {"PUT", "DELETE", "OPTIONS"}) {
        const THttpReply reply = site.Request(method, "/cmd/stop");
        EXPECT_EQ(reply.Status, 405) << method;
        EXPECT_EQ(reply.Header("Allow"), "GET, POST, HEAD");
    }
    // Checked once after the loop, which covers all three methods, since the player keeps its
    // record across requests.
    EXPECT_TRUE(site.FPlayer.Calls().empty());
}

TEST(RequestHandler, AFileThatCannotBePlayedIsAnswered500NamedByItsServedDirectory)
{
    // Refused before the load starts, and refused by the player after it has started.
    for (const bool late : {false, true}) {
        SCOPED_TRACE(late ? "late" : "at once");
        TSite site;
        if (late)
            site.FPlayer.FailLoadOn("broken.avi");
        else
            site.FPlayer.FailOn("broken.avi");
        // Something must be playing first; otherwise the empty title checked below could simply
        // mean that none had been set.
        ASSERT_EQ(site.Request("GET", "/dir/0/a.avi").Status, 200);
        const THttpReply reply = site.Request("GET", "/dir/0/broken.avi");
        EXPECT_EQ(reply.Status, 500);
        // The text names the directory as the settings do, "Videos", and so keeps the path on disk
        // out of the answer.
        EXPECT_EQ(reply.Body, late ? "Cannot play Videos/broken.avi: unrecognized file format"
                                   : "Cannot open Videos/broken.avi");
        // Nothing plays, and the pages say so.
        EXPECT_EQ(site.FController.NowPlaying(), "");
        EXPECT_EQ(site.Request("GET", "/cmd/").Body, site.PageFor("/cmd/"));
        // Spells out the empty title. PageFor reads it from the controller, so the line above
        // would also pass with a stale title on both sides.
        EXPECT_EQ(site.PageFor("/cmd/"), TVidPageProducer("/cmd/", "", site.FSettings).Html);
        // Asked again, the file is tried again, not toggled.
        site.FPlayer.TakeTexts();
        EXPECT_EQ(site.Request("GET", "/dir/0/broken.avi").Status, 500);
        EXPECT_EQ(site.FPlayer.CallTexts().at(1), "SetURL " + site.Videos() + "/broken.avi");
        // The next request is served as usual.
        EXPECT_EQ(site.Request("GET", "/dir/0/a.avi").Status, 200);
        EXPECT_EQ(site.FController.NowPlaying(), "a");
    }
}

TEST(RequestHandler, TheAnswerWaitsForTheLoadWhileTheMainThreadServesOthers)
{
    TSite site;
    // The player leaves a load pending until FinishLoad is called, so the test decides when the
    // file counts as open.
    site.FPlayer.HoldLoads = true;
    THttpReply fileReply, volumeReply;
    // Starts as true, so the check fails unless the wait below has really found the file request
    // unanswered.
    bool answeredEarly = true;
    ServeEventsWhile([&] {
        // Needs a thread of its own: this request stays open while the volume request is sent and
        // answered.
        auto file = std::async(std::launch::async,
                               [&] { return Fetch(site.Port(), "GET", "/dir/0/a.avi"); });
        // Until the player has the file, its request is on its way to the main thread.
        while (site.FPlayer.Counts()["SetURL"] == 0)
            std::this_thread::sleep_for(1ms);
        // Returns only if the main thread still runs routines while the load is pending; a main
        // thread blocked by the load would leave this request waiting.
        volumeReply = Fetch(site.Port(), "GET", "/cmd/vol50");
        answeredEarly = file.wait_for(200ms) == std::future_status::ready;
        // Through the program's own hand-over, which thread checkers can follow.
        EXPECT_TRUE(site.FInvoker.Post([&] { site.FPlayer.FinishLoad(); }, [](TInvokeResult) {}));
        // Can complete only after FinishLoad has run on the main thread, hence after the routine
        // posted above.
        fileReply = file.get();
    });
    EXPECT_EQ(volumeReply.Status, 200);
    EXPECT_FALSE(answeredEarly) << "answered before the file opened";
    EXPECT_EQ(fileReply.Status, 200);
    EXPECT_EQ(fileReply.Body, site.PageFor("/dir/0/a.avi"));
}

TEST(RequestHandler, ConcurrentRequestsAndKeystrokesKeepTheirOwnCodeAndPath)
{
    TSite site;
    // Makes each player call slower, which gives requests and key presses more chance to overlap.
    site.FPlayer.SetDelay(200us);
    const std::string videos = site.Videos();

    // 32 clients at once: 16 file links, 8 enqueued directories and 8 volume commands.
    std::vector<std::string> paths;
    for (int i = 0; i < 16; ++i)
        paths.push_back("/dir/0/f" + std::to_string(i) + ".avi");
    for (int i = 0; i < 8; ++i)
        paths.push_back("/cmd/enqdir" + videos + "/d" + std::to_string(i) + "/");
    const char *volumes[] = {"/cmd/vol0", "/cmd/vol50", "/cmd/vol100", "/cmd/pause"};
    // Eight requests over four commands, so each command is sent twice: i = 1 and i = 5 both send
    // /cmd/vol50.
    for (int i = 0; i < 8; ++i)
        paths.push_back(volumes[i % 4]);

    // Meanwhile the host's keyboard sends fast-forward on the main thread.
    QTimer keys;
    QObject::connect(&keys, &QTimer::timeout,
                     [&] { site.FController.ExecuteKeyCommand(cmd::FastForward); });
    // The timer fires on the main thread while it serves events, so its key commands fall between
    // the routines of the requests.
    keys.start(1);
    // Sized before the threads start, and each thread writes its own element, so no lock is
    // needed; the values are read after the joins.
    std::vector<int> statuses(paths.size());
    ServeEventsWhile([&] {
        std::vector<std::thread> clients;
        for (size_t i = 0; i < paths.size(); ++i)
            clients.emplace_back(
                [&, i] { statuses[i] = Fetch(site.Port(), "GET", paths[i]).Status; });
        for (auto &c : clients)
            c.join();
    });
    keys.stop();
    for (size_t i = 0; i < paths.size(); ++i)
        EXPECT_EQ(statuses[i], 200) << paths[i];

    const std::map<std::string, int32_t> codeOf = {{"SetVolume 0", cmd::Volume0},
                                                   {"SetVolume 50", cmd::Volume50},
                                                   {"SetVolume 100", cmd::Volume100},
                                                   {"Pause", cmd::Pause},
                                                   {"FastForward", cmd::FastForward}};
    std::multiset<std::string> played, enqueued, commands;
    for (const auto &call : site.FPlayer.Calls()) {
        SCOPED_TRACE(call.Text());
        EXPECT_TRUE(call.OnMainThread);
        if (codeOf.contains(call.Text())) {
            // The number of key presses depends on timing, so they are checked for their thread
            // but not counted.
            if (call.Op != "FastForward")
                commands.insert(call.Text());
        } else if (call.Op == "SetURL" && call.Arg == site.FDir.File("lbpl.wpl")) {
            // Each playlist lists the one file of the directory its request named.
            const std::size_t at = call.FileText.find(videos + "/d");
            ASSERT_NE(at, std::string::npos);
            // Skips the directory and "/d" to reach the number, a single digit as the directories
            // run from 0 to 7. For ".../videos/d3/m3.avi" it yields "3", so the list must contain
            // "d3/m3.avi" and no second "/d" entry.
            const std::string n = call.FileText.substr(at + videos.size() + 2, 1);
            const std::string dir = videos + "/d" + n + "/";
            EXPECT_NE(call.FileText.find(dir + "m" + n + ".avi"), std::string::npos);
            EXPECT_EQ(call.FileText.find(videos + "/d", at + 1), std::string::npos);
            enqueued.insert(dir);
        } else if (call.Op == "SetURL") {
            played.insert(call.Arg);
        }
    }
    // Multisets, because the order of concurrent requests is open while their number is not: a
    // lost request, a repeated one or one carried out with another's path makes the sets differ.
    std::multiset<std::string> expectedPlayed, expectedEnqueued, expectedCommands;
    for (int i = 0; i < 16; ++i)
        expectedPlayed.insert(videos + "/f" + std::to_string(i) + ".avi");
    for (int i = 0; i < 8; ++i)
        expectedEnqueued.insert(videos + "/d" + std::to_string(i) + "/");
    for (const char *c : {"SetVolume 0", "SetVolume 50", "SetVolume 100", "Pause"})
        expectedCommands.insert({c, c});
    EXPECT_EQ(played, expectedPlayed);
    EXPECT_EQ(enqueued, expectedEnqueued);
    EXPECT_EQ(commands, expectedCommands);
}

// The same stop as with a bare server, here with real player commands: each of the eight waiting
// requests must still be carried out once, and each client must see its connection closed.
TEST(RequestHandler, StopWhileEightWorkersWaitForTheMainThread)
{
    TSite site;
    const int port = site.Port();
    std::vector<std::future<bool>> clients;
    for (int i = 0; i < 8; ++i) {
        clients.push_back(std::async(std::launch::async, [port] {
            TClientSocket socket(port);
            socket.Send(RequestText("GET", "/cmd/vol50"));
            bool closed = false;
            socket.ReadAll(HangGuard, &closed);
            return closed;
        }));
    }
    // The main thread does not serve events here: every worker blocks on it.
    const auto deadline = std::chrono::steady_clock::now() + HangGuard;
    // Stopping sooner could find fewer than eight routines queued. The deadline turns a request
    // that never arrives into a failed assertion instead of a hang.
    while (site.FInvoker.Pending() < 8 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(site.FInvoker.Pending(), 8u);

    // Called on the thread the workers wait for, so the stop itself has to get their routines run
    // there; the checks below find all eight calls, made on the main thread.
    site.FServer.Stop();
    EXPECT_FALSE(site.FServer.Active());
    for (auto &client : clients)
        EXPECT_TRUE(client.get());
    const auto calls = site.FPlayer.Calls();
    ASSERT_EQ(calls.size(), 8u);
    for (const auto &call : calls) {
        EXPECT_EQ(call.Text(), "SetVolume 50");
        EXPECT_TRUE(call.OnMainThread);
    }

    site.FServer.SetPort(0);
    site.FServer.Start();
    EXPECT_NE(site.Port(), port);
    // Shows that after a restart routines are accepted again, as this request needs the main
    // thread to reach the player.
    EXPECT_EQ(site.Request("GET", "/cmd/stop").Status, 200);
}

/// The body of a chunked answer, its chunks joined; "" when it is not well formed.
std::string Unchunked(const std::string &body)
{
    std::string joined;
    // For "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n" the first size line ends at 1, the data starts at 3,
    // and the next chunk at 1 + 2 + 3 + 2 = 8; the second leads to 15, where size 0 ends the loop
    // with "abcde".
    for (std::size_t at = 0;;) {
        const std::size_t lineEnd = body.find("\r\n", at);
        // Also catches a body cut off inside a chunk: `at` then lies past the end, the search
        // finds nothing, and the partial text is dropped.
        if (lineEnd == std::string::npos)
            return {};
        // Chunk sizes are hexadecimal: "1f" means 31 bytes.
        const std::size_t size = std::stoul(body.substr(at, lineEnd - at), nullptr, 16);
        if (size == 0)
            return joined;
        joined += body.substr(lineEnd + 2, size);
        at = lineEnd + 2 + size + 2;
    }
}

TEST(RequestHandler, LargeFolderPagesGoOutAsTheyAreMade)
{
    TSite site;
    constexpr int Files = TVidPageProducer::StreamAfterEntries;
    // These characters need escaping in the page text, in the link or in both, so a name split or
    // escaped wrongly at a part boundary would show up.
    for (int i = 0; i < Files; ++i)
        site.FDir.Write("videos/big/Episode " + std::to_string(i) + " <&\"%#?>.avi", "x");
    for (int i = 0; i < 40; ++i)
        site.FDir.Write("videos/big/season " + std::to_string(i) + "/e.avi", "x");
    const std::string whole = site.PageFor("/dir/0/big/");
    // Makes sure that the page is larger than two parts, so that the comparison below covers joins
    // between parts.
    ASSERT_GT(whole.size(), 2 * TVidPageProducer::PartBytes);
    // Every entry once, in order, whatever part it fell into.
    std::size_t at = 0;
    for (int i = 0; i < 40; ++i) {
        // Searching on from the last hit enforces the order, and the order is by number: "season
        // 2" must come before "season 10", which plain text sorting would reverse.
        at = whole.find(">season " + std::to_string(i) + "</a><br>\r\n", at);
        ASSERT_NE(at, std::string::npos) << "season " << i;
    }
    at = whole.find("<br>\r\n", at + 1); // the break after the sub-directories
    for (int i = 0; i < Files; ++i) {
        // In the visible name the angle brackets, the ampersand and the quote are escaped, while
        // "%", "#" and "?" stay as they are.
        at = whole.find(">Episode " + std::to_string(i) + " &lt;&amp;&quot;%#?&gt;</a>&nbsp;", at);
        ASSERT_NE(at, std::string::npos) << "Episode " << i;
    }
    EXPECT_TRUE(whole.ends_with("</body></html>"));

    const THttpReply chunked = site.Request("GET", "/dir/0/big/");
    ASSERT_EQ(chunked.Status, 200);
    EXPECT_EQ(chunked.Header("Content-Type"), "text/html");
    EXPECT_EQ(chunked.Header("Transfer-Encoding"), "chunked");
    // A chunked answer carries no length, since its headers go out before the page is complete.
    EXPECT_FALSE(chunked.HasHeader("Content-Length"));
    EXPECT_EQ(Unchunked(chunked.Body), whole);

    THttpReply old;
    ServeEventsWhile(
        [&] { old = SendRaw(site.Port(), "GET /dir/0/big/ HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"); });
    ASSERT_EQ(old.Status, 200);
    EXPECT_EQ(old.Body, whole);

    // HEAD, and a smaller page, go whole with their length.
    const THttpReply head = site.Request("HEAD", "/dir/0/big/");
    EXPECT_EQ(head.Header("Content-Length"), std::to_string(whole.size()));
    const THttpReply small = site.Request("GET", "/dir/0/");
    EXPECT_EQ(small.Header("Content-Length"), std::to_string(small.Body.size()));
    EXPECT_EQ(small.Body, site.PageFor("/dir/0/"));
}

} // namespace
