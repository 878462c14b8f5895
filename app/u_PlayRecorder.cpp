// What the player reports, turned into the play history's records; see u_PlayRecorder.h.
#include "app/u_PlayRecorder.h"

#include "history/u_PlayHistory.h"
#include "playback/u_MpvPlayer.h"

#include <QObject>
#include <cmath>

TPlayRecorder::TPlayRecorder(TSink sink, TIdentify identify)
    : FSink(std::move(sink)), FIdentify(std::move(identify))
{
}

bool TPlayRecorder::Plays(EPlayState state)
{
    return state == EPlayState::Playing || state == EPlayState::ScanForward ||
           state == EPlayState::ScanReverse;
}

void TPlayRecorder::Look(const TPlayerView &view)
{
    if (view.Path != FPath) {
        // The last position seen is the old item's: the new one's reports come after.
        if (FChanged || FEnded)
            Record();
        FPath = view.Path;
        FFile = FPath.empty() ? std::nullopt : FIdentify(FPath);
        FPosition = FDuration = FRecordedPosition = 0;
        FEnded = FChanged = false;
        FState = EPlayState::Nothing;
    }
    if (FPath.empty())
        return;
    const EPlayState was = FState;
    FState = view.State;
    if (view.Duration > 0 && view.Duration != FDuration) {
        FDuration = view.Duration;
        FChanged = true;
    }
    // A stop goes back to the start: where the viewer stopped is the position seen before.
    if (view.State == EPlayState::Stopped) {
        if (was != EPlayState::Stopped && FChanged)
            Record();
        return;
    }
    bool moved = false;
    if (view.PositionKnown && std::isfinite(view.Position) && view.Position != FPosition) {
        FPosition = view.Position;
        FChanged = moved = true;
    }
    if (view.State == EPlayState::Ended) {
        if (!FEnded) {
            FEnded = true;
            Record();
        }
        return;
    }
    // Played again after its end: a new play, whose position counts from here.
    if (FEnded && Plays(view.State))
        FEnded = false;
    // A seek while paused is where the viewer means to go on: kept at once, as a pause is.
    if (FChanged &&
        ((Plays(was) && !Plays(view.State)) || (moved && view.State == EPlayState::Paused) ||
         (Plays(view.State) && std::fabs(FPosition - FRecordedPosition) >= RecordEverySeconds)))
        Record();
}

void TPlayRecorder::Finish()
{
    if (!FPath.empty() && FChanged)
        Record();
}

void TPlayRecorder::Record()
{
    FRecordedPosition = FPosition;
    FChanged = false;
    if (FFile)
        FSink(TPlayRecord{*FFile, FPosition, FDuration, FEnded});
}

void RecordPlays(TMpvPlayer &player, TPlayRecorder &recorder, QObject &context)
{
    const auto look = [&player, &recorder] {
        TPlayerView view;
        view.Path = player.CurrentItem();
        view.PositionKnown = player.ItemLoaded();
        view.Position = view.PositionKnown ? player.CurrentPosition() : 0;
        view.Duration = player.Duration();
        view.State = player.PlayState();
        recorder.Look(view);
    };
    QObject::connect(&player, &TMpvPlayer::PositionChanged, &context, look);
    QObject::connect(&player, &TMpvPlayer::PauseChanged, &context, look);
    QObject::connect(&player, &TMpvPlayer::FileLoaded, &context, look);
    QObject::connect(&player, &TMpvPlayer::IdleChanged, &context, look);
    QObject::connect(&player, &TMpvPlayer::DurationChanged, &context, look);
    // The item, the end of it, and the playlist's next item come as changes of what mpv reports.
    QObject::connect(&player, &TMpvPlayer::ObservedChanged, &context, look);
}

TPlayRecorder::TSink RecordInto(TPlayHistory &history)
{
    return [&history](const TPlayRecord &record) { history.Record(record); };
}
