// The player routines against a recording player: the command table, file playback with its
// title, and the directory playlist file.
#include "config/u_Settings.h"
#include "playback/u_Commands.h"
#include "playback/u_KeyCommands.h"
#include "playback/u_Playback.h"
#include "playback/u_SleepTimer.h"
#include "support/HangGuard.h"
#include "support/NameOrder.h"
#include "support/TempDir.h"
#include "support/TestPlayer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <thread>

namespace fs = std::filesystem;
using Calls = std::vector<std::string>;

namespace
{

// Eight lines, each ended by CR LF (the two meta literals join into one), so the first media entry
// of a playlist is line index 8. The tests below compare these bytes exactly and count on that
// offset.
const std::string Head = "<?wpl version=\"1.0\"?>\r\n"
                         "<smil>\r\n"
                         "<head>\r\n"
                         "<meta name=\"Generator\" content=\"Microsoft Windows Media Player -- "
                         "9.0.0.3008\"/>\r\n"
                         "<title>Lumbrel Playlist</title>\r\n"
                         "</head>\r\n"
                         "<body>\r\n"
                         "<seq>\r\n";
// Three lines close the playlist, which is why media entries are taken up to `end() - 3`. With the
// eight of `Head`, a playlist without entries has eleven lines.
const std::string Tail = "</seq>\r\n</body>\r\n</smil>\r\n";

// Cuts at each CR LF and drops the separator: "a\r\nb\r\n" gives {"a", "b"} and leaves `start` at
// 6, the size of the text. A lone CR or LF stays inside its line.
std::vector<std::string> SplitCrLf(const std::string &text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    // Text that does not end in CR LF leaves `start` short of the size. This has to be an EXPECT,
    // because an ASSERT returns without a value and so cannot stand in a function that returns
    // one.
    EXPECT_EQ(start, text.size()) << "text after the last CR LF";
    return lines;
}

// Each test gets a fresh temporary directory, settings, recording player and controller, so
// nothing loaded, logged or written in one test reaches the next.
class PlaybackTest : public ::testing::Test
{
protected:
    // The controller asks for the settings through a callback that returns a reference to
    // `FSettings`, so the file types assigned in the body below are seen although the controller
    // is built before them.
    PlaybackTest()
        : FSettings(FTemp.File("lumbrel.ini")), FVideos(FTemp.File("videos")),
          FPlaylist(FTemp.File("data/lbpl.wpl")),
          FController(
              FPlayer, [this]() -> const TSettings & { return FSettings; }, FPlaylist)
    {
        // Types are given in lower case and without a dot. Matching ignores case: the escaping
        // test expects "B.MKV" to be listed.
        FSettings.FileTypes = {"avi", "mkv"};
        fs::create_directories(FVideos);
        fs::create_directories(FTemp.File("data"));
    }

    /// Runs `command` through Execute; returns every player call it made.
    Calls RunAll(const TCommand &command)
    {
        // Calls left by set-up or an earlier command would otherwise be counted as this command's.
        FPlayer.Log.clear();
        FController.Execute(command);
        return FPlayer.Take();
    }
    // The empty third field means that no listing was made beforehand, which differs from a
    // listing with no names in it.
    Calls RunAll(int32_t code) { return RunAll(TCommand{code, {}, {}}); }

    /// The calls of RunAll without the reads of position and volume.
    Calls Run(const TCommand &command)
    {
        Calls calls = RunAll(command);
        // Only the position and volume reads are dropped. The "Mute" read stays, so expectations
        // for the mute command list both the read and the set.
        std::erase_if(calls, [](const std::string &call) {
            return call == "CurrentPosition" || call == "Volume";
        });
        return calls;
    }
    Calls Run(int32_t code) { return Run(TCommand{code, {}, {}}); }

    void Request(const std::string &path)
    {
        // The log is cleared before the call and not taken after it, so a test can read
        // `FPlayer.Log` directly, even when `Play` throws halfway.
        FPlayer.Log.clear();
        FController.Play(path);
    }

    // Returns the full path of the new file, so the result can go straight into `Request`. One
    // byte of content is enough, since the test player decodes nothing.
    std::string Video(const std::string &name) { return FTemp.Write("videos/" + name, "x"); }

