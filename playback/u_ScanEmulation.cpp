// Fast scans made of speed changes and timed steps back.
#include "playback/u_ScanEmulation.h"

#include <algorithm>
#include <exception>

namespace
{

// Exact backward seeks on a timer: mpv's own backward play is slow and memory-hungry.
constexpr int ReverseStepMs = 200;

} // namespace

TScanEmulation::TScanEmulation(IScanTarget &target) : FTarget(target)
{
    FReverseTimer.setInterval(ReverseStepMs);
    QObject::connect(&FReverseTimer, &QTimer::timeout, &FReverseTimer, [this] {
        // A timer slot must not let an exception into the event loop.
        try {
            Step();
        } catch (const std::exception &e) {
            FReverseTimer.stop();
            FTarget.ScanFailed(e.what());
        }
    });
}

void TScanEmulation::Forward()
{
    FReverseTimer.stop();
    FForward = true;
    FTarget.ScanSetSpeed(ScanSpeed, "fast forward");
    FTarget.ScanSetPaused(false, "fast forward");
}

void TScanEmulation::Reverse()
{
    FTarget.ScanSetPaused(true, "fast reverse");
    FReverseTimer.start();
}

void TScanEmulation::End()
{
    FReverseTimer.stop();
    if (FForward) {
        FForward = false;
        FTarget.ScanSetSpeed(FRate, "rate");
    }
}

void TScanEmulation::SetRate(double value)
{
    FRate = std::clamp(value, 0.01, 100.0);
    if (!FForward)
        FTarget.ScanSetSpeed(FRate, "rate");
}

void TScanEmulation::Step()
{
    FTarget.ScanAwaitReplies();
    if (!FTarget.ScanHasMedia()) {
        FReverseTimer.stop();
        return;
    }
    const double position = FTarget.ScanPosition();
    if (position <= 0) {
        // At the start the scan is over: play on from there.
        FReverseTimer.stop();
        FTarget.ScanSetPaused(false, "play");
        return;
    }
    FTarget.ScanStepBack(position - 1);
}
