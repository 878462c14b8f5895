// Fast forward and fast backward scans over a player that only plays: forward at five times the
// speed, backward as one-second steps back five times a second.
#pragma once

#include "playback/u_Player.h"

#include <QTimer>
#include <string>

/// What a scan moves: the player.
class IScanTarget
{
public:
    virtual ~IScanTarget() = default;
    /// Called before each step back, as any operation begins.
    virtual void ScanAwaitReplies() = 0;
    /// Something is loaded to scan through.
    [[nodiscard]] virtual bool ScanHasMedia() = 0;
    [[nodiscard]] virtual double ScanPosition() = 0;
    /// Steps one second back, to `to`.
    virtual void ScanStepBack(double to) = 0;
    /// `what` names the operation when mpv refuses it.
    virtual void ScanSetSpeed(double speed, const char *what) = 0;
    virtual void ScanSetPaused(bool paused, const char *what) = 0;
    /// A step failed (`text`); the scan has ended.
    virtual void ScanFailed(const std::string &text) = 0;
};

/// Main thread only.
class TScanEmulation
{
public:
    static constexpr double ScanSpeed = IPlayer::ScanFactor;

    explicit TScanEmulation(IScanTarget &target);

    /// Plays at ScanSpeed until End.
    void Forward();
    /// Pauses and steps back until End or the start of the item, where it plays on.
    void Reverse();
    /// Ends either scan; the speed goes back to the rate.
    void End();
    /// The speed of normal play (0.01 to 100); set at once unless a forward scan runs.
    void SetRate(double value);

    /// The speed of normal play, as SetRate left it.
    [[nodiscard]] double Rate() const { return FRate; }
    [[nodiscard]] bool Forwarding() const { return FForward; }
    [[nodiscard]] bool Reversing() const { return FReverseTimer.isActive(); }
    /// The speed playback runs at while it runs.
    [[nodiscard]] double Speed() const { return FForward ? ScanSpeed : FRate; }

private:
    void Step();

    IScanTarget &FTarget;
    QTimer FReverseTimer;
    bool FForward = false;
    double FRate = 1.0;
};
