// The queue, repeat, speed, delays and chapters over real HTTP against the real libmpv player on
// clips made by ffmpeg: what the status shows is what mpv itself has, asked through a second
// client of its core, and a refused request changes nothing in mpv.
#include "HttpClient.h"
#include "JsonAnswer.h"
#include "MpvParts.h"
#include "QtSupport.h"
#include "config/u_Settings.h"
#include "playback/CoreProbe.h"
#include "playback/u_MpvPlayer.h"
#include "playback/u_Playback.h"
#include "playback/u_SleepTimer.h"
#include "support/TempDir.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using Titles = std::vector<std::string>;

namespace
{

/// The served folder: three clips to enqueue, a folder of two and one alone to add, a clip with
/// two chapters, a folder without videos and a file beside the served folder.
class TClips
{
public:
    // Building the folder runs ffmpeg again and again, so the suite shares one TClips and no test
    // may change what lies in it.
    TClips()
    {
        // These come first because neither ffmpeg nor an ofstream creates the folder it writes
        // into.
        for (const char *dir : {"videos/three", "videos/extra", "videos/solo", "videos/empty"})
            fs::create_directories(FDir.File(dir));
        // The letters give the order in which a folder is enqueued: three/ becomes a3, b4, c5, and
        // extra/ becomes e1, f2. The tests compare against exactly these titles.
        for (const char *name :
             {"three/a3", "three/b4", "three/c5", "extra/e1", "extra/f2", "solo/s"})
            MakeClip(FDir.File("videos/" + std::string(name) + ".mp4"), 20);
        // With a text file inside, the folder exists but has nothing to play, so adding it is
        // answered 404 for want of videos and not for want of a folder.
        std::ofstream(FDir.File("videos/empty/notes.txt")) << "no video";
        fs::create_directories(FDir.File("videos/broken"));
        fs::create_directories(FDir.File("videos/mixed"));
        // m1 and m2 have a video's extension but cannot be opened, and sort before the real clip
        // m3. Enqueuing the folder thus gives two failures and then an item that loads.
        std::ofstream(FDir.File("videos/mixed/m1.mp4")) << "not a video";
        std::ofstream(FDir.File("videos/mixed/m2.mp4")) << "not a video";
        MakeClip(FDir.File("videos/mixed/m3.mp4"), 20);
        // Twenty-two files are two more than the run of 20 failures that stops playback, so b21
        // and b22 are left over to show that the player went no further. The two-digit numbers
        // keep name order equal to number order: b02 comes before b10.
        for (int i = 1; i <= 22; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "videos/broken/b%02d.mp4", i);
            std::ofstream(FDir.File(name)) << "not a video " << i;
        }
        // Both outside files exist, next to videos/ and not in it. A request for them that is
        // refused with 403 is therefore refused for leaving the served folder, not because nothing
        // is there.
        std::ofstream(FDir.File("outside.mp4")) << "x";
        std::ofstream(FDir.File("outside.srt")) << "1\n00:00:00,000 --> 00:00:05,000\nOut\n";
        std::ofstream(FDir.File("videos/extra/Words.srt"))
            << "1\n00:00:00,000 --> 00:00:05,000\nWords\n";
        // It exists beside Words.srt, so the 400 it gets as a subtitle file is about its kind.
        std::ofstream(FDir.File("videos/extra/Words.txt")) << "not subtitles";
        // Chapters written from an ffmetadata file into a copy of a clip.
        MakeClip(FDir.File("plain.mp4"), 20);
        // With a time base of 1/1000 the numbers are milliseconds: the second chapter's
        // START=10000 is 10 seconds, which the status later shows as "time": 10.
        std::ofstream(FDir.File("chapters.txt"))
            << ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=10000\ntitle=Opening\n"
               "[CHAPTER]\nTIMEBASE=1/1000\nSTART=10000\nEND=20000\ntitle=Middle\n";
        // Inputs count from 0, so both -map options take metadata and chapters from the text file,
        // while -codec copy keeps the clip's streams as they are. The result goes into videos/
        // because a test plays it through the served folder.
        const std::string command = "ffmpeg -nostdin -loglevel error -y -i '" +
                                    FDir.File("plain.mp4") + "' -i '" + FDir.File("chapters.txt") +
                                    "' -map_metadata 1 -map_chapters 1 -codec copy '" +
                                    FDir.File("videos/chapters.mkv") + "'";
        // Thrown, since googletest's ASSERT macros return from the function and cannot be used in
        // a constructor.
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("ffmpeg could not write the chapters");
    }
    // Names are relative to the temporary folder and not to the served one, so a served clip needs
    // its "videos/" in front.
    [[nodiscard]] std::string File(const std::string &name) const { return FDir.File(name); }

private:
    // Sites serve paths inside this folder, so it has to outlive them. The suite keeps it until
    // after its last test.
    TTempDir FDir;
};

