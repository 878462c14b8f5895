// The libmpv player for real, without a display (no video output, no audio device), alone and
// behind the player routines.
#include "CoreProbe.h"
#include "MediaSupport.h"
#include "config/u_Settings.h"
#include "playback/u_KeyCommands.h"
#include "playback/u_MpvPlayer.h"
#include "playback/u_Playback.h"
#include "playback/u_WplFile.h"
#include "support/SlowMount.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mpv/client.h>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

/// The state's code in failure messages.
std::ostream &operator<<(std::ostream &out, EPlayState state)
{
    // The cast picks the stream's output for int; streaming `state` itself would call this
    // operator again without end.
    return out << static_cast<int>(state);
}

namespace
{

constexpr auto psNothing = EPlayState::Nothing, psStopped = EPlayState::Stopped,
               psPaused = EPlayState::Paused, psPlaying = EPlayState::Playing,
               psScanForward = EPlayState::ScanForward, psScanReverse = EPlayState::ScanReverse,
               psMediaEnded = EPlayState::Ended;

/// SetURL, then waits for the file to open: throws the player's message when it cannot.
void Load(IPlayer &player, const std::string &path)
{
    player.SetURL(path);
    // Shared with the callback, which the player may still hold and call after this function has
    // given up waiting and thrown; a local captured by reference would be gone by then.
    auto outcome = std::make_shared<std::optional<std::string>>();
    player.WhenLoaded([outcome](const std::string &error) { *outcome = error; });
    if (!WaitUntil([&] { return outcome->has_value(); }))
        throw std::runtime_error("no outcome of loading " + path);
    // An empty text stands for a file that opened; other text is the player's message and goes to
    // the caller as an exception.
    if (!outcome->value().empty())
        throw std::runtime_error(outcome->value());
}

// The clips are made once for the whole suite, as encoding them takes time, while each test gets
// its own temporary directory, player, controller and settings. FSettings is constructed after
// FController, so the controller receives a function that returns the settings, and its
// constructor must not call that function. The two signal connections feed FRestarts and FErrors,
// which grow as the event loop runs.
class MpvPlayerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        Media = std::make_unique<TTempDir>();
        // At 100 seconds the clip leaves room for the seeks of 30 and 60 seconds, and a 5 minute
        // seek still goes past its end.
        MakeClip(Media->File("long.mp4"), 100);
        fs::create_directories(Media->File("three"));
        MakeClip(Media->File("three/a3.mp4"), 3);
        // The lengths differ, and the letters give a name order that tests can set against a
        // playlist's own order.
        MakeClip(Media->File("three/b4.mp4"), 4);
        MakeClip(Media->File("three/c5.mp4"), 5);
    }
    // Frees the directory object when the suite ends instead of leaving it to static destruction
    // at program exit.
    static void TearDownTestSuite() { Media.reset(); }

    MpvPlayerTest()
        : FPlayer(TMpvConfig{false, "null"}),
          FController(
              FPlayer, [this]() -> const TSettings & { return FSettings; }, FTemp.File("lbpl.wpl")),
          FSettings(FTemp.File("lumbrel.ini"))
    {
        FSettings.FileTypes = {"mp4"};
        // The main window's first show sets these.
        FPlayer.SetAutoStart(false);
        FPlayer.SetVolume(100);
        FPlayer.SetRate(1.0);
        // The count is never set back. Tests compare it with an earlier reading, or with 0 for the
        // first start of playback.
        QObject::connect(&FPlayer, &TMpvPlayer::PlaybackRestarted, [this] { ++FRestarts; });
        QObject::connect(&FPlayer, &TMpvPlayer::MediaError,
                         [this](const QString &text) { FErrors.push_back(text.toStdString()); });
    }

    static std::string Clip(const std::string &name) { return Media->File(name); }

    // The leading :: is needed: without it the name would find this member, which takes no
    // argument, and the call would not compile.
    void SettlePlayer() { ::SettlePlayer(FPlayer); }

    // Goes the way a user's command goes, through the controller, with the other two fields of
    // TCommand left empty.
    void Command(int32_t code) { FController.Execute(TCommand{code, {}, {}}); }

    /// Position after the seek that `action` starts has settled.
    double SeekAndSettle(const std::function<void()> &action)
    {
        // Read before the action, so that a restart reported while the action runs counts as well.
        // A restart still due from opening the file would also end the wait, so playback should
        // have begun before a seek is measured this way.
        const int before = FRestarts;
        action();
        // EXPECT rather than ASSERT, because the function returns a value: after a timeout the
        // test is marked failed and still gets the current position.
        EXPECT_TRUE(WaitUntil([&] { return FRestarts > before; }));
        return FPlayer.CurrentPosition();
    }

    static std::unique_ptr<TTempDir> Media;
    TTempDir FTemp;
    TMpvPlayer FPlayer;
    TPlaybackController FController;
    TSettings FSettings;
    // Number of PlaybackRestarted signals since the fixture was built; a finished seek shows as an
    // increase.
    int FRestarts = 0;
    // The MediaError texts in the order they came. Tests with several phases clear it between
    // them.
    std::vector<std::string> FErrors;
};

std::unique_ptr<TTempDir> MpvPlayerTest::Media;

// Compares what the player answers with what mpv holds, read through a second client. The player
// may answer before mpv has carried out a request, so each look at mpv follows AfterRequestsSoFar.
TEST_F(MpvPlayerTest, LoadsPausedPlaysAndPauses)
{
    Load(FPlayer, Clip("long.mp4"));
    EXPECT_EQ(FPlayer.CurrentItem(), Clip("long.mp4"));
    // mpv reports the length right after the file has opened.
    EXPECT_TRUE(WaitUntil([&] { return std::abs(FPlayer.Duration() - 100) < 0.5; }));
    EXPECT_EQ(FPlayer.PlayState(), psPaused) << "opening does not start it";
    TCoreProbe mpv(FPlayer);
    // Without this wait, a request sent during opening could still start playback after the flag
    // below has been read.
    mpv.AfterRequestsSoFar();
    EXPECT_TRUE(mpv.Flag("pause")) << "nor does anything the player sent meanwhile";
    EXPECT_EQ(mpv.Number("time-pos"), 0);
    EXPECT_EQ(FPlayer.CurrentPosition(), 0);

    FPlayer.Play();
    EXPECT_EQ(FPlayer.PlayState(), psPlaying);
    // Getting past half a second shows that mpv really plays; the state alone could come from the
    // player's own record of the request.
    ASSERT_TRUE(WaitUntil([&] { return FPlayer.CurrentPosition() > 0.5; }));

    FPlayer.Pause();
    EXPECT_EQ(FPlayer.PlayState(), psPaused);
    mpv.AfterRequestsSoFar();
    EXPECT_TRUE(mpv.Flag("pause"));
    // Once mpv's report of the pause is in, the position answered is where mpv holds.
    ASSERT_TRUE(WaitUntil([&] { return FPlayer.Observed().Pause; }));
    // mpv's own value is the reference: the player may differ from it by 0.05 s, but mpv must give
    // exactly the same number after another round trip, since a paused file does not move.
    const double held = mpv.Number("time-pos");
    EXPECT_NEAR(FPlayer.CurrentPosition(), held, 0.05);
    mpv.AfterRequestsSoFar();
    EXPECT_NEAR(FPlayer.CurrentPosition(), held, 0.05);
    EXPECT_EQ(mpv.Number("time-pos"), held);
}