    // Members are built in this order whatever the initializer list says. The directory must come
    // first, as the paths below are made from it, and the player must precede the controller,
    // which is also destroyed before it.
    TTempDir FTemp;
    TSettings FSettings;
    std::string FVideos;
    std::string FPlaylist;
    TTestPlayer FPlayer;
    TPlaybackController FController;
};

// ---- Execute

struct TCommandCase {
    int32_t Code;
    Calls Expected;
};

TEST_F(PlaybackTest, EveryCodeMakesItsOnePlayerCallAskingOnlyWhatItUses)
{
    // Expected values follow from position 100, volume 30 and sound on: five minutes back is 100 -
    // 300 = -200, passed on without a lower limit, and a volume step is 10. Codes outside the
    // table, such as 22 or -1, make no call and raise no error.
    const TCommandCase cases[] = {
        {cmd::None, {}},
        {cmd::Play, {"Play"}},
        {cmd::Stop, {"Stop"}},
        {cmd::Pause, {"Pause"}},
        {cmd::FastForward, {"FastForward"}},
        {cmd::FastReverse, {"FastReverse"}},
        {cmd::Next, {"Next"}},
        {cmd::Previous, {"Previous"}},
        {cmd::Rewind5m, {"CurrentPosition", "SetCurrentPosition(-200)"}},
        {cmd::Rewind1m, {"CurrentPosition", "SetCurrentPosition(40)"}},
        {cmd::Rewind30s, {"CurrentPosition", "SetCurrentPosition(70)"}},
        {cmd::Forward30s, {"CurrentPosition", "SetCurrentPosition(130)"}},
        {cmd::Forward1m, {"CurrentPosition", "SetCurrentPosition(160)"}},
        {cmd::Forward5m, {"CurrentPosition", "SetCurrentPosition(400)"}},
        {cmd::Mute, {"Mute", "SetMute(1)"}},
        {cmd::Volume0, {"SetVolume(0)"}},
        {cmd::Volume50, {"SetVolume(50)"}},
        {cmd::Volume100, {"SetVolume(100)"}},
        {cmd::VolumeDown, {"Volume", "SetVolume(20)"}},
        {cmd::VolumeUp, {"Volume", "SetVolume(40)"}},
        {cmd::Back5s, {"CurrentPosition", "SetCurrentPosition(95)"}},
        {22, {}},
        {-1, {}},
        {1000, {}},
    };
    for (const TCommandCase &c : cases) {
        SCOPED_TRACE("code " + std::to_string(c.Code));
        // The player keeps what it is told, so the start values are put back for each case.
        // Without this, `VolumeDown` after `Volume100` would send 90 instead of 20.
        FPlayer.Position = 100;
        FPlayer.VolumeValue = 30;
        FPlayer.MuteValue = false;
        // A path is for the enqueue alone: every other code leaves it aside.
        EXPECT_EQ(RunAll(TCommand{c.Code, "/some/path", {}}), c.Expected);
    }
}

TEST_F(PlaybackTest, SeeksAreRelativeToTheReadPositionInDoublePrecision)
{
    // These fractions are exact in binary, so the logged text can be compared as it is: 2.75 - 5 =
    // -2.25, and 7200.5 + 300 = 7500.5. Rounding to whole seconds anywhere on the way would show.
    FPlayer.Position = 2.75;
    EXPECT_EQ(Run(cmd::Back5s), Calls{"SetCurrentPosition(-2.25)"});
    FPlayer.Position = 7200.5;
    EXPECT_EQ(Run(cmd::Forward5m), Calls{"SetCurrentPosition(7500.5)"});
}

TEST_F(PlaybackTest, VolumeStepsAreUnboundedAndMuteToggles)
{
    // Each step starts from the volume the player reports, so the preset before it decides the
    // result: 50 gives 60, 100 gives 110 and 0 gives -10. Only the text on the picture is held to
    // 0 to 100, as a later test shows.
    Run(cmd::Volume50);
    EXPECT_EQ(Run(cmd::VolumeUp), Calls{"SetVolume(60)"});
    Run(cmd::Volume100);
    EXPECT_EQ(Run(cmd::VolumeUp), Calls{"SetVolume(110)"});
    Run(cmd::Volume0);
    EXPECT_EQ(Run(cmd::VolumeDown), Calls{"SetVolume(-10)"});

    FPlayer.MuteValue = true;
    // The new state is the opposite of the one just read from the player, so the second call mutes
    // again because the first one unmuted.
    EXPECT_EQ(Run(cmd::Mute), (Calls{"Mute", "SetMute(0)"}));
    EXPECT_EQ(Run(cmd::Mute), (Calls{"Mute", "SetMute(1)"}));
    EXPECT_TRUE(FPlayer.MuteValue);
}

TEST_F(PlaybackTest, PlayerErrorEndsTheRoutine)
{
    // A failing read: nothing is changed after it.
    const std::pair<const char *, int32_t> cases[] = {
        {"CurrentPosition", cmd::Forward30s},
        {"Volume", cmd::VolumeUp},
        {"Mute", cmd::Mute},
    };
    // Each code here has to read a value before it can set one, and the player is told to fail on
    // exactly that read.
    for (const auto &[op, code] : cases) {
        SCOPED_TRACE(op);
        FPlayer.Log.clear();
        FPlayer.FailingOp = op;
        EXPECT_THROW(FController.Execute(TCommand{code, {}, {}}), std::runtime_error);
        EXPECT_EQ(FPlayer.Log, Calls{}) << "the failed read is not recorded, nothing follows it";
    }
}

TEST_F(PlaybackTest, EnqueueCommandEnqueuesItsPath)
{
    Video("a.avi");
    // Unlike the loading of a single file, an enqueue does not end with "SetFocus".
    EXPECT_EQ(Run(TCommand{cmd::EnqueueDir, FVideos, {}}),
              (Calls{"Stop", "SetURL(" + FPlaylist + ")", "Play"}));
    EXPECT_EQ(TTempDir::Read(FPlaylist),
              Head + "<media src=\"" + FVideos + "/a.avi\"/>\r\n" + Tail);
    // After an enqueue the loaded path is the playlist file, not the folder. Toggling and the key
    // command both depend on this.
    EXPECT_EQ(FController.LoadedPath(), FPlaylist);

    // An empty path enqueues nothing.
    EXPECT_EQ(Run(cmd::EnqueueDir), Calls{});
}

TEST_F(PlaybackTest, EnqueueTakesAListingMadeBeforehand)
{
    // The folder as a request's thread listed it; the enqueue does not read the folder again.
    Video("on-disk.avi");
    // Neither listed name exists on disk, and the file that does exist is not listed, so the
    // playlist shows which of the two sources was used.
    const TCommand listed{cmd::EnqueueDir, FVideos,
                          std::vector<std::string>{"listed 1.avi", "listed 2.avi"}};
    EXPECT_EQ(Run(listed), (Calls{"Stop", "SetURL(" + FPlaylist + ")", "Play"}));
    EXPECT_EQ(TTempDir::Read(FPlaylist), Head + "<media src=\"" + FVideos +
                                             "/listed 1.avi\"/>\r\n<media src=\"" + FVideos +
                                             "/listed 2.avi\"/>\r\n" + Tail);

    // Without a listing the enqueue lists the folder itself.
    Run(TCommand{cmd::EnqueueDir, FVideos, {}});
    // The same folder now gives the file on disk, so the earlier listing was not kept for later
    // commands.
    EXPECT_EQ(TTempDir::Read(FPlaylist),
              Head + "<media src=\"" + FVideos + "/on-disk.avi\"/>\r\n" + Tail);
}

TEST_F(PlaybackTest, KeyEnqueueTakesTheDirectoryOfTheLoadedFile)
{
    // Nothing loaded: nothing to enqueue.
    FPlayer.Log.clear();
    // The key command carries no path. The folder comes from the loaded file, and here there is
    // none.
    FController.ExecuteKeyCommand(cmd::EnqueueDir);
    EXPECT_EQ(FPlayer.Take(), Calls{});

    Request(Video("b.mkv"));
    // Drops the calls that loaded b.mkv, so that what follows holds the enqueue's calls alone.
    FPlayer.Log.clear();
    FController.ExecuteKeyCommand(cmd::EnqueueDir);
    EXPECT_EQ(FPlayer.Take(), (Calls{"Stop", "SetURL(" + FPlaylist + ")", "Play"}));
    EXPECT_NE(TTempDir::Read(FPlaylist).find(FVideos + "/b.mkv"), std::string::npos);

    // Now the playlist itself is loaded: nothing again.
    ASSERT_EQ(FController.LoadedPath(), FPlaylist);
    // Taking the playlist's own folder would enqueue the data directory and replace what is
    // playing, so this key press must reach the player with no call.
    FController.ExecuteKeyCommand(cmd::EnqueueDir);
    EXPECT_EQ(FPlayer.Take(), Calls{});

    // Other codes act as in the table.
    FPlayer.VolumeValue = 100;
    FController.ExecuteKeyCommand(cmd::VolumeUp);
    EXPECT_EQ(FPlayer.Take(), (Calls{"Volume", "SetVolume(110)"}));
}

// ---- Play

TEST_F(PlaybackTest, SameFileLoadsThenPausesThenResumes)
{
    // The file need not exist, as the test player opens nothing.
    const std::string path = "/v/Movie.avi";
    Request(path);
    EXPECT_EQ(FPlayer.Log, (Calls{"Stop", "SetURL(" + path + ")", "Play", "SetFocus"}));
    EXPECT_EQ(FController.LoadedPath(), path);
    EXPECT_EQ(FController.NowPlaying(), "Movie");

    Request(path);
    // The path equals the loaded one, so the controller asks for the play state and pauses or
    // resumes. There is no "Stop" or "SetURL", which would start the file over.
    EXPECT_EQ(FPlayer.Log, (Calls{"PlayState", "Pause"}));
    Request(path);
    EXPECT_EQ(FPlayer.Log, (Calls{"PlayState", "Play"}));
    EXPECT_EQ(FController.NowPlaying(), "Movie");
}

TEST_F(PlaybackTest, IdentityOfTheLoadedFileIsCaseSensitive)
{
    Request("/v/Movie.avi");
    Request("/v/movie.avi");
    EXPECT_EQ(FPlayer.Log, (Calls{"Stop", "SetURL(/v/movie.avi)", "Play", "SetFocus"}));
    EXPECT_EQ(FController.NowPlaying(), "movie");
    Request("/v//movie.avi");
    // Paths are compared as plain text, without tidying the double slash. Four calls mean a full
    // load, where a toggle would have made two.
    EXPECT_EQ(FPlayer.Log.size(), 4u) << "another spelling is another file";
}

TEST_F(PlaybackTest, TitleIsTheNameBeforeItsLastDot)
{
    // A dot counts only in the last path component, so "/v.d/noext" has none and gets an empty
    // title, just as "noext" does. For ".avi" the last dot comes first in the name and leaves
    // nothing before it. A backslash is an ordinary character.
    const std::pair<std::string, std::string> cases[] = {
        {"/v/Movie.Part1.avi", "Movie.Part1"},
        {"/v/.avi", ""},
        {"/v/noext", ""},
        {"/v.d/noext", ""},
        {"/v/trailing.", "trailing"},
        {"/v/.hidden.mkv", ".hidden"},
        {"bare.avi", "bare"},
        {"/v/back\\slash.avi", "back\\slash"},
        {"/v/Tom & Jerry.avi", "Tom & Jerry"},
    };
    for (const auto &[path, title] : cases) {
        Request(path);
        EXPECT_EQ(FController.NowPlaying(), title) << path;
        // Index 1 is the call after "Stop". Whatever is cut off for the title must not change the
        // path given to the player.
        EXPECT_EQ(FPlayer.Log.at(1), "SetURL(" + path + ")") << "the path is passed unchanged";
    }
}

TEST_F(PlaybackTest, FailedLoadLeavesNothingLoaded)
{
    FPlayer.FailingOp = "SetURL";
    EXPECT_THROW(Request("/v/missing.avi"), std::runtime_error);
    // "Stop" comes before the load, and a failing call is not recorded, so this single entry also
    // proves that "Play" and "SetFocus" were not reached.
    EXPECT_EQ(FPlayer.Log, Calls{"Stop"});
    EXPECT_EQ(FController.NowPlaying(), "");
    EXPECT_EQ(FController.LoadedPath(), "");

    // Asked again, it is loaded again (and fails again) rather than toggled.
    EXPECT_THROW(Request("/v/missing.avi"), std::runtime_error);
    // Had the failed path been kept as loaded, the log would begin with "PlayState" and nothing
    // would throw.
    EXPECT_EQ(FPlayer.Log, Calls{"Stop"});
}

TEST_F(PlaybackTest, LoadThatFailsLaterClearsTheTitleAndIsTriedAgain)
{
    FPlayer.FailLoadOn("bad");
    // Held loads are settled only by `FinishLoad`, which lets the test look at the controller
    // between the request and its outcome.
    FPlayer.HoldLoads = true;
    std::vector<std::string> outcomes;
    const auto request = [&](const std::string &path) {
        FPlayer.Log.clear();
        // The callback receives the error text, and an empty string means the file opened.
        FController.Play(path, [&](const std::string &error) { outcomes.push_back(error); });
    };

    request("/v/bad.avi");
    EXPECT_EQ(FPlayer.Log, (Calls{"Stop", "SetURL(/v/bad.avi)", "Play", "SetFocus"}));
    EXPECT_TRUE(outcomes.empty()) << "the outcome waits for the player";
    EXPECT_EQ(FController.NowPlaying(), "bad") << "while it opens";
    ASSERT_TRUE(FPlayer.FinishLoad());
    EXPECT_EQ(outcomes, (Calls{"Cannot play /v/bad.avi: unrecognized file format"}));
    EXPECT_EQ(FController.NowPlaying(), "");
    // Both the title and the path are cleared by the late failure. With the path kept, the next
    // request for this file would toggle playback of a file that never opened.
    EXPECT_EQ(FController.LoadedPath(), "");

    // Asked again, it is loaded again rather than toggled.
    request("/v/bad.avi");
    EXPECT_EQ(FPlayer.Log, (Calls{"Stop", "SetURL(/v/bad.avi)", "Play", "SetFocus"}));

    // A good file requested before the bad one's outcome keeps its own title.
    request("/v/good.avi");
    EXPECT_TRUE(FPlayer.FinishLoad());
    // Only the last outcome is checked, so the test does not fix what the overtaken request for
    // the bad file reports.
    EXPECT_EQ(outcomes.back(), "");
    EXPECT_EQ(FController.NowPlaying(), "good");
    // Nothing shown was taken earlier in this test, so this also proves that the failed load put
    // no title on the picture.
    EXPECT_EQ(FPlayer.TakeShown(), Calls{"good"}) << "the title shows when the file opens";
}

TEST_F(PlaybackTest, CommandsShowTheirTextOnThePicture)
{
    FPlayer.Position = 724;
    FPlayer.DurationValue = 2700;
    FPlayer.VolumeValue = 50;
    struct TCase {
        int32_t Code;
        std::string Text;
    };
    // The cases run in order and each starts from the state the previous one left. The position
    // goes 724 (12:04), 754, 694, 994, 989. The volume sent goes below 0 and above 100 in two of
    // the steps, while the text stays at 0% and 100%.
    const TCase cases[] = {
        {cmd::Pause, "Paused"},
        {cmd::Play, "Playing"},
        {cmd::Stop, "Stopped"},
        {cmd::VolumeUp, "Volume 60%"},
        {cmd::VolumeUp, "Volume 70%"},
        {cmd::Volume0, "Volume 0%"},
        {cmd::VolumeDown, "Volume 0%"},
        {cmd::Volume100, "Volume 100%"},
        {cmd::VolumeUp, "Volume 100%"},
        {cmd::Mute, "Muted"},
        {cmd::Mute, "Sound on"},
        {cmd::Forward30s, "+30 s \u00b7 12:34 / 45:00"},
        {cmd::Rewind1m, "-1 min \u00b7 11:34 / 45:00"},
        {cmd::Forward5m, "+5 min \u00b7 16:34 / 45:00"},
        {cmd::Back5s, "-5 s \u00b7 16:29 / 45:00"},
    };
    for (const TCase &c : cases) {
        FController.Execute(TCommand{c.Code, {}, {}});
        EXPECT_EQ(FPlayer.TakeShown(), Calls{c.Text}) << c.Code;
    }
    // Moves stop at either end; hours show when the length has them.
    FPlayer.Position = 20;
    // 20 - 300 lies before the start, so the text says 0:00.
    FController.ExecuteKeyCommand(cmd::Rewind5m);
    EXPECT_EQ(FPlayer.TakeShown(), Calls{"-5 min \u00b7 0:00 / 45:00"});
    FPlayer.DurationValue = 3723;
    FPlayer.Position = 3700;
    // 3700 + 60 = 3760 is past the length of 3723 s, so the text shows the end, 1:02:03. The hours
    // appear because the length reaches one.
    FController.SeekBy(60);
    EXPECT_EQ(FPlayer.TakeShown(), Calls{"+1 min \u00b7 1:02:03 / 1:02:03"});
    FPlayer.DurationValue = 0;
    // A move to an absolute place has no step to name, and with a length of 0 the part after the
    // slash is left out too.
    FController.SeekTo(65);
    EXPECT_EQ(FPlayer.TakeShown(), Calls{"1:05"}) << "no length known";
    FController.SetVolumeLevel(35);
    EXPECT_EQ(FPlayer.TakeShown(), Calls{"Volume 35%"});
}

TEST_F(PlaybackTest, EnqueueShowsTheFolderAndItsCount)
{
    FTemp.Write("videos/Season 2/e1.avi", "x");
    FTemp.Write("videos/Season 2/e2.mkv", "x");
    FTemp.Write("videos/Season 2/notes.txt", "x");
    FTemp.Write("videos/One/e1.avi", "x");
    // The trailing slash must not leave the folder name empty. The text file is not counted, as
    // its type is not in the settings.
    FController.EnqueueDirectory(FVideos + "/Season 2/");
    EXPECT_EQ(FPlayer.TakeShown(), Calls{"Enqueued: Season 2 (2 files)"});
    FController.EnqueueDirectory(FVideos + "/One");
    EXPECT_EQ(FPlayer.TakeShown(), Calls{"Enqueued: One (1 file)"});
}

TEST_F(PlaybackTest, EmptyRequestDoesNothing)
{
    Request("");
    EXPECT_EQ(FPlayer.Log, Calls{});
}

TEST_F(PlaybackTest, AfterAnEnqueueAFileIsNeverTheLoadedOne)
{
    Request(FVideos + "/x.avi");
    // The folder's playlist replaces x.avi as the loaded path, so asking for x.avi again has to
    // start with "Stop" and load it, not toggle it.
    FController.EnqueueDirectory(FVideos);
    EXPECT_EQ(FController.NowPlaying(), "Enquequed Directory");
    Request(FVideos + "/x.avi");
    EXPECT_EQ(FPlayer.Log.at(0), "Stop");
    EXPECT_EQ(FController.NowPlaying(), "x");
}

TEST_F(PlaybackTest, NowPlayingIsReadWholeWhileItChanges)
{
    // The titles differ in every character and in length, so a mixture of the two, or one cut
    // short, equals neither.
    const std::string a(200, 'a'), b(300, 'b');
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done) {
            const std::string t = FController.NowPlaying();
            // The reader may run before the first request has set a title, so an empty one is
            // accepted.
            if (t != a && t != b && !t.empty())
                ++torn;
        }
    });
    // Odd rounds ask for `a` and even ones for `b`, so each request is a real load that changes
    // the title. The same path twice in a row would only toggle.
    for (int i = 0; i < 2000; ++i)
        Request("/v/" + (i % 2 ? a : b) + ".avi");
    // The reader loops until it sees this flag, so it has to be set before the join or the join
    // would wait forever.
    done = true;
    reader.join();
    EXPECT_EQ(torn, 0);
}