/// The site with a sleep timer over the clips' folder.
class TMpvSite : public TMpvParts
{
public:
    explicit TMpvSite(const TClips &clips) : TMpvParts(clips.File("videos"), {"mp4", "mkv"})
    {
        // The rate and the sleep timer are set before Start, so the first request already meets a
        // complete interface. FSleep is a member and so is constructed before this body runs.
        FPlayer.SetRate(1.0);
        FApi.SetSleepTimer(&FSleep);
        Start();
    }
    // Stopped while the sleep timer that requests reach is still there.
    ~TMpvSite() { FServer.Stop(); }

    /// A request while the main thread serves events; the answer's JSON.
    QJsonObject Request(std::string_view method, std::string_view path, int *status = nullptr)
    {
        // Head leaves the header block open: a POST adds its length of zero, and the last line
        // break added below ends the headers.
        std::string raw = Head(method, path);
        if (method == "POST")
            raw += "Content-Length: 0\r\n";
        const THttpReply reply = Exchange(raw + "\r\n");
        // A caller that passes `status` checks the code itself. Without it anything but 200 fails
        // the test here, so plain calls need no check of their own.
        if (status)
            *status = reply.Status;
        else
            EXPECT_EQ(reply.Status, 200) << path << ": " << reply.Body;
        return ParsedAnswer(reply.Body);
    }
    QJsonObject Post(std::string_view path, int *status = nullptr)
    {
        return Request("POST", path, status);
    }
    QJsonObject Status() { return Request("GET", "/api/status"); }

    /// mpv's own playlist as titles, and its position.
    [[nodiscard]] Titles MpvTitles() const
    {
        // The files are read through a second client of the same core and turned into titles, the
        // form in which the status lists the playlist. The two can then be compared directly.
        Titles titles;
        for (const std::string &file : TCoreProbe(FPlayer).Playlist())
            titles.push_back(TPlaybackController::TitleOf(file));
        return titles;
    }
    [[nodiscard]] int MpvPos() const
    {
        // mpv counts from 0 and gives -1 when no item is current.
        return static_cast<int>(TCoreProbe(FPlayer).Number("playlist-pos"));
    }

    /// Fifteen minutes last two seconds.
    TSleepTimer FSleep{FPlayer, FController, 2.0 / (15 * 60)};
};

int CurrentOf(const QJsonObject &status)
{
    // The fallback -2 is neither an index nor the -1 for no current item, so a status without this
    // field cannot pass for either.
    return status.value("playlist").toObject().value("current").toInt(-2);
}

// Each test gets a player and a server of its own, while the clips are shared by the suite.
class ApiControlsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { Clips = std::make_unique<TClips>(); }
    static void TearDownTestSuite() { Clips.reset(); }

    /// The three clips enqueued and paused on the first, as mpv reports them.
    void EnqueueThree()
    {
        // The pause waits until the item is loaded, so it acts on the first clip and not on a load
        // under way. A failed ASSERT in here returns from this helper alone; the calling test runs
        // on.
        FSite.Post("/api/enqueue/0/three/");
        ASSERT_TRUE(WaitUntil([&] { return FSite.FPlayer.ItemLoaded(); }));
        FSite.Post("/api/cmd/pause");
        FSite.Settle();
        ASSERT_EQ(FSite.MpvTitles(), (Titles{"a3", "b4", "c5"}));
    }

    static std::unique_ptr<TClips> Clips;
    // Dereferences Clips, which works because googletest runs SetUpTestSuite before it constructs
    // the suite's first fixture.
    TMpvSite FSite{*Clips};
};

std::unique_ptr<TClips> ApiControlsTest::Clips;