TEST_F(MpvPlayerTest, PositionIsReportedOncePerWholeSecond)
{
    // The bar and the remote show whole seconds; a report per frame would only wake the GUI.
    std::vector<double> reported;
    QObject::connect(&FPlayer, &TMpvPlayer::PositionChanged,
                     [&](double seconds) { reported.push_back(seconds); });
    Load(FPlayer, Clip("three/a3.mp4"));
    FPlayer.Play();
    // At 2.2 s the report for second 2 is due, while the 3 second clip has not reached its end.
    // The short Pump afterwards lets late signals in.
    ASSERT_TRUE(WaitUntil([&] { return FPlayer.CurrentPosition() > 2.2; }));
    Pump(100);
    const std::vector<double> expected = {0, 1, 2};
    // Seconds already reported before playing (the load's 0) come once.
    std::vector<double> distinct = reported;
    // std::unique drops neighbours that are equal: {0, 0, 1, 2} becomes {0, 1, 2}. A jump back
    // such as {0, 1, 0, 2} would stay visible and fail the comparison.
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    EXPECT_EQ(distinct, expected);
    // Allows four reports for three seconds, the extra one being the repeated 0. One report per
    // frame at 25 frames a second would give more than fifty by now.
    EXPECT_LE(reported.size(), expected.size() + 1) << "one report per second, not per frame";
}

// Walks one player through a chain of steps and after each one compares its answers with mpv's
// properties, read directly from the core. The steps build on each other, so neither their order
// nor the values they set can be changed alone.
TEST_F(MpvPlayerTest, WhatThePlayerAnswersWithoutAskingComesToWhatMpvSays)
{
    int changes = 0;
    QObject::connect(&FPlayer, &TMpvPlayer::ObservedChanged, [&] { ++changes; });
    mpv_handle *const core = FPlayer.Handle().get();
    // These three helpers ask mpv synchronously and turn a property it does not have into a fixed
    // answer: false, the given `none`, or an empty text. That matches what the player is expected
    // to say when nothing is loaded.
    const auto flag = [&](const char *name) {
        int value = 0;
        return mpv_get_property(core, name, MPV_FORMAT_FLAG, &value) >= 0 && value != 0;
    };
    const auto number = [&](const char *name, double none) {
        double value = 0;
        return mpv_get_property(core, name, MPV_FORMAT_DOUBLE, &value) >= 0 ? value : none;
    };
    const auto text = [&](const char *name) {
        char *value = mpv_get_property_string(core, name);
        const std::string result = value ? value : "";
        mpv_free(value);
        return result;
    };
    // The player's answers may lag a moment behind mpv; they settle on what mpv says when asked.
    std::string mismatch;
    // True when every row agrees. Its wait polls it repeatedly, so a row that lags for a moment
    // does no harm.
    const auto settled = [&] {
        const bool idle = flag("idle-active");
        const EPlayState state = FPlayer.PlayState();
        // The pause row counts just for the states Paused and Playing, and a pause that comes with
        // eof-reached is not taken for Paused. Position gets 0.3 s of tolerance because the two
        // readings are taken one after the other while the file plays.
        const std::pair<std::string, bool> checks[] = {
            {"idle", (state == psNothing) == idle},
            {"item", FPlayer.CurrentItem() == (idle ? "" : text("path"))},
            {"pause", (state != psPaused && state != psPlaying) ||
                          (state == psPaused) == (flag("pause") && !flag("eof-reached"))},
            {"volume", FPlayer.Volume() == std::lround(number("volume", -1))},
            {"mute", FPlayer.Mute() == flag("mute")},
            {"duration", FPlayer.Duration() == number("duration", 0)},
            {"position", std::abs(FPlayer.CurrentPosition() - number("time-pos", 0)) < 0.3},
            {"playlist position", FPlayer.PlaylistPos() == number("playlist-pos", -1)},
            {"playlist count", FPlayer.PlaylistCount() == number("playlist-count", 0)},
        };
        // Cleared on each poll, so that the failure message lists the rows that differed at the
        // last look, for example "volume, mute".
        mismatch.clear();
        for (const auto &[name, same] : checks)
            if (!same)
                mismatch += std::string(mismatch.empty() ? "" : ", ") + name;
        return mismatch.empty();
    };
    // One step: what to do and the state the player must be in afterwards.
    struct TStep {
        const char *Name;
        std::function<void()> Action;
        EPlayState State;
        bool AtOnce = true; ///< false: mpv itself gets there, later
    };
    const std::string three = Clip("three");
    // Volume 37 and the mute are set early and checked again after the loop, which shows that
    // stopping, a new playlist and a failed load leave them alone. The two Next steps lead from
    // item 0 to item 2, so that the end that follows is the end of the whole playlist.
    const TStep steps[] = {
        {"nothing loaded", [] {}, psNothing},
        {"loaded", [&] { Load(FPlayer, Clip("long.mp4")); }, psPaused},
        {"playing", [&] { FPlayer.Play(); }, psPlaying},
        {"volume", [&] { FPlayer.SetVolume(37); }, psPlaying},
        {"muted", [&] { FPlayer.SetMute(true); }, psPlaying},
        {"moved", [&] { SeekAndSettle([&] { FPlayer.SetCurrentPosition(42.5); }); }, psPlaying},
        {"paused", [&] { FPlayer.Pause(); }, psPaused},
        {"stopped", [&] { FPlayer.Stop(); }, psStopped},
        {"a playlist", [&] { FController.EnqueueDirectory(three); }, psPlaying},
        {"its next item", [&] { FPlayer.Next(); }, psPlaying},
        {"its last item", [&] { FPlayer.Next(); }, psPlaying},
        {"the end",
         [&] {
             // While the length is unknown it is 0, and the target below would be -0.3. A failed
             // ASSERT leaves just this lambda; the step's state check then still runs.
             ASSERT_TRUE(WaitUntil([&] { return FPlayer.Duration() > 0; }));
             SeekAndSettle([&] { FPlayer.SetCurrentPosition(FPlayer.Duration() - 0.3); });
         },
         psMediaEnded, false},
        {"unloaded", [&] { Load(FPlayer, FTemp.Write("bad.mp4", "no video")); }, psNothing},
    };
    for (const TStep &step : steps) {
        SCOPED_TRACE(step.Name);
        try {
            step.Action();
        } catch (const std::runtime_error &) {
            // the unplayable file's message; its outcome is the state below
        }
        // Checked before the event loop runs again, so the player has to answer from the request
        // itself and not from a later report by mpv. The end of the playlist is exempt, as it
        // comes with time and not with a request.
        if (step.AtOnce) {
            EXPECT_EQ(FPlayer.PlayState(), step.State) << "at once, without waiting";
        }
        // Agreement and the expected state must hold in the same poll; either one could be true
        // for a moment on its own.
        EXPECT_TRUE(WaitUntil([&] { return settled() && FPlayer.PlayState() == step.State; }))
            << "differs from mpv: " << mismatch << "; state " << FPlayer.PlayState();
    }
    EXPECT_EQ(FPlayer.Volume(), 37);
    EXPECT_TRUE(FPlayer.Mute());
    EXPECT_GT(changes, 0);
}

// The counterpart of the fixture's setting: with auto start on, Load alone is enough and no Play
// is sent.
TEST_F(MpvPlayerTest, AutoStartPlaysOnOpening)
{
    FPlayer.SetAutoStart(true);
    Load(FPlayer, Clip("long.mp4"));
    EXPECT_EQ(FPlayer.PlayState(), psPlaying);
    EXPECT_TRUE(WaitUntil([&] { return FPlayer.CurrentPosition() > 0.3; }));
}

// The controller's Play starts a file that is not the current one, although auto start is off in
// the fixture. Asked again for the current file it toggles: playing, then paused, then playing.
// The title is the file's name without its extension.
TEST_F(MpvPlayerTest, RequestedFilePlaysAndTogglesThroughTheRoutine)
{
    FController.Play(Clip("long.mp4"));
    EXPECT_EQ(FController.NowPlaying(), "long");
    EXPECT_EQ(FPlayer.PlayState(), psPlaying);
    EXPECT_TRUE(WaitUntil([&] { return FRestarts > 0; }));

    FController.Play(Clip("long.mp4"));
    EXPECT_EQ(FPlayer.PlayState(), psPaused);
    FController.Play(Clip("long.mp4"));
    EXPECT_EQ(FPlayer.PlayState(), psPlaying);
}