// ---- EnqueueDirectory

TEST_F(PlaybackTest, PlaylistBytesForOneMatchingFile)
{
    Video("a.avi");
    Video("c.txt");
    Video("noext");
    // A hidden file is left out although its type matches, and so is a directory whose name ends
    // in a listed type. The listing does not go down into that directory either.
    Video(".hidden.avi");
    fs::create_directories(FVideos + "/sub.avi");
    FTemp.Write("videos/sub.avi/inner.avi", "x");

    FController.EnqueueDirectory(FVideos);
    EXPECT_EQ(TTempDir::Read(FPlaylist),
              Head + "<media src=\"" + FVideos + "/a.avi\"/>\r\n" + Tail);
    EXPECT_EQ(FPlayer.Log, (Calls{"Stop", "SetURL(" + FPlaylist + ")", "Play"}));
    EXPECT_EQ(FController.LoadedPath(), FPlaylist);
    EXPECT_EQ(FController.NowPlaying(), "Enquequed Directory");
}

TEST_F(PlaybackTest, PlaylistItemsComeInNameOrder)
{
    // The files are created out of order, so a playlist in the order of creation would not pass.
    for (const std::string &name : Scrambled(NamesInOrder()))
        Video(name);
    FController.EnqueueDirectory(FVideos);
    const std::vector<std::string> lines = SplitCrLf(TTempDir::Read(FPlaylist));
    std::vector<std::string> expected;
    for (const std::string &name : NamesInOrder())
        if (name.find('\xff') == std::string::npos) // bytes XML cannot carry are left out
            expected.push_back("<media src=\"" + FVideos + "/" + name + "\"/>");
    // With fewer than eleven lines the iterator range below would be invalid, so the test has to
    // end here and not merely record a failure.
    ASSERT_GE(lines.size(), 11u);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 8, lines.end() - 3), expected);
}

