// The play recorder: its rules over a scripted player, then the real libmpv player writing into a
// real history database.
#include "MediaSupport.h"
#include "app/u_PlayRecorder.h"
#include "history/u_PlayHistory.h"
#include "playback/u_MpvPlayer.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QObject>
#include <chrono>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace
{

/// A record as the rules' table writes it: "<file> <position>" and " end" when it ended.
std::string Text(const TPlayRecord &r)
{
    // A double streamed with the default format drops a zero fraction, so 70.0 comes out as "70"
    // and the table can use whole numbers. The length isn't written, which is why a record
    // repeated only for its new length reads as the same text twice.
    std::ostringstream text;
    text << r.File.Path << ' ' << r.Position << (r.ReachedEnd ? " end" : "");
    return text.str();
}

// The length is fixed at 100, so a case that needs another length builds its TPlayerView by hand.
// Passing false for known marks the position as not belonging to the item.
TPlayerView View(const std::string &path, double position, EPlayState state, bool known = true)
{
    return {path, position, known, 100, state};
}

// Both ends are included, one view for each second: 0 to 25 gives 26 views.
std::vector<TPlayerView> PlayingFrom(const std::string &path, int from, int to)
{
    std::vector<TPlayerView> views;
    for (int s = from; s <= to; ++s)
        views.push_back(View(path, s, EPlayState::Playing));
    return views;
}

// The left side is taken by value, so it can be extended and returned without touching the
// caller's vector.
std::vector<TPlayerView> operator+(std::vector<TPlayerView> a, const std::vector<TPlayerView> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

constexpr EPlayState Playing = EPlayState::Playing;
constexpr EPlayState Paused = EPlayState::Paused;
constexpr EPlayState Stopped = EPlayState::Stopped;
constexpr EPlayState Ended = EPlayState::Ended;

TEST(PlayRecorder, RulesOverAScriptedPlayer)
{
    // Finish says whether the recorder is also told to finish after the last view. Where it is
    // false, the expected records must come from Look alone.
    struct TCase {
        const char *Name;
        std::vector<TPlayerView> Views;
        bool Finish;
        std::vector<std::string> Expected;
    };
    // In the first case 0 writes nothing, 10 and 20 are written as the ten-second steps, and the
    // pause writes 25 at once; Finish then adds nothing. An item first seen far in, such as at 70,
    // is written straight away, but 71 to 75 are not. The stop then reports 0, and the record must
    // hold 75, the last position played.
    const TCase cases[] = {
        {"every ten seconds while playing, and at the pause",
         PlayingFrom("/a", 0, 25) + std::vector{View("/a", 25, Paused)},
         true,
         {"/a 10", "/a 20", "/a 25"}},
        {"a stop keeps where it stopped, not the start it goes back to",
         PlayingFrom("/a", 70, 75) + std::vector{View("/a", 0, Stopped), View("/a", 0, Stopped)},
         true,
         {"/a 70", "/a 75"}},
        {"the next item records the last",
         PlayingFrom("/a", 30, 33) + std::vector{View("/b", 0, Playing, false)},
         false,
         {"/a 30", "/a 33"}},
        {"a position of no item (after its end) is not its position",
         PlayingFrom("/a", 40, 45) +
             std::vector{View("/a", 0, Playing, false), View("", 0, EPlayState::Nothing, false)},
         false,
         {"/a 40", "/a 45"}},
        {"the end",
         PlayingFrom("/a", 98, 99) + std::vector{View("/a", 100, Ended)},
         true,
         {"/a 98", "/a 100 end"}},
        {"a seek while paused",
         PlayingFrom("/a", 0, 3) + std::vector{View("/a", 3, Paused), View("/a", 50, Paused)},
         false,
         {"/a 3", "/a 50"}},
        {"a length learnt while paused is recorded at exit",
         std::vector{View("/a", 70, Playing), View("/a", 70, Paused),
                     TPlayerView{"/a", 70, true, 120, Paused}},
         true,
         {"/a 70", "/a 70"}},
        {"nothing new at exit, nothing written", PlayingFrom("/a", 0, 10), true, {"/a 10"}},
        {"a seek while playing",
         std::vector{View("/a", 1, Playing), View("/a", 70, Playing)},
         false,
         {"/a 70"}},
        {"a file that cannot be named", PlayingFrom("/gone", 0, 30), true, {}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::string> records;
        // Each case gets a new recorder, so no position carries over from the case before. Both
        // the sink and the naming of files are plain lambdas, so no file needs to exist.
        TPlayRecorder recorder([&](const TPlayRecord &r) { records.push_back(Text(r)); },
                               [](const std::string &path) -> std::optional<TFileIdentity> {
                                   // Without an identity there is nothing to file a record under,
                                   // so thirty seconds of play must leave the list empty.
                                   if (path == "/gone")
                                       return std::nullopt;
                                   return TFileIdentity{path, 1, 1};
                               });
        for (const TPlayerView &view : c.Views)
            recorder.Look(view);
        if (c.Finish)
            recorder.Finish();
        // Comparing whole vectors checks order and count too, so an extra record fails as surely
        // as a missing one.
        EXPECT_EQ(records, c.Expected);
    }
}

/// The real player, its recorder and a history in a temporary folder.
class RecorderWithMpv : public ::testing::Test
{
protected:
    // The clip is made once and shared by the suite, as the tests only read it.
    static void SetUpTestSuite()
    {
        Media = std::make_unique<TTempDir>();
        MakeClip(Media->File("clip.mp4"), 100);
    }
    static void TearDownTestSuite() { Media.reset(); }

    void SetUp() override
    {
        RecordPlays(Player, Recorder, Context);
        QObject::connect(&Player, &TMpvPlayer::PositionChanged, &Context,
                         [this](double seconds) { Positions.push_back(seconds); });
    }
    bool Flushed() { return History.Flush(std::chrono::milliseconds(HangGuardMs)); }
    // The identity is dereferenced unchecked, so the clip must exist on disk.
    std::optional<TPlayProgress> Progress() { return History.Lookup(*IdentityOfFile(Clip)); }
    bool Loaded()
    {
        // The error starts as a non-empty text, so only a callback that reports an empty error
        // counts as loaded. A timeout gives false.
        bool done = false;
        std::string error = "?";
        Player.WhenLoaded([&](const std::string &e) {
            done = true;
            error = e;
        });
        return WaitUntil([&] { return done; }) && error.empty();
    }

    static inline std::unique_ptr<TTempDir> Media;
    // This reads Media while the fixture is being built, so the suite's set-up must have run
    // first.
    const std::string Clip = Media->File("clip.mp4");
    // The order of these members matters: the history needs the folder's path and the recorder
    // needs the history. They are destroyed in reverse, so the recorder goes before the history,
    // and the history before its folder.
    TTempDir Dir;
    TPlayHistory History{{Dir.File("library.sqlite3"), true}};
    TMpvPlayer Player{TMpvConfig{false, "null"}};
    TPlayRecorder Recorder{RecordInto(History)};
    QObject Context;
    std::vector<double> Positions;
};

TEST_F(RecorderWithMpv, APauseAfterASeekLeavesItsPosition)
{
    Player.SetURL(Clip);
    ASSERT_TRUE(Loaded());
    Player.SetCurrentPosition(70);
    // The pause must wait until the player reports the new position, or it could be recorded from
    // before the seek.
    ASSERT_TRUE(WaitUntil([&] { return !Positions.empty() && Positions.back() >= 70; }));
    Player.Pause();
    ASSERT_TRUE(WaitUntil([&] { return Player.Observed().Pause; }));
    ASSERT_TRUE(Flushed());
    const std::optional<TPlayProgress> progress = Progress();
    ASSERT_TRUE(progress);
    EXPECT_NEAR(progress->ResumePoint, 70, 2);
    EXPECT_NEAR(progress->Duration, 100, 1);
    EXPECT_FALSE(progress->Watched);
}

TEST_F(RecorderWithMpv, PlayedToTheEndItIsWatched)
{
    Player.SetURL(Clip);
    ASSERT_TRUE(Loaded());
    // About three seconds are left to play, so the end is reached by playing and not by the seek
    // itself.
    Player.SetCurrentPosition(97);
    ASSERT_TRUE(WaitUntil([&] { return Player.PlayState() == EPlayState::Ended; }));
    ASSERT_TRUE(Flushed());
    const std::optional<TPlayProgress> progress = Progress();
    ASSERT_TRUE(progress);
    EXPECT_TRUE(progress->Watched);
    // A watched file resumes from the start, so its resume point is 0 and not 100.
    EXPECT_EQ(progress->ResumePoint, 0);
}

TEST_F(RecorderWithMpv, AResumedLoadStartsAtItsPoint)
{
    // The history is filled directly, without the recorder, so this test rests only on the stored
    // point and the load.
    History.Record({*IdentityOfFile(Clip), 70, 100, false});
    ASSERT_TRUE(Flushed());
    const std::optional<TPlayProgress> progress = Progress();
    ASSERT_TRUE(progress);
    ASSERT_EQ(progress->ResumePoint, 70);
    bool loaded = false;
    std::optional<double> first;
    QObject::connect(&Player, &TMpvPlayer::FileLoaded, &Context, [&] { loaded = true; });
    // Positions reported before the file has loaded are ignored, and only the first one after it
    // is kept. A load that began at 0 and then jumped to 70 would fail here.
    QObject::connect(&Player, &TMpvPlayer::PositionChanged, &Context, [&](double seconds) {
        if (loaded && !first && Player.ItemLoaded())
            first = seconds;
    });
    Player.SetURL(Clip, progress->ResumePoint);
    ASSERT_TRUE(Loaded());
    ASSERT_TRUE(WaitUntil([&] { return first.has_value(); }));
    EXPECT_NEAR(*first, 70, 1);
}

TEST_F(RecorderWithMpv, TheNextFileRecordsTheLast)
{
    Player.SetURL(Clip);
    ASSERT_TRUE(Loaded());
    Player.SetCurrentPosition(65);
    ASSERT_TRUE(WaitUntil([&] { return !Positions.empty() && Positions.back() >= 65; }));
    const std::string other = Dir.File("other.mp4");
    MakeClip(other, 2);
    // There is no pause or stop before this, so the change of file is what closes the first clip's
    // play. Progress still looks up the first clip.
    Player.SetURL(other);
    ASSERT_TRUE(Loaded());
    ASSERT_TRUE(Flushed());
    const std::optional<TPlayProgress> progress = Progress();
    ASSERT_TRUE(progress);
    // The clip plays on while the second one is made, so the point is checked as a range and not
    // as exactly 65.
    EXPECT_GE(progress->ResumePoint, 65);
    EXPECT_LT(progress->ResumePoint, 75);
}

} // namespace

int main(int argc, char **argv)
{
    // Qt needs its application object before events can be handled, so it is created ahead of the
    // tests and outlives them.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