// One edit and mpv's whole playlist after it. The cases build on one another, so a case put in
// between changes what the later ones must expect.
struct TQueueCase {
    std::string Path;
    Titles Expected; ///< empty: a shuffle, checked as a permutation with the item playing first
};

TEST_F(ApiControlsTest, EveryQueueEditLeavesMpvsPlaylistInTheOrderTheStatusShows)
{
    EnqueueThree();
    const std::string wpl = FSite.FTemp.File("lbpl.wpl");
    // Read as raw bytes before the first edit and compared again after the last, to show that
    // queue edits leave the file alone.
    std::ifstream in(wpl, std::ios::binary);
    const std::string playlistFile{std::istreambuf_iterator<char>(in), {}};

    // A move names the old index and then the index the item ends up at. From f2, a3, s, b4, c5,
    // e1, "move/1/3" takes a3 out and puts it back at index 3: f2, s, b4, a3, c5, e1. An add
    // without `at` goes to the end, and clear keeps the item playing.
    const std::vector<TQueueCase> cases = {
        {"/api/queue/add/0/solo/s.mp4?at=next", {"a3", "s", "b4", "c5"}},
        {"/api/queue/add/0/extra/?at=end", {"a3", "s", "b4", "c5", "e1", "f2"}},
        {"/api/queue/move/5/0", {"f2", "a3", "s", "b4", "c5", "e1"}},
        {"/api/queue/move/1/3", {"f2", "s", "b4", "a3", "c5", "e1"}},
        {"/api/queue/move/4/1", {"f2", "c5", "s", "b4", "a3", "e1"}},
        {"/api/queue/remove/2", {"f2", "c5", "b4", "a3", "e1"}},
        {"/api/queue/add/0/solo/s.mp4", {"f2", "c5", "b4", "a3", "e1", "s"}},
        {"/api/queue/shuffle", {}},
        {"/api/queue/clear", {"a3"}},
        {"/api/queue/add/0/extra/?at=next", {"a3", "e1", "f2"}},
    };
    Titles before = FSite.MpvTitles();
    for (const TQueueCase &c : cases) {
        SCOPED_TRACE(c.Path);
        // The answer is taken before Settle and the status after it, so the two comparisons below
        // cover the edit as first shown and as mpv then reported it.
        const QJsonObject answer = FSite.Post(c.Path);
        FSite.Settle();
        const Titles mpv = FSite.MpvTitles();
        const QJsonObject status = FSite.Status();
        // The answer shows the edit at once; the status, once mpv has reported, the same.
        EXPECT_EQ(TitlesOf(answer), mpv);
        EXPECT_EQ(TitlesOf(status), mpv);
        EXPECT_EQ(CurrentOf(status), FSite.MpvPos());
        EXPECT_EQ(CurrentOf(answer), FSite.MpvPos());
        if (c.Expected.empty()) {
            EXPECT_EQ(mpv.front(), "a3") << "the item playing comes first";
            EXPECT_EQ(FSite.MpvPos(), 0);
            // The form with both ends also compares lengths, so an item lost or doubled by the
            // shuffle fails as well as a foreign one.
            EXPECT_TRUE(std::is_permutation(mpv.begin(), mpv.end(), before.begin(), before.end()))
                << testing::PrintToString(mpv);
        } else {
            EXPECT_EQ(mpv, c.Expected);
        }
        // The item playing stays the one playing, wherever it moves.
        EXPECT_EQ(TPlaybackController::TitleOf(FSite.FPlayer.CurrentItem()), "a3");
        // at() throws for a position of -1, which the cast turns into a huge index, where
        // operator[] would read outside the vector.
        EXPECT_EQ(mpv.at(static_cast<std::size_t>(FSite.MpvPos())), "a3");
        // Needed by the shuffle case alone, which is checked against the playlist that the case
        // before it left.
        before = mpv;
    }
    std::ifstream again(wpl, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), playlistFile)
        << "the enqueued folder's playlist file stays as the enqueue wrote it";
}