TEST_F(MpvPlayerTest, RelativeSeeksLandWithinASecond)
{
    FController.Play(Clip("long.mp4"));
    // Paused, so that the position does not run on between reading `from` and sending the seek.
    FPlayer.Pause();
    // Lets the opening's own restart pass, which SeekAndSettle would otherwise take for the end of
    // the first seek.
    ASSERT_TRUE(WaitUntil([&] { return FRestarts > 0; }));

    struct TStep {
        int32_t Code;
        double Offset;
    };
    // From 0 the steps lead to about 30, 90, 60 and 55; the last would give -5 and is held at 0.
    // None goes past the 100 second clip. The tolerance of 1 s matches the clip's one key frame a
    // second.
    for (const TStep step :
         {TStep{cmd::Forward30s, 30}, TStep{cmd::Forward1m, 60}, TStep{cmd::Rewind30s, -30},
          TStep{cmd::Back5s, -5}, TStep{cmd::Rewind1m, -60}}) {
        SCOPED_TRACE("code " + std::to_string(step.Code));
        const double from = FPlayer.CurrentPosition();
        const double to = SeekAndSettle([&] { Command(step.Code); });
        EXPECT_NEAR(to, std::max(0.0, from + step.Offset), 1.0);
    }
    // Past the end while paused: Play starts the item again.
    SeekAndSettle([&] { Command(cmd::Forward5m); });
    // The two waits after this belong together: a position below 5 shows the jump back from the
    // end, and passing 0.5 shows that the file runs from there and does not merely sit at its
    // start.
    FPlayer.Play();
    EXPECT_EQ(FPlayer.PlayState(), psPlaying);
    EXPECT_TRUE(WaitUntil([&] { return FPlayer.CurrentPosition() < 5; }));
    EXPECT_TRUE(WaitUntil([&] { return FPlayer.CurrentPosition() > 0.5; })) << "and it plays";
    // Past the end while playing: the item ends, held at its last frame.
    SeekAndSettle([&] { Command(cmd::Forward5m); });
    EXPECT_TRUE(WaitUntil([&] { return FPlayer.PlayState() == psMediaEnded; }));
    // Play after the end starts it again.
    FPlayer.Play();
    EXPECT_EQ(FPlayer.PlayState(), psPlaying);
    EXPECT_TRUE(WaitUntil([&] { return FPlayer.CurrentPosition() < 5; }));
}

// Volume is held within 0 to 100, so 110 reads back as 100 and -10 as 0. Each value is read right
// after it was set, without running the event loop.
TEST_F(MpvPlayerTest, VolumeIsClampedAndMuteToggles)
{
    for (const auto &[set, read] : {std::pair{37, 37}, {110, 100}, {-10, 0}, {100, 100}}) {
        FPlayer.SetVolume(set);
        EXPECT_EQ(FPlayer.Volume(), read) << set;
    }
    Command(cmd::Volume50);
    // One step up is 10: from 50 to 60. The 60 is checked again after the mute has been switched
    // on and off.
    Command(cmd::VolumeUp);
    EXPECT_EQ(FPlayer.Volume(), 60);

    const bool before = FPlayer.Mute();
    Command(cmd::Mute);
    EXPECT_EQ(FPlayer.Mute(), !before);
    Command(cmd::Mute);
    EXPECT_EQ(FPlayer.Mute(), before);
    EXPECT_EQ(FPlayer.Volume(), 60) << "mute leaves the volume alone";
}

// Stop here means back to the start with the file still loaded. The seek to 20 makes the
// difference visible: Play after Stop must begin near 0 and not resume at 20.
TEST_F(MpvPlayerTest, StopGoesBackToTheStartAndPlayStartsAgain)
{
    Load(FPlayer, Clip("long.mp4"));
    FPlayer.SetCurrentPosition(20);
    FPlayer.Play();
    // Passing 20 shows that the seek sent before Play was carried out and not lost.
    ASSERT_TRUE(WaitUntil([&] { return FPlayer.CurrentPosition() > 20; }));
    FPlayer.Stop();
    EXPECT_EQ(FPlayer.PlayState(), psStopped);
    EXPECT_TRUE(WaitUntil([&] { return FPlayer.CurrentPosition() < 0.5; }));
    // Were Pause to change the state here, a stopped file would turn into a paused one.
    FPlayer.Pause();
    EXPECT_EQ(FPlayer.PlayState(), psStopped) << "pause does not leave stop";
    FPlayer.Play();
    EXPECT_EQ(FPlayer.PlayState(), psPlaying);
    EXPECT_TRUE(WaitUntil([&] { return FPlayer.CurrentPosition() > 0.3; }));
    // The upper bound tells a new start from going on at 20.
    EXPECT_LT(FPlayer.CurrentPosition(), 5);
}

// Depends on timing inside mpv, hence 30 rounds, each with a new player and a newly opened file.
// The requests after Load follow each other without a turn of the event loop, so that reports of
// the seek to 20 can arrive after the later return to the start.
TEST_F(MpvPlayerTest, APositionReportedBeforeASeekTookPlaceIsNotTakenAfterIt)
{
    // A seek sent just after a file opened is carried out while mpv still finishes opening it,
    // and mpv may report its position after the next seek has been sent: the position
    // answered stays that seek's target until mpv has moved there.
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        // A player of its own per round, as just the moments after opening matter. It does not get
        // the fixture's set-up, so auto start is switched off again here.
        TMpvPlayer player(TMpvConfig{false, "null"});
        player.SetAutoStart(false);
        Load(player, Clip("long.mp4"));
        player.SetCurrentPosition(20);
        player.Play();
        player.Stop();
        player.Play();
        // From the start, it cannot be further on than the time it has played since.
        QElapsedTimer played;
        played.start();
        while (played.elapsed() < 300) {
            // The limit grows with the time played plus one second of slack: after 200 ms it is
            // 1.2. A late report of position 20 is far above it for the whole 300 ms.
            ASSERT_LT(player.CurrentPosition(), played.elapsed() / 1000.0 + 1)
                << "a report from before the seek";
            // Runs the event loop, without which no report from mpv would reach the player and the
            // check would prove nothing.
            Pump(5);
        }
    }
}

// Forward scanning is done by mpv at five times the speed. The test covers the ways out of a scan:
// Play, Pause, and reaching the start while scanning backward.
TEST_F(MpvPlayerTest, ScansForwardFastAndBackwardToTheStart)
{
    Load(FPlayer, Clip("long.mp4"));
    FPlayer.Play();
    // The restart of the opening must be over before SeekAndSettle is used further down.
    ASSERT_TRUE(WaitUntil([&] { return FRestarts > 0; }));

    FPlayer.FastForward();
    EXPECT_EQ(FPlayer.PlayState(), psScanForward);
    const double from = FPlayer.CurrentPosition();
    TCoreProbe mpv(FPlayer);
    // The player's state changes at once, but mpv's speed changes when it gets to the request, so
    // the speed is read after this.
    mpv.AfterRequestsSoFar();
    EXPECT_EQ(mpv.Number("speed"), 5) << "mpv plays it faster";
    // At five times the speed, two seconds of the clip pass in about 0.4 s.
    EXPECT_TRUE(WaitUntil([&] { return FPlayer.CurrentPosition() > from + 2; }));
    FPlayer.Play();
    EXPECT_EQ(FPlayer.PlayState(), psPlaying);
    mpv.AfterRequestsSoFar();
    EXPECT_EQ(mpv.Number("speed"), 1) << "and at normal speed again after Play";

    // Starts the backward scan at a known place: from 12 down past 9 is clear movement without
    // touching the start.
    SeekAndSettle([&] { FPlayer.SetCurrentPosition(12); });
    FPlayer.FastReverse();
    EXPECT_EQ(FPlayer.PlayState(), psScanReverse);
    EXPECT_TRUE(WaitUntil([&] { return FPlayer.CurrentPosition() < 9; }));
    FPlayer.Pause();
    EXPECT_EQ(FPlayer.PlayState(), psPaused) << "pause ends the scan";

    // Close enough to the start for the scan to reach it soon.
    SeekAndSettle([&] { FPlayer.SetCurrentPosition(1.5); });
    FPlayer.FastReverse();
    // At the start the scan ends and playback goes on from there.
    EXPECT_TRUE(WaitUntil([&] { return FPlayer.PlayState() == psPlaying; }));
    EXPECT_LT(FPlayer.CurrentPosition(), 1.5);
}