TEST_F(PlaybackTest, DirectoryWithOrWithoutTrailingSlashGivesTheSameLines)
{
    Video("a.avi");
    for (const std::string &dir : {FVideos, FVideos + "/"}) {
        FController.EnqueueDirectory(dir);
        // Index 8 is the first entry after the header. The path in it has one slash before the
        // name for either spelling of the folder.
        EXPECT_EQ(SplitCrLf(TTempDir::Read(FPlaylist)).at(8),
                  "<media src=\"" + FVideos + "/a.avi\"/>")
            << dir;
    }
}

TEST_F(PlaybackTest, PlaylistHoldsEveryMatchingFileEscaped)
{
    // Six of these names are expected in the playlist. Markup characters become entities, and tab
    // and newline become &#9; and &#10;, since XML readers turn the plain characters into spaces
    // inside an attribute. The invalid byte and the control character cannot be written in XML, so
    // those files are dropped.
    Video("a.avi");
    Video("B.MKV");
    Video("Tom & Jerry <1> \"x\".avi");
    Video("tab\tand\nnewline.avi");
    Video("caf\xc3\xa9.mkv");
    Video("bad\xff.avi");
    Video("ctl\x01.avi");
    Video("c.txt");
    // A link to a file is listed under the link's own name, while a link to nothing and a link to
    // a directory are left out.
    fs::create_symlink(FVideos + "/a.avi", FVideos + "/link.avi");
    fs::create_symlink(FVideos + "/missing.avi", FVideos + "/broken.avi");
    fs::create_directories(FTemp.File("elsewhere.avi"));
    fs::create_directory_symlink(FTemp.File("elsewhere.avi"), FVideos + "/dirlink.avi");

    FController.EnqueueDirectory(FVideos);
    const std::vector<std::string> lines = SplitCrLf(TTempDir::Read(FPlaylist));
    ASSERT_GE(lines.size(), 11u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 8), SplitCrLf(Head));
    EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()), SplitCrLf(Tail));
    // The multiset ignores order, which another test covers, but still catches a file listed
    // twice.
    const std::multiset<std::string> media(lines.begin() + 8, lines.end() - 3);
    const std::string src = "<media src=\"" + FVideos + "/";
    EXPECT_EQ(media, (std::multiset<std::string>{
                         src + "a.avi\"/>",
                         src + "B.MKV\"/>",
                         src + "Tom &amp; Jerry &lt;1&gt; &quot;x&quot;.avi\"/>",
                         src + "tab&#9;and&#10;newline.avi\"/>",
                         src + "caf\xc3\xa9.mkv\"/>",
                         src + "link.avi\"/>",
                     }));
}

