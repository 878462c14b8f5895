// The playing position between the player's once-a-second reports: carried on by the clock at
// the playing speed, so that it can be read at any moment without asking the player.
#pragma once

#include <chrono>
#include <cstdint>

class TPositionClock
{
public:
    using TTime = std::chrono::steady_clock::time_point;

    /// The player says the position is in whole second `second`. A position already within that
    /// second is kept (it knows the fraction); any other starts again at the second's beginning.
    /// A negative second (no position known) changes nothing.
    void Reported(int64_t second, TTime now);
    /// The position was moved to `seconds` (a seek, a new item); negative is taken as 0.
    void MovedTo(double seconds, TTime now);
    /// The position now runs at `speed` times real time; 0 holds it (paused, stopped, loading).
    void SetSpeed(double speed, TTime now);
    /// The position at `now`: never past the end of the last reported second, since the player
    /// may be late (a slow frame, a busy core), and never past `length` when that is known (> 0).
    [[nodiscard]] double At(TTime now, double length = 0) const;

private:
    [[nodiscard]] double Running(TTime now) const;

    double FBase = 0;
    TTime FSince{};
    double FSpeed = 0;
    int64_t FSecond = 0;
};