TEST_F(MpvPlayerTest, EnqueuedDirectoryPlaysItsItemsInPlaylistOrder)
{
    FController.EnqueueDirectory(Clip("three"));
    // The playlist file that the controller wrote is the reference for the order, so the test does
    // not assume one.
    const std::vector<std::string> items = TWplFile::Read(FTemp.File("lbpl.wpl"));
    ASSERT_EQ(items.size(), 3u);
    EXPECT_TRUE(WaitUntil([&] { return FPlayer.PlaylistCount() == 3; }));
    EXPECT_TRUE(WaitUntil([&] { return FPlayer.CurrentItem() == items[0]; }));
    EXPECT_EQ(FPlayer.PlayState(), psPlaying);

    // The index expected after each of the six moves, starting from item 0. Next gives 1, 2 and
    // again 2, as there is nothing after the last item; Previous gives 1, 0 and again 0.
    const int expected[] = {1, 2, 2, 1, 0, 0};
    const bool forward[] = {true, true, true, false, false, false};
    for (int i = 0; i < 6; ++i) {
        forward[i] ? FPlayer.Next() : FPlayer.Previous();
        EXPECT_TRUE(WaitUntil([&] { return FPlayer.CurrentItem() == items[expected[i]]; }))
            << "step " << i << " is at " << FPlayer.CurrentItem();
        // Checked right after the item has changed: the position and the item must not disagree.
        EXPECT_EQ(FPlayer.PlaylistPos(), expected[i]);
    }
    // At the end of an item the next one follows.
    ASSERT_TRUE(WaitUntil([&] { return FPlayer.CurrentPosition() > 0.1; }));
    // With 0.3 s left the item ends by itself, and the move from item 0 to item 1 comes without a
    // Next.
    SeekAndSettle([&] { FPlayer.SetCurrentPosition(FPlayer.Duration() - 0.3); });
    EXPECT_TRUE(WaitUntil([&] { return FPlayer.CurrentItem() == items[1]; }));
}

// The order c5, a3, b4 is not the order of the names, so a player that sorted the items would
// fail.
TEST_F(MpvPlayerTest, PlaylistItemsPlayInFileOrder)
{
    const std::string dir = Clip("three");
    const std::string wpl =
        FTemp.Write("order.wpl", "<?wpl version=\"1.0\"?>\r\n<smil><body><seq>\r\n"
                                 "<media src=\"" +
                                     dir +
                                     "/c5.mp4\"/>\r\n"
                                     "<media src=\"" +
                                     dir +
                                     "/a3.mp4\"/>\r\n"
                                     "<media src=\"" +
                                     dir +
                                     "/b4.mp4\"/>\r\n"
                                     "</seq></body></smil>\r\n");
    Load(FPlayer, wpl);
    EXPECT_NO_THROW(FPlayer.SetCurrentPosition(1)) << "while the first item opens";
    FPlayer.Play();
    for (const char *name : {"c5.mp4", "a3.mp4", "b4.mp4"}) {
        EXPECT_TRUE(WaitUntil([&] { return FPlayer.CurrentItem() == dir + "/" + name; }))
            << name << " expected, " << FPlayer.CurrentItem() << " loaded";
        // Called three times in a list of three. The last call comes at the final item and must
        // leave the player there, which the check of position 2 below relies on.
        FPlayer.Next();
    }
    EXPECT_EQ(FPlayer.PlaylistPos(), 2) << "next at the end stays";
    // Readers on other threads get the player's own list, not a copy of every path.
    const auto shared = FPlayer.SharedPlaylistItems();
    // Comparing two shared pointers compares addresses, so this holds only if both calls hand out
    // the same list. The next line compares the contents.
    EXPECT_EQ(FPlayer.SharedPlaylistItems(), shared) << "copied, not shared";
    EXPECT_EQ(*shared, FPlayer.PlaylistItems());
}

TEST_F(MpvPlayerTest, APlaylistLongerThanMpvsReplyQueueIsHandedOverWhole)
{
    // mpv refuses requests once about a thousand replies wait; the items go over in turn.
    constexpr int Items = 3000;
    const std::string names[] = {"a3.mp4", "b4.mp4", "c5.mp4"};
    std::string text = "<smil><body><seq>\n";
    for (int i = 0; i < Items; ++i)
        text += "<media src=\"three/" + names[i % 3] + "\"/>\n";
    // Written into the suite's shared directory because the items are relative and are looked up
    // beside the playlist. That is also why it is removed at the end of the test.
    const std::string wpl = Clip("long.wpl");
    {
        // The unnamed stream is destroyed at the end of the statement, which writes out and closes
        // the file before the player reads it.
        std::ofstream(wpl) << text << "</seq></body></smil>\n";
    }
    // SetURL and not Load: Load would run the event loop until an outcome came, and Stop is meant
    // to arrive while most items are still waiting.
    FPlayer.SetURL(wpl);
    FPlayer.Stop(); // the rest still goes over, and starts nothing
    EXPECT_TRUE(WaitUntil([&] { return FPlayer.PlaylistCount() == Items; }))
        << FPlayer.PlaylistCount() << " items";
    EXPECT_TRUE(FErrors.empty()) << FErrors.front();
    const std::vector<std::string> items = FPlayer.PlaylistItems();
    ASSERT_EQ(items.size(), std::size_t{Items});
    // Samples both ends and the middle. Index 1234 leaves 1 when divided by 3 and so must be
    // b4.mp4; index 2999 leaves 2, which is c5.mp4.
    for (int i : {0, 1, 1234, Items - 1})
        EXPECT_EQ(items[i], Clip("three/" + names[i % 3])) << i;
    // Stopped before the first item opened, nothing is loaded; if mpv was quicker, the first
    // item waits at its start. Either way nothing plays.
    const EPlayState state = FPlayer.PlayState();
    EXPECT_TRUE(state == psNothing || state == psStopped) << state;
    EXPECT_EQ(FPlayer.CurrentPosition(), 0);
    // The stop must not have lost the list: Play opens its first item.
    FPlayer.Play();
    EXPECT_TRUE(WaitUntil([&] { return FPlayer.CurrentItem() == Clip("three/a3.mp4"); }));
    fs::remove(wpl);
}

