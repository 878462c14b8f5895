// Turns what the player reports into the play history's records: where each file was left and
// whether it was played to its end.
#pragma once

#include "history/u_PlayRules.h"
#include "playback/u_Player.h"

#include <functional>
#include <optional>
#include <string>

class QObject;
class TMpvPlayer;
class TPlayHistory;

/// The player as the recorder sees it after one of its reports.
struct TPlayerView {
    /// The item loaded; empty when none.
    std::string Path;
    /// Where the item is, in seconds, and whether that is the item's own position (mpv has
    /// announced it loaded and not yet ended it; before and after, it reports no position).
    double Position = 0;
    bool PositionKnown = false;
    /// The item's length in seconds; 0 when unknown.
    double Duration = 0;
    EPlayState State = EPlayState::Nothing;
};

/// Main thread only; pure logic, so that its rules are tested without a player. Each file that
/// plays is recorded every RecordEverySeconds of its position while it plays, when it pauses,
/// moves while paused, stops or reaches its end, when another item or nothing takes its place,
/// and by Finish. A stop
/// keeps the position where the viewer stopped, not the start it goes back to.
class TPlayRecorder
{
public:
    using TSink = std::function<void(const TPlayRecord &record)>;
    using TIdentify = std::function<std::optional<TFileIdentity>(const std::string &path)>;

    static constexpr double RecordEverySeconds = 10;

    /// `identify` names a file by its size and time when it starts (a file it cannot name is
    /// not recorded); `sink` takes each record and must not wait for the disk.
    explicit TPlayRecorder(TSink sink, TIdentify identify = IdentityOfFile);

    /// After every report of the player.
    void Look(const TPlayerView &view);
    /// At exit: the current file as it was last seen, unless that is recorded already.
    void Finish();

private:
    void Record();
    [[nodiscard]] static bool Plays(EPlayState state);

    TSink FSink;
    TIdentify FIdentify;
    std::string FPath;
    std::optional<TFileIdentity> FFile;
    double FPosition = 0;
    double FDuration = 0;
    double FRecordedPosition = 0;
    bool FEnded = false;
    /// Something seen since the last record.
    bool FChanged = false;
    EPlayState FState = EPlayState::Nothing;
};

/// Hands every report of `player` to `recorder`, as long as `context` lives.
void RecordPlays(TMpvPlayer &player, TPlayRecorder &recorder, QObject &context);
/// A recorder whose records go to `history`'s queue.
[[nodiscard]] TPlayRecorder::TSink RecordInto(TPlayHistory &history);