TEST_F(ApiControlsTest, AddingToAnEmptyPlayerPlaysTheFolder)
{
    // With no current item there is nothing for "next" to come after: the folder is loaded as a
    // playlist of its own and starts playing.
    FSite.Post("/api/queue/add/0/extra/?at=next");
    ASSERT_TRUE(WaitUntil([&] { return FSite.FPlayer.ItemLoaded(); }));
    FSite.Settle();
    EXPECT_EQ(FSite.MpvTitles(), (Titles{"e1", "f2"}));
    const QJsonObject status = FSite.Status();
    EXPECT_EQ(TitlesOf(status), (Titles{"e1", "f2"}));
    EXPECT_EQ(status.value("title").toString(), "e1");
    EXPECT_EQ(status.value("state").toString(), "playing");
}

TEST_F(ApiControlsTest, RefusedRequestsChangeNothingInMpv)
{
    EnqueueThree();
    // A malformed or out-of-range value gives 400, a well-formed one that names nothing gives 404,
    // and a path out of the folder gives 403. With three items the indexes are 0 to 2, so
    // "remove/3" is the first that names none. "chapter/0" is 404 because the clip playing has no
    // chapters.
    const std::vector<std::pair<std::string, int>> cases = {
        {"/api/queue/remove/3", 404},
        {"/api/queue/remove/x", 400},
        {"/api/queue/remove/-1", 400},
        {"/api/queue/move/0", 400},
        {"/api/queue/move/0/3", 404},
        {"/api/queue/move/7/0", 404},
        {"/api/queue/move/a/1", 400},
        {"/api/queue/repeat/sometimes", 400},
        {"/api/queue/add/0/three/a3.mp4?at=middle", 400},
        {"/api/queue/add/0/../outside.mp4", 403},
        {"/api/queue/add/0/missing.mp4", 404},
        {"/api/queue/add/0/empty/", 404},
        {"/api/queue/add/4/a.mp4", 404},
        {"/api/queue/nosuch", 404},
        {"/api/speed/0.1", 400},
        {"/api/speed/5", 400},
        {"/api/speed/fast", 400},
        {"/api/speed/nan", 400},
        {"/api/speed/inf", 400},
        {"/api/speed/", 400},
        {"/api/audio-delay/10.5", 400},
        {"/api/audio-delay/-11", 400},
        {"/api/audio-delay/late", 400},
        {"/api/sub-delay/nan", 400},
        {"/api/sub-delay/", 400},
        {"/api/chapter/0", 404},
        {"/api/chapter/-1", 400},
    };
    for (const auto &[path, expected] : cases) {
        SCOPED_TRACE(path);
        int status = 0;
        // Passing `status` turns off the check for 200 inside Request.
        const QJsonObject answer = FSite.Post(path, &status);
        EXPECT_EQ(status, expected);
        EXPECT_FALSE(answer.value("error").toString().isEmpty());
    }
    // A marker after them that touches none of it: what mpv has once the marker is carried out
    // is what it had before.
    FSite.Post("/api/volume/50");
    FSite.Settle();
    // Read from mpv itself, since a status that merely kept its old values would hide a change
    // that reached the player.
    TCoreProbe mpv(FSite.FPlayer);
    EXPECT_EQ(FSite.MpvTitles(), (Titles{"a3", "b4", "c5"}));
    EXPECT_EQ(FSite.MpvPos(), 0);
    EXPECT_DOUBLE_EQ(mpv.Number("speed"), 1);
    EXPECT_DOUBLE_EQ(mpv.Number("audio-delay"), 0);
    EXPECT_DOUBLE_EQ(mpv.Number("sub-delay"), 0);
    EXPECT_EQ(mpv.String("loop-file"), "no");
    EXPECT_EQ(mpv.String("loop-playlist"), "no");
}

// Mpv is the text mpv gives for the property: fractional numbers carry six decimals ("1.500000"),
// while the chapter is a plain integer.
struct TControlCase {
    std::string Path;
    std::string Property; ///< mpv's property
    std::string Mpv;      ///< its value as mpv writes it
    QString Field;        ///< the status's field
    QJsonValue Shown;     ///< and its value
};