TEST_F(MpvPlayerTest, ABurstOfRequestsWaitsForMpvInsteadOfFailing)
{
    // Several clients sending as fast as they are answered can hand over more requests than
    // mpv's queue holds (about a thousand) before the event loop runs again: each burst here
    // does so, and every request must still be carried out, none refused.
    Load(FPlayer, Clip("long.mp4"));
    const std::string a = Clip("three/a3.mp4"), b = Clip("three/b4.mp4");
    struct TBurst {
        const char *Name;
        std::function<void(int)> Send;
    };
    // The order matters for the checks after the loop: the file links leave b4.mp4 loaded, and the
    // last burst then pauses and plays that file.
    const TBurst bursts[] = {
        {"volume", [&](int i) { FPlayer.SetVolume(i % 101); }},
        {"file links", [&](int i) { FPlayer.SetURL(i % 2 ? b : a); }},
        {"pause and play", [&](int i) { i % 2 ? FPlayer.Play() : FPlayer.Pause(); }},
    };
    constexpr int Requests = 2500;
    for (const TBurst &burst : bursts) {
        SCOPED_TRACE(burst.Name);
        FErrors.clear();
        // The callbacks write into this vector by reference, so each must have run before the loop
        // goes on to the next burst. The wait below sees to that.
        std::vector<std::optional<std::string>> outcomes(Requests);
        // The event loop does not run inside this loop, so nothing takes mpv's replies out of its
        // queue until all 2500 requests are sent.
        for (int i = 0; i < Requests; ++i) {
            ASSERT_NO_THROW(burst.Send(i)) << "request " << i;
            // Asked after every request, including those for volume and pause, where the load in
            // question is the one made before the burst.
            FPlayer.WhenLoaded([&outcomes, i](const std::string &error) { outcomes[i] = error; });
        }
        EXPECT_TRUE(WaitUntil([&] {
            return std::all_of(outcomes.begin(), outcomes.end(),
                               [](const auto &outcome) { return outcome.has_value(); });
        })) << "every file link learns how its load went";
        // A link that was replaced by a later one must also end without an error text; being
        // overtaken is not a failure.
        EXPECT_TRUE(std::all_of(outcomes.begin(), outcomes.end(),
                                [](const auto &outcome) { return outcome && outcome->empty(); }));
        EXPECT_TRUE(FErrors.empty()) << FErrors.front();
    }
    // The last of each burst is what the player has now.
    EXPECT_TRUE(WaitUntil([&] { return FPlayer.Observed().Volume == (Requests - 1) % 101; }));
    EXPECT_EQ(FPlayer.PlayState(), psPlaying);
    EXPECT_TRUE(WaitUntil([&] { return FPlayer.CurrentItem() == b; }));
    EXPECT_TRUE(WaitUntil([&] { return FPlayer.CurrentPosition() > 0.3; })) << "and it plays";
}

// Writes and reads the playlist with names that XML would change if they were not escaped: markup
// characters, both quotes, a tab, a line break and a letter of two bytes in UTF-8. The files hold
// no video, as the paths are what counts.
TEST_F(MpvPlayerTest, PlaylistReaderGivesPathsBackExactly)
{
    fs::create_directories(FTemp.File("v"));
    const std::vector<std::string> names = {"Tom & Jerry <1> \"x\".mp4", "tab\tnew\nline.mp4",
                                            "caf\xc3\xa9 ' quote.mp4"};
    for (const std::string &name : names)
        FTemp.Write("v/" + name, "x");
    FController.EnqueueDirectory(FTemp.File("v"));
    std::vector<std::string> items = TWplFile::Read(FTemp.File("lbpl.wpl"));
    std::vector<std::string> expected;
    for (const std::string &name : names)
        expected.push_back(FTemp.File("v") + "/" + name);
    // Both lists are sorted because this test is about the names and not about the order in which
    // the directory is enqueued.
    std::sort(items.begin(), items.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(items, expected);

    // Three kinds of source: a relative path is joined to the playlist's directory, an absolute
    // one stays as it is, and one that looks like a protocol is treated as relative as well.
    const std::string relative =
        FTemp.Write("rel.wpl", "<smil><body><seq><media src=\"v/a.mp4\"/><media src=\"/abs.mp4\"/>"
                               "<media src=\"av://lavfi:testsrc\"/></seq></body></smil>");
    EXPECT_EQ(TWplFile::Read(relative),
              (std::vector<std::string>{FTemp.File("v/a.mp4"), "/abs.mp4",
                                        FTemp.File("av://lavfi:testsrc")}));

    // The media and seq elements are never closed, so this is not well-formed XML. Reader and
    // player must both report it with an exception instead of giving back a partial list.
    const std::string broken = FTemp.Write("broken.wpl", "<smil><seq><media src=\"a\"></smil>");
    EXPECT_THROW((void)TWplFile::Read(broken), std::runtime_error);
    EXPECT_THROW((void)TWplFile::Read(FTemp.File("none.wpl")), std::runtime_error);
    EXPECT_THROW(Load(FPlayer, broken), std::runtime_error);
}

TEST_F(MpvPlayerTest, MissingOrUnplayableFileRaisesAndLeavesThePlayerEmpty)
{
    // Has the right extension and some content, so that it is mpv that finds no known format in
    // it.
    const std::string text = FTemp.Write("bad.mp4", std::string(4096, 'x'));
    struct TCase {
        std::string Path;
        std::string Message;
    };
    // A path that does not exist, a directory, and a file mpv cannot read. In each case the
    // message must contain both the reason and the path.
    for (const TCase &c : {TCase{FTemp.File("missing.mp4"), "the file does not exist"},
                           TCase{FTemp.Path().string(), "not a file"},
                           TCase{text, "Cannot play " + text + ": unrecognized file format"}}) {
        SCOPED_TRACE(c.Path);
        // Something is loaded first, so that the empty state checked below is the result of the
        // failure and not left from the start.
        Load(FPlayer, Clip("long.mp4"));
        try {
            Load(FPlayer, c.Path);
            // Reached only when Load did not throw.
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error &e) {
            EXPECT_NE(std::string(e.what()).find(c.Message), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.Path), std::string::npos) << e.what();
        }
        EXPECT_EQ(FPlayer.PlayState(), psNothing);
        EXPECT_EQ(FPlayer.CurrentItem(), "");
    }
    // Asked only after the failure came in, the player still tells it; a new load starts over.
    FPlayer.SetURL(text);
    ASSERT_TRUE(WaitUntil([&] { return FPlayer.PlayState() == psNothing; }));
    std::optional<std::string> late;
    // The outcome is already known, so the callback runs within this call. The check that follows
    // does not run the event loop first.
    FPlayer.WhenLoaded([&late](const std::string &error) { late = error; });
    EXPECT_EQ(late, "Cannot play " + text + ": unrecognized file format");
    Load(FPlayer, Clip("long.mp4"));
    // Emptied, so that the next check sees the answer for the new load and not the old message.
    late.reset();
    FPlayer.WhenLoaded([&late](const std::string &error) { late = error; });
    EXPECT_EQ(late, "");
    // The routine reports it too, and the player goes on working.
    EXPECT_THROW(FController.Play(FTemp.File("missing.mp4")), std::runtime_error);
    // A file that fails while it opens: the answer tells, nothing plays, and no title is left.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto outcome = std::make_shared<std::optional<std::string>>();
        FController.Play(text, [outcome](const std::string &error) { *outcome = error; });
        ASSERT_TRUE(WaitUntil([&] { return outcome->has_value(); })) << attempt;
        EXPECT_EQ(outcome->value(), "Cannot play " + text + ": unrecognized file format");
        EXPECT_EQ(FController.NowPlaying(), "");
        EXPECT_EQ(FPlayer.PlayState(), psNothing);
    }
    FController.Play(Clip("long.mp4"));
    EXPECT_EQ(FPlayer.PlayState(), psPlaying);
}

/// The slow file system's program; empty where there is no FUSE.
std::string SlowFs()
{
#ifdef LUMBREL_SLOW_FS
    return LUMBREL_SLOW_FS;
#else
    return {};
#endif
}

