// The sleep timer: stops playback after some minutes, at the end of the item playing or at the
// end of the playlist, the volume fading out over the last seconds and put back after the stop.
#pragma once

#include <QTimer>
#include <chrono>
#include <optional>
#include <string>

class IPlayer;
class TPlaybackController;

/// Main thread only; nothing of it is kept across a restart.
class TSleepTimer
{
public:
    enum class EMode { Minutes, Item, Queue };
    /// What the timer waits for: its mode, and "15" for 15 minutes.
    struct TState {
        EMode Mode = EMode::Minutes;
        std::string Word;
        /// Seconds left; none when the end is not known yet (the playlist before its last item).
        std::optional<double> Left;
    };
    /// The seconds over which the volume fades before the stop.
    static constexpr double FadeSeconds = 10;

    /// `scale` multiplies the minutes and the fade (tests lower it).
    TSleepTimer(IPlayer &player, TPlaybackController &controller, double scale = 1);

    /// Stops after `minutes` (above 0) from now, with the text on the picture.
    void After(int minutes);
    /// Stops at the end of the item playing (`queue` false) or of the playlist's last item.
    void AtEnd(bool queue);
    /// Cancels it; a fade under way is undone.
    void Cancel();
    /// What it waits for; none when it is off.
    [[nodiscard]] std::optional<TState> State();

private:
    void Start(EMode mode, std::string word);
    void Tick();
    /// Seconds to the stop; none when not known yet.
    [[nodiscard]] std::optional<double> Left();
    void Finish(bool stop);

    IPlayer &FPlayer;
    TPlaybackController &FController;
    double FScale;
    QTimer FTimer;
    bool FOn = false;
    EMode FMode = EMode::Minutes;
    std::string FWord;
    std::chrono::steady_clock::time_point FDeadline;
    int FItem = -1; ///< Item mode: the playlist item it waits for the end of
    /// The volume before the fade began; none while it has not.
    std::optional<int> FVolume;
};