TEST_F(ApiControlsTest, ControlsReadBackFromMpvAndTheStatus)
{
    FSite.Post("/api/play/0/chapters.mkv");
    FSite.Post("/api/cmd/pause");
    FSite.Settle();
    // mpv reports the chapters some time after the file is opened, and the chapter requests at the
    // end of the table would be refused without them.
    ASSERT_TRUE(WaitUntil([&] { return FSite.FPlayer.Chapters().size() == 2; }));
    const QJsonObject loaded = FSite.Status();
    EXPECT_EQ(loaded.value("chapters").toArray(),
              (QJsonArray{QJsonObject{{"title", "Opening"}, {"time", 0}},
                          QJsonObject{{"title", "Middle"}, {"time", 10}}}));
    EXPECT_EQ(loaded.value("chapter").toInt(-2), 0);

    // The rows run in order on one player. "up" from 1.5 gives 1.75, at 4 it stays 4, and "down"
    // from 4 gives 3; at 0.25 "down" stays as well. A sub-delay of -0.04 comes out as 0.
    // "repeat/all" stands twice because it must set loop-playlist and also clear the loop-file
    // that "one" had set.
    const std::vector<TControlCase> cases = {
        {"/api/speed/1.5", "speed", "1.500000", "speed", 1.5},
        {"/api/speed/up", "speed", "1.750000", "speed", 1.75},
        {"/api/speed/down", "speed", "1.500000", "speed", 1.5},
        {"/api/speed/reset", "speed", "1.000000", "speed", 1},
        {"/api/speed/4", "speed", "4.000000", "speed", 4},
        {"/api/speed/up", "speed", "4.000000", "speed", 4},
        {"/api/speed/down", "speed", "3.000000", "speed", 3},
        {"/api/speed/0.25", "speed", "0.250000", "speed", 0.25},
        {"/api/speed/down", "speed", "0.250000", "speed", 0.25},
        {"/api/speed/1", "speed", "1.000000", "speed", 1},
        {"/api/audio-delay/0.3", "audio-delay", "0.300000", "audioDelay", 0.3},
        {"/api/audio-delay/-10", "audio-delay", "-10.000000", "audioDelay", -10},
        {"/api/audio-delay/reset", "audio-delay", "0.000000", "audioDelay", 0},
        {"/api/sub-delay/2.5", "sub-delay", "2.500000", "subDelay", 2.5},
        {"/api/sub-delay/-0.04", "sub-delay", "0.000000", "subDelay", 0},
        {"/api/sub-delay/reset", "sub-delay", "0.000000", "subDelay", 0},
        {"/api/queue/repeat/one", "loop-file", "inf", "repeat", "one"},
        {"/api/queue/repeat/all", "loop-playlist", "inf", "repeat", "all"},
        {"/api/queue/repeat/all", "loop-file", "no", "repeat", "all"},
        {"/api/queue/repeat/off", "loop-playlist", "no", "repeat", "off"},
        {"/api/chapter/1", "chapter", "1", "chapter", 1},
        {"/api/chapter/0", "chapter", "0", "chapter", 0},
    };
    for (const TControlCase &c : cases) {
        SCOPED_TRACE(c.Path);
        const QJsonObject answer = FSite.Post(c.Path);
        FSite.Settle();
        TCoreProbe mpv(FSite.FPlayer);
        // Polled, because mpv may carry out the change after the request has been answered.
        EXPECT_TRUE(WaitUntil([&] { return mpv.String(c.Property.c_str()) == c.Mpv; }))
            << c.Property << " is " << mpv.String(c.Property.c_str());
        EXPECT_TRUE(WaitUntil([&] { return FSite.Status().value(c.Field) == c.Shown; }))
            << c.Field.toStdString() << " is "
            << QJsonDocument(FSite.Status()).toJson(QJsonDocument::Compact).toStdString();
        if (c.Field != "chapter") { // the chapter is mpv's to report, after the jump
            EXPECT_EQ(answer.value(c.Field), c.Shown) << "the answer shows the change at once";
        }
    }
}

TEST_F(ApiControlsTest, AScanRunsFasterWithoutChangingTheSpeedChosen)
{
    EnqueueThree();
    FSite.Post("/api/speed/1.5");
    FSite.Post("/api/cmd/ff");
    FSite.Settle();
    TCoreProbe mpv(FSite.FPlayer);
    // mpv runs at the scan's speed while the status keeps showing the 1.5 chosen. Play ends the
    // scan, and mpv has to be back at 1.5 and not at 1.
    EXPECT_DOUBLE_EQ(mpv.Number("speed"), TScanEmulation::ScanSpeed);
    EXPECT_EQ(FSite.Status().value("speed").toDouble(), 1.5);
    FSite.Post("/api/cmd/play");
    FSite.Settle();
    EXPECT_DOUBLE_EQ(mpv.Number("speed"), 1.5);
    EXPECT_EQ(FSite.Status().value("speed").toDouble(), 1.5);
}

