// The position between the player's whole-second reports, on a clock the test sets.
#include "playback/u_PositionClock.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{

using TTime = TPositionClock::TTime;

// Places a test time at that many seconds after the clock's epoch. The cast is explicit because a
// floating-point duration does not convert by itself to one counted in whole ticks.
TTime At(double seconds)
{
    return TTime(
        std::chrono::duration_cast<TTime::duration>(std::chrono::duration<double>(seconds)));
}

// One action and the check that follows it: Do runs at Time, then the position read at that same
// Time must be Expected.
struct TStep {
    double Time;
    std::function<void(TPositionClock &, TTime)> Do;
    double Expected;
};

// The steps share one clock, so each starts from the state the earlier ones left, and their times
// must not go backwards.
struct TCase {
    std::string Name;
    std::vector<TStep> Steps;
};

TEST(PositionClockTest, CarriesThePositionOnBetweenReports)
{
    const auto report = [](int64_t s) {
        return [s](TPositionClock &c, TTime t) { c.Reported(s, t); };
    };
    const auto speed = [](double v) {
        return [v](TPositionClock &c, TTime t) { c.SetSpeed(v, t); };
    };
    const auto move = [](double p) { return [p](TPositionClock &c, TTime t) { c.MovedTo(p, t); }; };
    // For a step that only lets time pass and reads the position.
    const auto none = [](TPositionClock &, TTime) {};
    // Expected is the last known position plus elapsed time times speed: 0.1 s at speed 5 takes 10
    // to 10.5. Without a new report the estimate stops just short of the next second, so 3 s from
    // 10 give 10.999, not 13.
    const std::vector<TCase> cases = {
        {"held while not running", {{0, report(7), 7}, {5, none, 7}}},
        {"runs at the speed from the last report",
         {{0, report(10), 10}, {0, speed(1), 10}, {0.25, none, 10.25}, {0.5, none, 10.5}}},
        {"runs five times as fast while scanning",
         {{0, report(10), 10}, {0, speed(5), 10}, {0.1, none, 10.5}}},
        {"never past the second not yet reported",
         {{0, report(10), 10}, {0, speed(1), 10}, {3, none, 10.999}}},
        {"the next second's report goes on from its start",
         {{0, report(10), 10}, {0, speed(1), 10}, {0.98, report(11), 11}, {1.48, none, 11.5}}},
        {"a report of the second it is in keeps the fraction",
         {{0, move(42.7), 42.7}, {0, speed(1), 42.7}, {0.1, report(42), 42.8}}},
        {"a pause holds the fraction reached",
         {{0, report(3), 3}, {0, speed(1), 3}, {0.4, speed(0), 3.4}, {9, none, 3.4}}},
        {"a move is taken as it is, below 0 as 0",
         {{0, report(50), 50}, {1, move(12.25), 12.25}, {2, move(-8), 0}}},
        {"a report elsewhere wins over the running estimate",
         {{0, report(20), 20}, {0, speed(1), 20}, {0.5, report(4), 4}, {0.75, none, 4.25}}},
        {"an unknown position leaves the one known",
         {{0, report(65), 65}, {0, speed(1), 65}, {0.5, report(-1), 65.5}, {0.5, speed(0), 65.5}}},
        {"an unknown position at first is 0", {{0, report(-1), 0}}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        // A new clock for each case, so no speed or position carries over.
        TPositionClock clock;
        for (const TStep &step : c.Steps) {
            step.Do(clock, At(step.Time));
            EXPECT_NEAR(clock.At(At(step.Time)), step.Expected, 1e-9) << "at " << step.Time;
        }
    }
}

TEST(PositionClockTest, NeverPastTheKnownLength)
{
    TPositionClock clock;
    clock.MovedTo(99.5, At(0));
    clock.SetSpeed(1, At(0));
    EXPECT_NEAR(clock.At(At(0.4), 100), 99.9, 1e-9);
    // 99.5 + 0.9 would be 100.4, so the length 99.7 is what limits it.
    EXPECT_NEAR(clock.At(At(0.9), 99.7), 99.7, 1e-9);
    // Read at the same instant as the line before, this also shows that a length bounds only its
    // own call: the estimate is back at the end of second 99.
    EXPECT_NEAR(clock.At(At(0.9), 0), 99.999, 1e-9) << "an unknown length sets no bound";
}

} // namespace