TEST_F(PlaybackTest, EmptyOrMissingDirectoryGivesTheElevenLinePlaylist)
{
    const std::string plainFile = FTemp.Write("plain.txt", "x");
    // An empty folder, a missing one and a path that is a plain file are treated alike: no error,
    // a playlist without entries, and the player still loads it.
    for (const std::string &dir : {FVideos, FTemp.File("no such dir"), plainFile}) {
        FPlayer.Log.clear();
        FController.EnqueueDirectory(dir);
        EXPECT_EQ(TTempDir::Read(FPlaylist), Head + Tail) << dir;
        EXPECT_EQ(FPlayer.Log, (Calls{"Stop", "SetURL(" + FPlaylist + ")", "Play"}));
    }
}

TEST_F(PlaybackTest, EmptyDirectoryPathEnqueuesNothing)
{
    FController.EnqueueDirectory("");
    EXPECT_EQ(FPlayer.Log, Calls{});
    // An empty path differs from a missing folder: it returns before the playlist is written or
    // the player is stopped.
    EXPECT_FALSE(fs::exists(FPlaylist));
}

TEST_F(PlaybackTest, EnqueueReplacesTheOldPlaylist)
{
    // The old content is longer than the new playlist, so writing over it without cutting the rest
    // off would leave a tail that the comparison sees.
    FTemp.Write("data/lbpl.wpl", std::string(10000, 'o'));
    Video("a.avi");
    FController.EnqueueDirectory(FVideos);
    EXPECT_EQ(TTempDir::Read(FPlaylist),
              Head + "<media src=\"" + FVideos + "/a.avi\"/>\r\n" + Tail);
    EXPECT_EQ(std::distance(fs::directory_iterator(FTemp.File("data")), fs::directory_iterator()),
              1)
        << "no temporary file is left";
}