// The site's timer is scaled by 2 / 900, so 15 minutes are 900 * 2 / 900 = 2 seconds and 30
// minutes would be 4. The time left is shown on the same scale, hence the bound of 2 below.
TEST_F(ApiControlsTest, TheSleepTimerStopsThePlayerAndPutsTheVolumeBack)
{
    // Settled without Settle, whose round trip changes the volume.
    FSite.Post("/api/play/0/solo/s.mp4");
    ASSERT_TRUE(WaitUntil([&] { return FSite.FPlayer.ItemLoaded(); }));
    FSite.Post("/api/volume/80");
    // Waits until mpv has dealt with what was asked so far, so that 80 is the volume in force when
    // the timer starts its fade.
    TCoreProbe(FSite.FPlayer).AfterRequestsSoFar();
    EXPECT_TRUE(FSite.Status().value("sleep").isNull());

    // Minutes, lowered: the count is shown, then the player stops with its volume as it was.
    const QJsonObject sleep = FSite.Post("/api/sleep/15").value("sleep").toObject();
    EXPECT_EQ(sleep.value("mode").toString(), "15");
    EXPECT_GT(sleep.value("left").toDouble(), 0);
    EXPECT_LE(sleep.value("left").toDouble(), 2);
    ASSERT_TRUE(WaitUntil([&] { return FSite.FPlayer.PlayState() == EPlayState::Stopped; }));
    TCoreProbe(FSite.FPlayer).AfterRequestsSoFar();
    EXPECT_DOUBLE_EQ(TCoreProbe(FSite.FPlayer).Number("volume"), 80);
    // The timer's stop leaves mpv paused with the item still loaded, which is why the later Play
    // and Seek need no new load.
    EXPECT_TRUE(TCoreProbe(FSite.FPlayer).Flag("pause"));
    const QJsonObject after = FSite.Status();
    EXPECT_TRUE(after.value("sleep").isNull());
    EXPECT_EQ(after.value("state").toString(), "stopped");
    EXPECT_EQ(after.value("volume").toInt(), 80);

    // The end of the item: near it, the fade begins at once and the stop comes at the end.
    FSite.Post("/api/cmd/play");
    FSite.Post("/api/seek/18");
    const QJsonObject item = FSite.Post("/api/sleep/item").value("sleep").toObject();
    EXPECT_EQ(item.value("mode").toString(), "item");
    ASSERT_TRUE(WaitUntil([&] { return FSite.FPlayer.PlayState() == EPlayState::Stopped; }));
    TCoreProbe(FSite.FPlayer).AfterRequestsSoFar();
    EXPECT_DOUBLE_EQ(TCoreProbe(FSite.FPlayer).Number("volume"), 80);
    EXPECT_TRUE(FSite.Status().value("sleep").isNull());

    // Off: nothing stops, and the volume stays.
    FSite.Post("/api/cmd/play");
    // Both requests go out back to back, so "off" arrives well within the 4 seconds that 30
    // minutes last here.
    EXPECT_FALSE(FSite.Post("/api/sleep/30").value("sleep").isNull());
    EXPECT_TRUE(FSite.Post("/api/sleep/off").value("sleep").isNull());
    TCoreProbe(FSite.FPlayer).AfterRequestsSoFar();
    EXPECT_EQ(FSite.Status().value("state").toString(), "playing");
    int status = 0;
    // 15 and 30 are accepted but 20 is not: the minutes come from a fixed choice and are not free.
    FSite.Post("/api/sleep/20", &status);
    EXPECT_EQ(status, 400);
}