// Blocks the first read of a file and checks that the controller returns and the Qt timer keeps
// ticking meanwhile. Time is measured but just printed; what is checked is the order of events, so
// the speed of the machine does not decide the result.
TEST_F(MpvPlayerTest, TheMainThreadRunsOnWhileAFileOpensSlowly)
{
    // The file opens only once the test opens the gate, so a main thread that waited for mpv's
    // core while the file opens would never see the timer below tick.
    const std::string gate = FTemp.File("gate");
    // The file system serves the bytes of a3.mp4 as slow.mp4 and holds its first read until the
    // gate path exists.
    TSlowMount mount(SlowFs(), Clip("three/a3.mp4"), FTemp.File("mnt"), gate);
    if (!mount.Mounted())
        GTEST_SKIP() << "no FUSE here (/dev/fuse, fuse3) for a file that opens slowly";

    QElapsedTimer clock;
    clock.start();
    QTimer timer;
    int ticks = 0;
    qint64 last = 0, longestGap = 0;
    // Records the longest time between two ticks. The gap must be taken before `last` is moved
    // forward.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++ticks;
        longestGap = std::max(longestGap, clock.elapsed() - last);
        last = clock.elapsed();
    });
    timer.start(10);

    auto outcome = std::make_shared<std::optional<std::string>>();
    // Starts the measurement here, so that the time since the clock began does not count as a gap.
    last = clock.elapsed();
    FController.Play(mount.File(), [outcome](const std::string &error) { *outcome = error; });
    const qint64 routineMs = clock.elapsed();
    // No turn of the event loop has passed, so an outcome at this point would mean that Play had
    // blocked.
    EXPECT_FALSE(outcome->has_value()) << "the routine waited for the file to open";
    const int ticksBefore = ticks;
    // Five more ticks at 10 ms each, while the gate is still shut. The check after it confirms
    // that the file had not opened in the meantime.
    EXPECT_TRUE(WaitUntil([&] { return ticks >= ticksBefore + 5; }))
        << "the main thread stood still while the file opened";
    EXPECT_FALSE(outcome->has_value()) << "the file opened before its gate";
    // Creating the file is the signal: the waiting read sees it at its next look and goes on.
    FTemp.Write("gate", "");
    ASSERT_TRUE(WaitUntil([&] { return outcome->has_value(); }));
    EXPECT_EQ(outcome->value(), "") << "the slow file opens in the end";
    EXPECT_EQ(FController.NowPlaying(), "slow");
    EXPECT_TRUE(WaitUntil([&] { return FPlayer.CurrentPosition() > 0.2; }));
    std::printf("slow load: routine %lld ms, load %lld ms, longest main-thread gap %lld ms\n",
                static_cast<long long>(routineMs), static_cast<long long>(clock.elapsed()),
                static_cast<long long>(longestGap));
    FPlayer.Stop();
    Load(FPlayer, Clip("long.mp4")); // the slow file is closed before the mount goes
}

// Uses the player's count of synchronous calls to mpv. If the count does not rise while the
// questions are asked, they were answered from what the player already knew.
TEST_F(MpvPlayerTest, QuestionsWhileAFileOpensSlowlyNeverWaitForMpv)
{
    // The file opens only once the test opens the gate: every question before that is asked
    // while mpv's core is busy opening it.
    const std::string gate = FTemp.File("gate");
    TSlowMount mount(SlowFs(), Clip("three/a3.mp4"), FTemp.File("mnt"), gate);
    if (!mount.Mounted())
        GTEST_SKIP() << "no FUSE here (/dev/fuse, fuse3) for a file that opens slowly";

    // Everything the remote's status and the desktop's media controls ask.
    const auto askAll = [this] {
        (void)FPlayer.PlayState();
        (void)FPlayer.CurrentItem();
        (void)FPlayer.CurrentPosition();
        (void)FPlayer.Duration();
        (void)FPlayer.Volume();
        (void)FPlayer.Mute();
        (void)FPlayer.PlaylistPos();
        (void)FPlayer.PlaylistCount();
        (void)FPlayer.PlaylistItems();
        (void)FPlayer.Tracks();
        (void)FPlayer.Chapters();
        (void)FPlayer.Observed();
    };
    // Taken before Play, so that a synchronous call made by the load itself would also show.
    const uint64_t calls = FPlayer.SyncCalls();
    auto outcome = std::make_shared<std::optional<std::string>>();
    FController.Play(mount.File(), [outcome](const std::string &error) { *outcome = error; });
    int askedWhileOpening = 0;
    // Asks twenty times with turns of the event loop between, so that events arriving during the
    // opening are handled between questions.
    ASSERT_TRUE(WaitUntil([&] {
        askAll();
        return ++askedWhileOpening >= 20;
    }));
    EXPECT_FALSE(outcome->has_value()) << "the file opened before its gate";
    EXPECT_EQ(FPlayer.SyncCalls(), calls) << "a question waited for mpv while the file opened";
    FTemp.Write("gate", "");
    // Goes on asking until the load is over, which covers the moment when the file opens and the
    // reports start to come in.
    ASSERT_TRUE(WaitUntil([&] {
        askAll();
        return outcome->has_value();
    }));
    EXPECT_EQ(outcome->value(), "");
    EXPECT_EQ(FPlayer.SyncCalls(), calls) << "a question waited for mpv while the file opened";

    // What mpv reports of the file reaches the answers.
    EXPECT_TRUE(WaitUntil([&] {
        // The clip has a picture and a tone, yet one track is expected: the list leaves the video
        // track out.
        const std::vector<IPlayer::TTrack> tracks = FPlayer.Tracks();
        return FPlayer.PlaylistItems() == std::vector<std::string>{mount.File()} &&
               FPlayer.PlaylistCount() == 1 && tracks.size() == 1 && !tracks[0].IsSubtitle &&
               tracks[0].Selected && std::abs(FPlayer.Duration() - 3) < 0.5;
    })) << FPlayer.PlaylistItems().size()
        << " items, " << FPlayer.Tracks().size() << " tracks";
    askAll();
    EXPECT_EQ(FPlayer.SyncCalls(), calls);
    FPlayer.Stop();
    Load(FPlayer, Clip("long.mp4")); // the slow file is closed before the mount goes
}

TEST_F(MpvPlayerTest, ProtocolLikePathsAreFiles)
{
    // A relative "av://..." names a file below the working directory, never mpv's protocol.
    const std::string cwd = fs::current_path().string();
    fs::create_directories(FTemp.File("av:"));
    fs::copy_file(Clip("three/a3.mp4"), FTemp.File("av:/lavfi:testsrc"));
    ASSERT_EQ(chdir(FTemp.Path().c_str()), 0);
    Load(FPlayer, "av://lavfi:testsrc");
    EXPECT_EQ(FPlayer.CurrentItem(), FTemp.File("av://lavfi:testsrc"));
    // The copied clip lasts 3 seconds; the length tells it apart from the pattern that mpv's
    // protocol would generate.
    EXPECT_TRUE(WaitUntil([&] { return std::abs(FPlayer.Duration() - 3) < 0.5; }))
        << "the clip, not an endless generated pattern";
    fs::remove(FTemp.File("av:/lavfi:testsrc"));
    // With the file gone the same text must fail. If it reached mpv as a protocol, it would still
    // open.
    EXPECT_THROW(Load(FPlayer, "av://lavfi:testsrc"), std::runtime_error);
    ASSERT_EQ(chdir(cwd.c_str()), 0);

    // The same inside a playlist: the item is a missing file beside it and is skipped.
    const std::string wpl = FTemp.Write(
        "p.wpl", "<smil><body><seq><media src=\"av://lavfi:testsrc\"/></seq></body></smil>");
    Load(FPlayer, wpl);
    FPlayer.Play();
    // For an item in a playlist the failure comes as a signal while playing; then the list has
    // nothing left to play and the player is empty.
    EXPECT_TRUE(WaitUntil([&] { return !FErrors.empty(); }));
    EXPECT_TRUE(WaitUntil([&] { return FPlayer.PlayState() == psNothing; }));
}

/// Counts the files mpv opens: a second client of the player's core sees every START_FILE.
class TOpenCounter
{
public:
    // A client has its own event queue, so taking events here takes none from the player.
    // mpv_destroy ends just this client, and the core lives on for the player.
    explicit TOpenCounter(const std::shared_ptr<mpv_handle> &core)
        : FClient(mpv_create_client(core.get(), "open-counter"), mpv_destroy)
    {
    }
    /// Takes the events that have come, letting the player's own events be handled meanwhile.
    void Take()
    {
        QCoreApplication::processEvents();
        for (;;) {
            // A timeout of 0 returns at once, with MPV_EVENT_NONE when the queue is empty.
            const mpv_event *event = mpv_wait_event(FClient.get(), 0);
            if (event->event_id == MPV_EVENT_NONE)
                return;
            Count(*event);
        }
    }
    /// Takes every event that came before now: a command sent now is answered after them.
    void TakeAllSoFar()
    {
        const char *args[] = {"ignore", nullptr};
        ASSERT_GE(mpv_command_async(FClient.get(), Marker, args), 0);
        for (;;) {
            // Here MPV_EVENT_NONE means that ten seconds passed without an event. The Qt loop does
            // not run during this wait, so the player cannot react to failures and send something
            // new.
            const mpv_event *event = mpv_wait_event(FClient.get(), 10);
            if (event->event_id == MPV_EVENT_COMMAND_REPLY && event->reply_userdata == Marker)
                return;
            ASSERT_NE(event->event_id, MPV_EVENT_NONE) << "mpv does not answer";
            Count(*event);
        }
    }
    int Opens = 0;

private:
    // Identifies the reply to this class's own command among the events.
    static constexpr uint64_t Marker = 77;
    void Count(const mpv_event &event)
    {
        if (event.event_id == MPV_EVENT_START_FILE)
            ++Opens;
    }
    std::unique_ptr<mpv_handle, void (*)(mpv_handle *)> FClient;
};