TEST_F(PlaybackTest, UnwritablePlaylistRaisesAndKeepsTheLoadedFile)
{
    FTemp.Write("not a dir", "x");
    // The two targets fail for different reasons: the first has a plain file where its directory
    // should be, and the second is itself a directory, which a file cannot replace.
    fs::create_directories(FTemp.File("taken/lbpl.wpl"));
    for (const std::string &playlist :
         {FTemp.File("not a dir/lbpl.wpl"), FTemp.File("taken/lbpl.wpl")}) {
        SCOPED_TRACE(playlist);
        // A controller of its own is needed because the playlist path is fixed at construction. It
        // shares the player, whose log is cleared for each round.
        TPlaybackController controller(
            FPlayer, [this]() -> const TSettings & { return FSettings; }, playlist);
        FPlayer.Log.clear();
        controller.Play("/v/a.avi");
        FPlayer.Log.clear();

        try {
            controller.EnqueueDirectory(FVideos);
            ADD_FAILURE() << "no error raised";
        } catch (const std::runtime_error &e) {
            EXPECT_EQ(std::string(e.what()), "Unable to write to " + playlist);
        }
        // The player is stopped before the write is tried, and the failure ends the routine there,
        // so no "SetURL" follows and the controller still names the earlier file.
        EXPECT_EQ(FPlayer.Log, Calls{"Stop"});
        EXPECT_EQ(controller.NowPlaying(), "a") << "a failed enqueue leaves the title";
        EXPECT_EQ(controller.LoadedPath(), "/v/a.avi");
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(FTemp.File("taken")), fs::directory_iterator()),
              1)
        << "no temporary file is left";
}

} // namespace