TEST_F(ApiControlsTest, TwentyFilesThatCannotBePlayedInARowStopThePlaylist)
{
    std::vector<std::string> errors;
    // Collected from the player's own signal, so the test can count how often the final message
    // comes as well as see that it came.
    QObject::connect(&FSite.FPlayer, &TMpvPlayer::MediaError,
                     [&](const QString &text) { errors.push_back(text.toStdString()); });
    const std::string message = "20 files could not be played; playback stopped";
    FSite.Post("/api/enqueue/0/broken/");
    ASSERT_TRUE(WaitUntil([&] {
        return std::find(errors.begin(), errors.end(), message) != errors.end();
    })) << testing::PrintToString(errors);
    TCoreProbe(FSite.FPlayer).AfterRequestsSoFar();
    // mpv is idle with an empty playlist: stopping the run dropped b21 and b22 as well.
    EXPECT_TRUE(TCoreProbe(FSite.FPlayer).Flag("idle-active"));
    EXPECT_DOUBLE_EQ(TCoreProbe(FSite.FPlayer).Number("playlist-count"), 0)
        << "the two left are not tried";
    EXPECT_EQ(std::count(errors.begin(), errors.end(), message), 1);
    const QJsonObject status = FSite.Status();
    EXPECT_EQ(status.value("state").toString(), "nothing loaded");
    // The count covers the whole run of 20, but the names stop at the first five. Qt writes an
    // object's keys in sorted order, so the text can be compared as it stands.
    EXPECT_EQ(QJsonDocument(status.value("failedRun").toObject()).toJson(QJsonDocument::Compact),
              R"({"count":20,"names":["b01.mp4","b02.mp4","b03.mp4","b04.mp4","b05.mp4"]})");

    // New media ends the run, and so does an item of a playlist that opens after some failed.
    errors.clear();
    // m1 and m2 add one error each and m3 then loads, which ends the run at 2. The status
    // therefore names no failed run.
    FSite.Post("/api/enqueue/0/mixed/");
    ASSERT_TRUE(WaitUntil([&] {
        return FSite.FPlayer.ItemLoaded() &&
               TPlaybackController::TitleOf(FSite.FPlayer.CurrentItem()) == "m3";
    }));
    EXPECT_EQ(errors.size(), 2u) << testing::PrintToString(errors);
    EXPECT_TRUE(FSite.Status().value("failedRun").isNull());
}

TEST_F(ApiControlsTest, ASubtitleFileOfAServedFolderIsAddedAndChosen)
{
    int status = 0;
    FSite.Post("/api/subtitle-file/0/extra/Words.srt", &status);
    EXPECT_EQ(status, 409) << "nothing is loaded";
    FSite.Post("/api/play/0/solo/s.mp4");
    ASSERT_TRUE(WaitUntil([&] { return FSite.FPlayer.ItemLoaded(); }));
    // Words.txt and e1.mp4 exist but are no subtitles, outside.srt is one but lies outside, and
    // the last two name no file and no served folder.
    const std::vector<std::pair<std::string, int>> refused = {
        {"/api/subtitle-file/0/extra/Words.txt", 400},
        {"/api/subtitle-file/0/extra/e1.mp4", 400},
        {"/api/subtitle-file/0/../outside.srt", 403},
        {"/api/subtitle-file/0/extra/Missing.srt", 404},
        {"/api/subtitle-file/3/Words.srt", 404},
    };
    for (const auto &[path, expected] : refused) {
        SCOPED_TRACE(path);
        FSite.Post(path, &status);
        EXPECT_EQ(status, expected);
    }
    // Gives a track wrongly added by one of the refused requests time to show up before the list
    // is checked to be empty.
    FSite.Settle();
    EXPECT_TRUE(FSite.Status().value("subtitles").toArray().isEmpty()) << "none was added";

    FSite.Post("/api/subtitle-file/0/extra/Words.srt");
    // The track reaches the status after mpv has opened the file, so the request's own answer
    // cannot be relied on for it.
    ASSERT_TRUE(WaitUntil([&] { return FSite.Status().value("subtitles").toArray().size() == 1; }));
    FSite.Settle();
    const QJsonObject track = FSite.Status().value("subtitles").toArray().at(0).toObject();
    EXPECT_TRUE(track.value("selected").toBool());
    // Asks mpv which file the chosen subtitle track comes from, which proves the choice as well as
    // the adding.
    EXPECT_EQ(TCoreProbe(FSite.FPlayer).String("current-tracks/sub/external-filename"),
              Clips->File("videos/extra/Words.srt"));
}

} // namespace
