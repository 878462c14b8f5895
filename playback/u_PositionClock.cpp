// The playing position between the player's reports.
#include "playback/u_PositionClock.h"

#include <algorithm>
#include <cmath>

namespace
{
/// Just below the next whole second: the estimate never claims a second the player has not.
constexpr double SecondEnd = 0.999;
} // namespace

double TPositionClock::Running(TTime now) const
{
    const double elapsed = std::chrono::duration<double>(now - FSince).count();
    const double value = FBase + FSpeed * std::max(0.0, elapsed);
    return std::min(value, static_cast<double>(FSecond) + SecondEnd);
}

void TPositionClock::Reported(int64_t second, TTime now)
{
    // mpv says "no position" while an item is taken down, and may say it before the item's end:
    // the position the viewer left stands until the next item moves it to its start.
    if (second < 0)
        return;
    if (static_cast<int64_t>(std::floor(Running(now))) != second) {
        FBase = static_cast<double>(second);
        FSince = now;
    } else {
        FBase = Running(now);
        FSince = now;
    }
    FSecond = second;
}

void TPositionClock::MovedTo(double seconds, TTime now)
{
    FBase = std::max(0.0, seconds);
    FSince = now;
    FSecond = static_cast<int64_t>(std::floor(FBase));
}

void TPositionClock::SetSpeed(double speed, TTime now)
{
    if (speed == FSpeed)
        return;
    FBase = Running(now);
    FSince = now;
    FSpeed = std::max(0.0, speed);
}

double TPositionClock::At(TTime now, double length) const
{
    const double value = Running(now);
    return length > 0 ? std::min(value, length) : value;
}