// Stops in the middle of a long run of failures. The number of files opened is the measure: it is
// read behind a marker command right after the stop and must stay the same once the player has
// handled everything that was still on its way.
TEST_F(MpvPlayerTest, StopEndsAPlaylistOfBrokenFilesAtOnce)
{
    // Empty files with a video extension: mpv tries each and fails, a few hundred a second.
    constexpr int Files = 1000;
    fs::create_directories(FTemp.File("broken"));
    for (int i = 0; i < Files; ++i)
        FTemp.Write("broken/" + std::to_string(i) + ".mp4", "");
    TOpenCounter counter(FPlayer.Handle());
    FController.EnqueueDirectory(FTemp.File("broken"));
    // Ten opened files show that the run is under way, with most of the thousand still to come.
    ASSERT_TRUE(WaitUntil([&] {
        counter.Take();
        return counter.Opens >= 10;
    }));

    Command(cmd::Stop);
    counter.TakeAllSoFar();
    // Files opened before mpv carried out the stop are included, so that they are not mistaken for
    // later ones.
    const int atStop = counter.Opens;
    // If the list had already ended, the unchanged count below would say nothing about the stop.
    ASSERT_LT(atStop, Files) << "the playlist was through before the stop";
    // Nothing more is opened: once the player has handled all that came and mpv has done what
    // it sent, mpv is idle and has opened nothing since.
    SettlePlayer();
    counter.TakeAllSoFar();
    EXPECT_EQ(counter.Opens, atStop) << "files were opened after the stop";
    EXPECT_TRUE(TCoreProbe(FPlayer).Flag("idle-active"));
    Command(cmd::Stop);
    SettlePlayer();
    counter.TakeAllSoFar();
    EXPECT_EQ(counter.Opens, atStop) << "a second stop opened files";

    // Play is the next command: it goes on with the item the stop left.
    Command(cmd::Play);
    EXPECT_TRUE(WaitUntil([&] {
        counter.Take();
        return counter.Opens > atStop;
    }));
    Command(cmd::Stop);
    counter.TakeAllSoFar();
    // Counted again, since Play has opened more files. The same two steps then show that the
    // second stop holds as well.
    const int atSecondStop = counter.Opens;
    SettlePlayer();
    counter.TakeAllSoFar();
    EXPECT_EQ(counter.Opens, atSecondStop);
    EXPECT_TRUE(TCoreProbe(FPlayer).Flag("idle-active"));
    // Stopping by hand must not look like a playlist that failed from end to end.
    EXPECT_TRUE(std::none_of(FErrors.begin(), FErrors.end(), [](const std::string &e) {
        return e.find("None of") != std::string::npos;
    })) << "a stopped playlist was reported as failed";
}

TEST_F(MpvPlayerTest, APlaylistWhoseItemsAllFailEndsWithOneMessage)
{
    // Fewer than the run of failures that stops a playlist (TMediaLoader::MaxFailedRun).
    constexpr int Files = 12;
    // Should the limit be lowered to 12 or less, that rule would end the list first and the test
    // would no longer check what it says; this turns it into a compile error.
    static_assert(Files < TMediaLoader::MaxFailedRun);
    fs::create_directories(FTemp.File("broken"));
    // Alternates two kinds of broken file: text that is no video at even numbers, and empty files
    // at odd ones.
    for (int i = 0; i < Files; ++i)
        FTemp.Write("broken/" + std::to_string(i) + ".mp4", i % 2 ? "" : "not a video");
    TOpenCounter counter(FPlayer.Handle());
    FController.EnqueueDirectory(FTemp.File("broken"));
    const std::string message = "None of the 12 items of the playlist can be played";
    // Counts this one text, so other error messages in the list do not matter.
    EXPECT_TRUE(WaitUntil([&] {
        counter.Take();
        return std::count(FErrors.begin(), FErrors.end(), message) == 1;
    }));
    EXPECT_TRUE(WaitUntil([&] { return FPlayer.PlayState() == psNothing; }));
    counter.TakeAllSoFar();
    EXPECT_EQ(counter.Opens, Files) << "each item is tried once";
    // Gives a second message or a new round through the list the chance to appear before the
    // counts are checked once more.
    SettlePlayer();
    counter.TakeAllSoFar();
    EXPECT_EQ(counter.Opens, Files) << "the player went on after the end";
    EXPECT_EQ(std::count(FErrors.begin(), FErrors.end(), message), 1);

    // A playlist with one good item is no failure, whichever comes first.
    FErrors.clear();
    // Replaces one of the broken files, so the list now has eleven failures and one item that
    // plays. The player has to get past the failures before it.
    fs::copy_file(Clip("three/a3.mp4"), FTemp.File("broken/5.mp4"),
                  fs::copy_options::overwrite_existing);
    FController.EnqueueDirectory(FTemp.File("broken"));
    EXPECT_TRUE(WaitUntil([&] { return FPlayer.CurrentItem() == FTemp.File("broken/5.mp4"); }))
        << FPlayer.CurrentItem() << " loaded; " << FErrors.size() << " errors, the first "
        << (FErrors.empty() ? "" : FErrors[0]);
    FPlayer.Stop();
    EXPECT_TRUE(std::none_of(FErrors.begin(), FErrors.end(), [](const std::string &e) {
        return e.find("None of") != std::string::npos;
    }));
}

