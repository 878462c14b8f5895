// The remote's live state; see u_StatusFeed.h.
#include "web/u_StatusFeed.h"

#include "web/u_MainThreadInvoker.h"

#include <QTimer>
#include <algorithm>

int TStatusSnapshot::WindowOffset(int current, int length)
{
    if (length <= Window || current < 0)
        return 0;
    return std::clamp(current - WindowBefore, 0, length - Window);
}

TStatusFeed::TStatusFeed(TCapture capture, TBuild build, std::chrono::milliseconds longest)
    : FCapture(std::move(capture)), FBuild(std::move(build)), FLongest(longest),
      FThread([this](const std::stop_token &stop) { Serve(stop); })
{
}

TStatusFeed::~TStatusFeed()
{
    FThread.request_stop();
    FThread.join();
    std::vector<TWaiter> waiting;
    {
        std::lock_guard lock(FLock);
        waiting.swap(FWaiting);
    }
    for (const TWaiter &w : waiting)
        w.Later.Complete(PlainAnswer(503, TInvokeCancelled().what()));
}

void TStatusFeed::Changed()
{
    ++FVersion;
    {
        std::lock_guard lock(FLock);
        FStale = true;
        FComing = true;
    }
    if (FCaptureQueued)
        return;
    FCaptureQueued = true;
    QTimer::singleShot(0, &FContext, [this] {
        FCaptureQueued = false;
        (void)Capture();
    });
}

uint64_t TStatusFeed::Capture(bool outdated)
{
    if (outdated)
        ++FVersion;
    {
        std::lock_guard lock(FLock);
        if (!FStale && !outdated)
            return FVersion;
    }
    auto snapshot = std::make_shared<TStatusSnapshot>(FCapture());
    snapshot->Version = FVersion;
    {
        std::lock_guard lock(FLock);
        FPending = std::move(snapshot);
        FStale = false;
        FComing = false;
    }
    FWake.notify_all();
    return FVersion;
}

TStatusFeed::TNext TStatusFeed::Look(uint64_t since, const TShape &shape, THttpResponse &response,
                                     uint64_t &after,
                                     const std::function<bool(const TStatusSnapshot &)> &holds)
{
    std::shared_ptr<const TBuilt> built;
    {
        std::lock_guard lock(FLock);
        if (FStale && !FComing)
            return TNext::Capture;
        if (FBuilt && holds && !holds(FBuilt->Snapshot))
            return TNext::Retake;
        const bool current = FBuilt && !FStale && !FPending && !FBuilding;
        if (!current || since == FBuilt->Snapshot.Version) {
            // A change not built yet: the next build answers, whatever version was known.
            after = FBuilt ? FBuilt->Snapshot.Version : 0;
            return TNext::Park;
        }
        built = FBuilt;
    }
    response = shape(*built);
    return TNext::Answered;
}

void TStatusFeed::Park(uint64_t after, const THttpLater &later, TShape shape)
{
    std::shared_ptr<const TBuilt> built;
    {
        std::lock_guard lock(FLock);
        if (FBuilt && FBuilt->Snapshot.Version > after) {
            built = FBuilt;
        } else {
            std::erase_if(FWaiting, [](const TWaiter &w) { return w.Later.Done(); });
            FWaiting.push_back(
                {after, later, std::move(shape), std::chrono::steady_clock::now() + FLongest});
            FRecheck = true;
        }
    }
    if (built) {
        later.Complete(shape(*built));
        return;
    }
    FWake.notify_all(); // its deadline may be the first
}

std::size_t TStatusFeed::Waiting() const
{
    std::lock_guard lock(FLock);
    return static_cast<std::size_t>(std::count_if(
        FWaiting.begin(), FWaiting.end(), [](const TWaiter &w) { return !w.Later.Done(); }));
}

uint64_t TStatusFeed::Builds() const
{
    std::lock_guard lock(FLock);
    return FBuilds;
}

void TStatusFeed::Cancel()
{
    std::vector<TWaiter> waiting;
    {
        std::lock_guard lock(FLock);
        FBuildStop.request_stop();
        waiting.swap(FWaiting);
    }
    for (const TWaiter &w : waiting)
        w.Later.Complete(PlainAnswer(503, TInvokeCancelled().what()));
}

std::vector<TStatusFeed::TWaiter>
TStatusFeed::TakeAnswered(std::chrono::steady_clock::time_point now)
{
    std::vector<TWaiter> answered;
    if (!FBuilt)
        return answered;
    std::erase_if(FWaiting, [&](TWaiter &w) {
        if (w.Later.Done())
            return true;
        if (FBuilt->Snapshot.Version <= w.After && w.Deadline > now)
            return false;
        answered.push_back(std::move(w));
        return true;
    });
    return answered;
}

void TStatusFeed::Serve(const std::stop_token &stop)
{
    // The program's end gives up the build in progress too.
    const std::stop_callback endBuild(stop, [this] {
        std::lock_guard lock(FLock);
        FBuildStop.request_stop();
    });
    std::unique_lock lock(FLock);
    while (!stop.stop_requested()) {
        if (FPending) {
            const std::shared_ptr<const TStatusSnapshot> snapshot = std::move(FPending);
            FPending.reset();
            FBuilding = true;
            FBuildStop = std::stop_source();
            const std::stop_token buildStop = FBuildStop.get_token();
            lock.unlock();
            std::optional<std::string> json;
            try {
                json = FBuild(*snapshot, buildStop);
            } catch (...) {
                json.reset(); // taken anew on the next request
            }
            lock.lock();
            FBuilding = false;
            if (json && !stop.stop_requested()) {
                FBuilt = std::make_shared<const TBuilt>(TBuilt{*snapshot, std::move(*json)});
                ++FBuilds;
            } else if (!FPending) {
                FStale = true;
                FComing = false;
            }
        } else {
            // Parked requests wait for a build, or until their deadline once there is a status.
            const auto pending = [this] { return FPending != nullptr || FRecheck; };
            FRecheck = false;
            const auto first = std::min_element(
                FWaiting.begin(), FWaiting.end(),
                [](const TWaiter &a, const TWaiter &b) { return a.Deadline < b.Deadline; });
            if (FBuilt && first != FWaiting.end()) {
                // A copy: the list may grow, and move, while the lock is given up.
                const auto deadline = first->Deadline;
                FWake.wait_until(lock, stop, deadline, pending);
            } else {
                FWake.wait(lock, stop, pending);
            }
            FRecheck = false;
            if (FPending || stop.stop_requested())
                continue;
        }
        std::vector<TWaiter> answered = TakeAnswered(std::chrono::steady_clock::now());
        const std::shared_ptr<const TBuilt> built = FBuilt;
        lock.unlock();
        // Outside the lock: an answer resumes its connection.
        for (const TWaiter &w : answered)
            w.Later.Complete(w.Shape(*built));
        lock.lock();
    }
}