// ---- The queue and the controls beyond the command table

TEST_F(PlaybackTest, ControlsShowWhatTheyDidOnThePicture)
{
    FPlayer.State = EPlayState::Playing;
    FPlayer.Playlist = {"/v/a.avi", "/v/b.avi", "/v/c.avi"};
    FPlayer.PlaylistIndex = 0;
    FPlayer.ChapterList = {{"Opening", 0}, {"", 300}};
    struct TCase {
        std::function<void()> Action;
        std::string Text;
        std::string Call;
    };
    // The cases build on each other. Steps move along fixed speeds, so 1.75 goes to 2 and then 3,
    // a step of 0 returns to 1, and 0.3 steps down to 0.25, where it stays. Delays are rounded to
    // tenths and held within 10 s, so -0.26 gives -0.3 and -0.04 gives zero without a minus sign.
    // Chapter and queue indices count from 0 but are shown from 1.
    const std::vector<TCase> cases = {
        {[&] { FController.SetSpeed(1.5); }, "Speed 1.5\u00d7", "SetRate 1.500000"},
        {[&] { FController.StepSpeed(1); }, "Speed 1.75\u00d7", "SetRate 1.750000"},
        {[&] { FController.StepSpeed(1); }, "Speed 2\u00d7", "SetRate 2.000000"},
        {[&] { FController.StepSpeed(1); }, "Speed 3\u00d7", "SetRate 3.000000"},
        {[&] { FController.StepSpeed(-1); }, "Speed 2\u00d7", "SetRate 2.000000"},
        {[&] { FController.StepSpeed(0); }, "Speed 1\u00d7", "SetRate 1.000000"},
        {[&] { FController.SetSpeed(9); }, "Speed 4\u00d7", "SetRate 4.000000"},
        {[&] { FController.StepSpeed(1); }, "Speed 4\u00d7", "SetRate 4.000000"},
        {[&] { FController.SetSpeed(0.3); }, "Speed 0.3\u00d7", "SetRate 0.300000"},
        {[&] { FController.StepSpeed(-1); }, "Speed 0.25\u00d7", "SetRate 0.250000"},
        {[&] { FController.StepSpeed(-1); }, "Speed 0.25\u00d7", "SetRate 0.250000"},
        {[&] { FController.SetAudioDelay(0.3); }, "Audio delay +0.3 s", "SetAudioDelay 0.3"},
        {[&] { FController.SetAudioDelay(-0.26); }, "Audio delay -0.3 s", "SetAudioDelay -0.3"},
        {[&] { FController.SetAudioDelay(-0.04); }, "Audio delay +0.0 s", "SetAudioDelay 0"},
        {[&] { FController.SetAudioDelay(25); }, "Audio delay +10.0 s", "SetAudioDelay 10"},
        {[&] { FController.SetSubDelay(-12); }, "Subtitle delay -10.0 s", "SetSubDelay -10"},
        {[&] { FController.SetRepeat(IPlayer::ERepeat::One); }, "Repeat this item", "SetRepeat 1"},
        {[&] { FController.SetRepeat(IPlayer::ERepeat::All); }, "Repeat the playlist",
         "SetRepeat 2"},
        {[&] { FController.SetRepeat(IPlayer::ERepeat::Off); }, "Repeat off", "SetRepeat 0"},
        {[&] { FController.JumpToChapter(0); }, "Chapter 1: Opening", "SetChapter 0"},
        {[&] { FController.JumpToChapter(1); }, "Chapter 2", "SetChapter 1"},
        {[&] { FController.MoveInQueue(2, 0); }, "Moved: c to 1", "MovePlaylistItem 2 0"},
        {[&] { FController.RemoveFromQueue(1); }, "Removed: a", "RemoveFromPlaylist 1"},
        {[&] { FController.AddToQueue({"/v/d.avi"}, true); }, "Added: d",
         "AddToPlaylist /v/d.avi 2"},
        {[&] { FController.ClearQueue(); }, "Queue cleared", "ClearPlaylist"},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Text);
        c.Action();
        // Both records are emptied in every round, so each action must produce exactly one text
        // and one call.
        EXPECT_EQ(FPlayer.TakeShown(), Calls{c.Text});
        EXPECT_EQ(FPlayer.TakeTexts(), Calls{c.Call});
    }
    // A chapter the item does not have: refused by the player, nothing shown.
    EXPECT_THROW(FController.JumpToChapter(2), std::runtime_error);
    EXPECT_TRUE(FPlayer.TakeShown().empty());
}