// Checks the list of tracks, the choice among them, and that unknown numbers are refused.
TEST_F(MpvPlayerTest, TracksAreListedAndChosen)
{
    const std::string clip = FTemp.File("tracks.mkv");
    const std::string srt = FTemp.File("sub.srt");
    {
        // The stream is closed at the end of this statement, so ffmpeg finds the whole subtitle
        // file.
        std::ofstream(srt) << "1\n00:00:00,000 --> 00:00:05,000\nSous-titre\n";
    }
    // Inputs are numbered from 0: the picture, two tones and the subtitle file. The -map options
    // put them into one file in that order, and the metadata options give languages to the sound
    // and subtitle tracks, but a title to the second tone alone.
    const std::string command =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=25:duration=5 "
        "-f lavfi -i sine=frequency=440:duration=5 -f lavfi -i sine=frequency=660:duration=5 -i '" +
        srt +
        "' -map 0:v -map 1:a -map 2:a -map 3:s -c:v libx264 -g 25 -preset ultrafast "
        "-pix_fmt yuv420p -c:a aac -c:s srt -metadata:s:a:0 language=eng "
        "-metadata:s:a:1 language=ger -metadata:s:a:1 title=Deutsch "
        "-metadata:s:s:0 language=fre '" +
        clip + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_TRUE(FPlayer.Tracks().empty());
    FPlayer.SetURL(clip);
    FPlayer.Play();

    // Makes each track one line of text. The first tone has no title, which leaves two spaces:
    // "audio 1 eng  *". Numbers run separately for sound and subtitles, so both have a track 1.
    const auto summary = [this] {
        std::vector<std::string> lines;
        for (const IPlayer::TTrack &t : FPlayer.Tracks())
            lines.push_back(std::string(t.IsSubtitle ? "sub " : "audio ") + std::to_string(t.Id) +
                            " " + t.Language + " " + t.Title + (t.Selected ? " *" : ""));
        return lines;
    };
    using Lines = std::vector<std::string>;
    // At first the first tone is chosen and no subtitle is shown.
    EXPECT_TRUE(WaitUntil([&] {
        return summary() == Lines{"audio 1 eng  *", "audio 2 ger Deutsch", "sub 1 fre "};
    })) << testing::PrintToString(summary());
    FPlayer.SelectTrack(false, 2);
    EXPECT_EQ(summary()[1], "audio 2 ger Deutsch *") << "a choice shows at once";
    FPlayer.SelectTrack(true, 1);
    EXPECT_TRUE(WaitUntil([&] {
        return summary() == Lines{"audio 1 eng ", "audio 2 ger Deutsch *", "sub 1 fre  *"};
    })) << testing::PrintToString(summary());
    // Number 0 is no track; it switches the subtitles off.
    FPlayer.SelectTrack(true, 0);
    EXPECT_TRUE(WaitUntil([&] { return summary().back() == "sub 1 fre "; }));
    // One more than the last track of each kind: there are two sound tracks and one subtitle
    // track.
    EXPECT_THROW(FPlayer.SelectTrack(false, 3), std::runtime_error);
    EXPECT_THROW(FPlayer.SelectTrack(true, 2), std::runtime_error);
    // The playlist and its position are what mpv reports, which may come after the tracks.
    EXPECT_TRUE(WaitUntil([&] {
        return FPlayer.PlaylistItems() == std::vector<std::string>{clip} &&
               FPlayer.PlaylistPos() == 0;
    })) << FPlayer.PlaylistItems().size()
        << " items, at " << FPlayer.PlaylistPos();
    EXPECT_TRUE(WaitUntil([&] { return std::abs(FPlayer.Duration() - 5) < 0.5; }));
}

// Three subtitle files lie beside the video. "Film.en.srt" belongs to it, since the video's name
// is followed by a dot; "Film 2.srt" merely begins the same way, and "Other.srt" has nothing in
// common.
TEST_F(MpvPlayerTest, SubtitleFilesBesideAVideoLoadWithIt)
{
    const std::string clip = FTemp.File("Film.mp4");
    MakeClip(clip, 3);
    std::ofstream(FTemp.File("Film.en.srt")) << "1\n00:00:00,000 --> 00:00:02,000\nHello\n";
    std::ofstream(FTemp.File("Film 2.srt")) << "1\n00:00:00,000 --> 00:00:02,000\nNot this\n";
    std::ofstream(FTemp.File("Other.srt")) << "1\n00:00:00,000 --> 00:00:02,000\nNor this\n";
    Load(FPlayer, clip);
    const auto subtitles = [this] {
        std::vector<std::string> titles;
        for (const IPlayer::TTrack &t : FPlayer.Tracks())
            if (t.IsSubtitle)
                titles.push_back(t.Title);
        return titles;
    };
    EXPECT_TRUE(WaitUntil([&] { return subtitles().size() == 1; }))
        << testing::PrintToString(subtitles());
    // The wait above ends as soon as one subtitle is there; this gives a wrong second one time to
    // show up.
    SettlePlayer();
    EXPECT_EQ(subtitles().size(), 1u)
        << "a file of another name, or one that only begins with this one's, does not come: "
        << testing::PrintToString(subtitles());
}

TEST_F(MpvPlayerTest, PlaylistJumpPlaysTheChosenItem)
{
    FSettings.ClearDirs();
    FController.EnqueueDirectory(Clip("three"));
    ASSERT_TRUE(WaitUntil([&] { return FPlayer.PlaylistItems().size() == 3; }));
    const std::vector<std::string> items = FPlayer.PlaylistItems();
    // Goes straight from the first item to the last, without opening the one between.
    FPlayer.SetPlaylistPos(2);
    EXPECT_TRUE(WaitUntil([&] { return FPlayer.CurrentItem() == items[2]; }));
    EXPECT_EQ(FPlayer.PlaylistPos(), 2);
    EXPECT_EQ(FPlayer.PlayState(), psPlaying);
    // With three items the positions are 0 to 2. A refused jump throws and leaves the current item
    // as it was.
    EXPECT_THROW(FPlayer.SetPlaylistPos(3), std::runtime_error);
    EXPECT_THROW(FPlayer.SetPlaylistPos(-1), std::runtime_error);
    EXPECT_EQ(FPlayer.CurrentItem(), items[2]);
}

// An edit is shown before mpv has carried it out, and mpv then reports its lists one after
// another. The test records what the player shows at every change, to catch an older list that
// appears for a moment.
TEST_F(MpvPlayerTest, PlaylistEditsShowAtOnceAndNoReportOfBeforeThemUndoesThem)
{
    FController.EnqueueDirectory(Clip("three"));
    ASSERT_TRUE(WaitUntil([&] { return FPlayer.PlaylistItems().size() == 3; }));
    // Lets the reports from loading finish first, so that the lists recorded below belong to the
    // edits.
    SettlePlayer();
    const std::vector<std::string> items = FPlayer.PlaylistItems();
    std::vector<std::vector<std::string>> shown;
    QObject::connect(&FPlayer, &TMpvPlayer::ObservedChanged,
                     [&] { shown.push_back(FPlayer.PlaylistItems()); });
    // Out and back in one turn: mpv may report the list between the two.
    FPlayer.MovePlaylistItem(2, 0);
    EXPECT_EQ(FPlayer.PlaylistItems(), (std::vector<std::string>{items[2], items[0], items[1]}));
    FPlayer.MovePlaylistItem(0, 2);
    EXPECT_EQ(FPlayer.PlaylistItems(), items);
    // Entries from here on were recorded after both edits and must show the final order.
    const std::size_t afterEdits = shown.size();
    SettlePlayer();
    EXPECT_EQ(TCoreProbe(FPlayer).Playlist(), items);
    for (std::size_t i = afterEdits; i < shown.size(); ++i)
        EXPECT_EQ(shown[i], items) << "shown after the edits: " << testing::PrintToString(shown[i]);
    EXPECT_EQ(FPlayer.PlaylistItems(), items);
    EXPECT_EQ(FPlayer.PlaylistPos(), 0);
    // For three items, 3 is past the last position for moving and removing, and 4 is past the end
    // for adding. Each is refused with an exception.
    EXPECT_THROW(FPlayer.MovePlaylistItem(0, 3), std::runtime_error);
    EXPECT_THROW(FPlayer.RemoveFromPlaylist(3), std::runtime_error);
    EXPECT_THROW(FPlayer.AddToPlaylist(Clip("long.mp4"), 4), std::runtime_error);
    // Asks mpv itself after a full round, so a request sent in spite of the exception would be
    // noticed.
    SettlePlayer();
    EXPECT_EQ(TCoreProbe(FPlayer).Playlist(), items) << "a refused edit changes nothing";
}

TEST_F(MpvPlayerTest, TransportWithNothingLoadedDoesNothing)
{
    // The command codes from Play to Back5s are consecutive numbers, so the loop reaches the codes
    // between them without a list.
    for (int32_t code = cmd::Play; code <= cmd::Back5s; ++code) {
        // Left out because Command passes no directory; the case of an empty directory follows
        // after the loop.
        if (code == cmd::EnqueueDir)
            continue;
        EXPECT_NO_THROW(Command(code)) << code;
        EXPECT_EQ(FPlayer.PlayState(), psNothing) << code;
        EXPECT_EQ(FPlayer.CurrentPosition(), 0) << code;
    }
    // An enqueued empty directory loads nothing either.
    fs::create_directories(FTemp.File("empty"));
    FController.EnqueueDirectory(FTemp.File("empty"));
    EXPECT_EQ(FPlayer.PlayState(), psNothing);
}

} // namespace

int main(int argc, char **argv)
{
    // Must exist before the tests run: the waits turn its event loop, and mpv's events reach the
    // player through it.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
