// The hand-over from worker threads to the main thread; see u_MainThreadInvoker.h.
#include "web/u_MainThreadInvoker.h"

#include <QThread>
#include <cerrno>
#include <cstdint>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

TMainThreadInvoker::TMainThreadInvoker(QObject *parent) : QObject(parent)
{
    FWakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (FWakeFd < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
    FWakeNotifier = std::make_unique<QSocketNotifier>(FWakeFd, QSocketNotifier::Read);
    connect(FWakeNotifier.get(), &QSocketNotifier::activated, this, [this] {
        std::uint64_t count = 0;
        // Resets the counter; several wake-ups before this read are served by one drain.
        while (::read(FWakeFd, &count, sizeof count) < 0 && errno == EINTR) {
        }
        RunQueued();
    });
}

TMainThreadInvoker::~TMainThreadInvoker()
{
    FWakeNotifier.reset();
    ::close(FWakeFd);
}

bool TMainThreadInvoker::Post(std::function<void()> routine,
                              std::function<void(TInvokeResult)> done)
{
    bool wake = false;
    {
        std::lock_guard lock(FLock);
        if (FCancelled)
            return false;
        FQueue.push_back({std::move(routine), std::move(done)});
        FWakeup = true;
        // One wake-up serves every routine queued before the main thread drains the queue.
        wake = !FDrainPosted;
        FDrainPosted = true;
    }
    // Outside the lock: the main thread, woken, would otherwise wait for it and sleep once more
    // (on one core it runs before the poster has let go).
    FMainWakeup.notify_one();
    if (wake) {
        const std::uint64_t one = 1;
        // Only an overflowing counter can refuse the write, and then a wake-up is pending anyway.
        while (::write(FWakeFd, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }
    return true;
}

void TMainThreadInvoker::Invoke(std::function<void()> routine)
{
    if (QThread::currentThread() == thread()) {
        routine();
        return;
    }
    // Shared with `done`, which may still be returning when this wait has ended.
    struct TWait {
        std::mutex Lock;
        std::condition_variable Done;
        bool Finished = false;
        TInvokeResult Result;
    };
    auto wait = std::make_shared<TWait>();
    const bool queued = Post(std::move(routine), [wait](TInvokeResult result) {
        std::lock_guard lock(wait->Lock);
        wait->Result = std::move(result);
        wait->Finished = true;
        wait->Done.notify_all();
    });
    if (!queued)
        throw TInvokeCancelled();
    std::unique_lock lock(wait->Lock);
    wait->Done.wait(lock, [&] { return wait->Finished; });
    // Taken out, so that the routine's exception ends on this thread, whichever lets go of
    // `wait` last.
    const TInvokeResult result = std::move(wait->Result);
    lock.unlock();
    if (result.Cancelled)
        throw TInvokeCancelled();
    if (result.Error)
        std::rethrow_exception(result.Error);
}

bool TMainThreadInvoker::RunOne(std::unique_lock<std::mutex> &lock)
{
    if (FQueue.empty())
        return false;
    TJob job = std::move(FQueue.front());
    FQueue.pop_front();
    lock.unlock();
    TInvokeResult result;
    try {
        job.Routine();
    } catch (...) {
        result.Error = std::current_exception();
    }
    // `done` answers the request; nothing else runs on the main thread in between. The result is
    // handed on whole: no copy of a routine's exception stays behind on this thread.
    job.Done(std::move(result));
    lock.lock();
    return true;
}

void TMainThreadInvoker::RunQueued()
{
    std::unique_lock lock(FLock);
    FDrainPosted = false;
    while (RunOne(lock)) {
    }
}

bool TMainThreadInvoker::RunQueuedUntil(const std::function<bool()> &finished,
                                        std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lock(FLock);
    for (;;) {
        while (RunOne(lock)) {
        }
        FWakeup = false;
        lock.unlock();
        if (finished())
            return true;
        lock.lock();
        // A routine queued or a Wake between the check and here has set FWakeup again.
        if (!FMainWakeup.wait_until(lock, deadline, [this] { return FWakeup; })) {
            lock.unlock();
            return finished();
        }
    }
}

void TMainThreadInvoker::Wake()
{
    {
        std::lock_guard lock(FLock);
        FWakeup = true;
    }
    FMainWakeup.notify_all();
}

void TMainThreadInvoker::Cancel()
{
    std::deque<TJob> cancelled;
    {
        std::lock_guard lock(FLock);
        FCancelled = true;
        cancelled.swap(FQueue);
    }
    for (auto &job : cancelled)
        job.Done(TInvokeResult{true, {}});
}

void TMainThreadInvoker::Resume()
{
    std::lock_guard lock(FLock);
    FCancelled = false;
}

std::size_t TMainThreadInvoker::Pending() const
{
    std::lock_guard lock(FLock);
    return FQueue.size();
}