TEST_F(PlaybackTest, ShuffleKeepsTheItemPlayingFirstAndPermutesTheRest)
{
    const std::vector<std::string> items = {"/v/a.avi", "/v/b.avi", "/v/c.avi", "/v/d.avi",
                                            "/v/e.avi"};
    // Each order the others may take, given by the test in place of a random one.
    const std::vector<std::vector<int>> orders = {
        {0, 1, 3, 4}, {4, 3, 1, 0}, {1, 0, 4, 3}, {3, 4, 0, 1}};
    for (const std::vector<int> &order : orders) {
        SCOPED_TRACE(testing::PrintToString(order));
        // The previous round reordered the player's list, so it is put back, with c.avi at index 2
        // as the item playing.
        FPlayer.Playlist = items;
        FPlayer.PlaylistIndex = 2;
        // The callback gets the indices of all items but the one playing and rearranges them in
        // place. With {4, 3, 1, 0} the queue becomes c, e, d, b, a.
        FController.ShuffleQueue([&](std::vector<int> &others) {
            EXPECT_EQ(others, (std::vector<int>{0, 1, 3, 4}));
            others = order;
        });
        std::vector<std::string> expected = {items[2]};
        for (const int i : order)
            expected.push_back(items[static_cast<std::size_t>(i)]);
        EXPECT_EQ(FPlayer.Playlist, expected);
        EXPECT_EQ(FPlayer.PlaylistIndex, 0) << "the item playing stays the one playing";
        EXPECT_EQ(FPlayer.TakeShown(), Calls{"Shuffled"});
        // Empties the recorded calls without checking them. The test fixes the resulting order,
        // not the moves that lead to it.
        FPlayer.TakeTexts();
    }
    // The default order is random: whatever it is, a permutation with the item playing first.
    FPlayer.Playlist = items;
    FPlayer.PlaylistIndex = 3;
    FController.ShuffleQueue();
    EXPECT_EQ(FPlayer.Playlist.front(), items[3]);
    EXPECT_EQ(FPlayer.PlaylistIndex, 0);
    // Proves that no item was lost or doubled, which the checks on the first item alone would
    // miss.
    EXPECT_TRUE(std::is_permutation(FPlayer.Playlist.begin(), FPlayer.Playlist.end(), items.begin(),
                                    items.end()));
}

TEST_F(PlaybackTest, TheSleepTimerFadesTheVolumeOutBeforeItStopsAndPutsItBackAfter)
{
    int argc = 0;
    // Qt timers fire only through an event loop, so the application object must exist before the
    // sleep timer is made. It keeps a reference to `argc`, which therefore has to outlive it.
    QCoreApplication app(argc, nullptr);
    FPlayer.State = EPlayState::Playing;
    FPlayer.VolumeValue = 80;
    FPlayer.Playlist = {"/v/a.avi"};
    FPlayer.PlaylistIndex = 0;
    // A minute lasts a fiftieth of a second, the fade a three-hundredth.
    TSleepTimer timer(FPlayer, FController, 1.0 / 3000);
    timer.After(1);
    EXPECT_EQ(FPlayer.TakeShown(), Calls{"Sleep in 1 min"});
    ASSERT_TRUE(timer.State());
    EXPECT_EQ(timer.State()->Word, "1");
    QDeadlineTimer deadline(HangGuardMs);
    // Runs the event loop until the timer clears its state. The wait of at most 10 ms keeps the
    // deadline in view even when no event arrives.
    while (timer.State() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    ASSERT_FALSE(timer.State()) << "the timer never ended";
    const Calls calls = FPlayer.TakeTexts();
    const auto stop = std::find(calls.begin(), calls.end(), "Stop");
    ASSERT_NE(stop, calls.end()) << testing::PrintToString(calls);
    // Before the stop the volume only goes down, below where it was; after it, it is put back.
    int last = 80;
    bool faded = false;
    for (auto it = calls.begin(); it != stop; ++it) {
        // Until the stop, nothing but volume changes may be sent. The search from position 0 is a
        // prefix test, and the 10 below is the length of "SetVolume " with its space.
        ASSERT_EQ(it->rfind("SetVolume ", 0), 0u) << *it;
        const int volume = std::stoi(it->substr(10));
        EXPECT_LE(volume, last);
        faded = faded || volume < 80;
        last = volume;
    }
    // Without this check, a stop with no fade before it would pass, because the loop would have
    // nothing to look at.
    EXPECT_TRUE(faded) << testing::PrintToString(calls);
    // The volume goes back only after the stop, so the sound does not jump up while something
    // still plays.
    EXPECT_EQ(Calls(stop, calls.end()), (Calls{"Stop", "SetVolume 80"}));

    // Cancelled: nothing stops, and a fade under way is undone.
    FPlayer.VolumeValue = 80;
    timer.After(1);
    // No events are processed between the start and the cancel, so the fade cannot have begun, and
    // neither a "Stop" nor a volume change may be recorded.
    timer.Cancel();
    EXPECT_FALSE(timer.State());
    EXPECT_EQ(FPlayer.TakeShown().back(), "Sleep timer off");
    EXPECT_TRUE(FPlayer.TakeTexts().empty());
}
