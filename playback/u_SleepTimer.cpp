// The sleep timer; see u_SleepTimer.h.
#include "playback/u_SleepTimer.h"

#include "playback/u_Commands.h"
#include "playback/u_Playback.h"
#include "playback/u_Player.h"

#include <algorithm>
#include <cmath>

namespace
{

std::chrono::steady_clock::time_point Now()
{
    return std::chrono::steady_clock::now();
}

} // namespace

TSleepTimer::TSleepTimer(IPlayer &player, TPlaybackController &controller, double scale)
    : FPlayer(player), FController(controller), FScale(scale)
{
    // Four steps a second of the fade, however it is scaled.
    FTimer.setInterval(std::clamp(static_cast<int>(250 * scale), 5, 250));
    // The connection has no context object; it ends with FTimer, a member, so Tick cannot run on a
    // destroyed object.
    QObject::connect(&FTimer, &QTimer::timeout, [this] { Tick(); });
}

void TSleepTimer::After(int minutes)
{
    Start(EMode::Minutes, std::to_string(minutes));
    // Set after Start, whose Finish leaves the deadline alone. 15 minutes at scale 1 is 900 s, at
    // scale 0.01 it is 9 s.
    FDeadline = Now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(minutes * 60.0 * FScale));
    FPlayer.ShowText("Sleep in " + std::to_string(minutes) + " min");
}

void TSleepTimer::AtEnd(bool queue)
{
    Start(queue ? EMode::Queue : EMode::Item, queue ? "queue" : "item");
    FItem = FPlayer.PlaylistPos();
    FPlayer.ShowText(queue ? "Sleep at the end of the playlist" : "Sleep at the end of this item");
}

void TSleepTimer::Start(EMode mode, std::string word)
{
    // Puts back the volume of a fade under way; otherwise the new timer would take the lowered
    // volume as its full one.
    Finish(false);
    FOn = true;
    FMode = mode;
    FWord = std::move(word);
    FTimer.start();
}

void TSleepTimer::Cancel()
{
    // Read before Finish clears FOn, so that cancelling an idle timer shows nothing.
    const bool was = FOn;
    Finish(false);
    if (was)
        FPlayer.ShowText("Sleep timer off");
}

void TSleepTimer::Finish(bool stop)
{
    FTimer.stop();
    FOn = false;
    // The stop goes out before the volume is put back, so that the end of the fade is not followed
    // by a burst at full volume.
    if (stop)
        FController.Execute(TCommand{cmd::Stop, {}, {}});
    if (FVolume)
        FPlayer.SetVolume(*FVolume);
    FVolume.reset();
}

std::optional<double> TSleepTimer::Left()
{
    if (FMode == EMode::Minutes)
        return std::max(0.0, std::chrono::duration<double>(FDeadline - Now()).count());
    const int pos = FPlayer.PlaylistPos();
    const EPlayState state = FPlayer.PlayState();
    // Playback already stopped counts as the end reached, in both Item and Queue mode.
    if (state == EPlayState::Nothing || state == EPlayState::Stopped)
        return 0.0;
    if (FMode == EMode::Item && pos != FItem)
        return 0.0; // the next item has begun
    // With 5 items, positions 0 to 3 give no time yet; position 4 goes on to the item's own
    // length.
    if (FMode == EMode::Queue && pos + 1 < static_cast<int>(FPlayer.PlaylistItems().size()))
        return std::nullopt;
    if (state == EPlayState::Ended)
        return 0.0;
    const double length = FPlayer.Duration();
    if (length <= 0)
        return std::nullopt;
    return std::max(0.0, length - FPlayer.CurrentPosition());
}

std::optional<TSleepTimer::TState> TSleepTimer::State()
{
    if (!FOn)
        return std::nullopt;
    return TState{FMode, FWord, Left()};
}

void TSleepTimer::Tick()
{
    const std::optional<double> left = Left();
    if (!left)
        return;
    // The media's own seconds at the end of an item; the scaled ones of a count of minutes.
    const double fade = FMode == EMode::Minutes ? FadeSeconds * FScale : FadeSeconds;
    // The stop comes on a step after the fade has begun, so that the fade is always heard.
    if (*left <= 0 && FVolume) {
        Finish(true);
        FPlayer.ShowText("Sleep timer: stopped");
        return;
    }
    if (*left > fade)
        return;
    // Taken once per fade: every step scales this volume, not the one already lowered.
    if (!FVolume)
        FVolume = FPlayer.Volume();
    // From volume 80 with 2.5 of 10 s left this sets 20. At 0 left with no fade begun it sets 0,
    // and the next tick stops.
    FPlayer.SetVolume(static_cast<int>(std::lround(*FVolume * std::clamp(*left / fade, 0.0, 1.0))));
}
