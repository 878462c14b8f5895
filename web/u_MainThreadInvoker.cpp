// The hand-over from worker threads to the main thread; see u_MainThreadInvoker.h.
#include "web/u_MainThreadInvoker.h"

#include <QThread>
#include <cerrno>
#include <cstdint>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>

struct TMainThreadInvoker::TJob {
    enum class TState { Queued, Running, Done, Cancelled };

    std::function<void()> Routine;
    TState State = TState::Queued;
    std::exception_ptr Error;
};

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

void TMainThreadInvoker::Invoke(std::function<void()> routine)
{
    if (QThread::currentThread() == thread()) {
        routine();
        return;
    }
    auto job = std::make_shared<TJob>();
    job->Routine = std::move(routine);

    std::unique_lock lock(FLock);
    if (FCancelled)
        throw TInvokeCancelled();
    FQueue.push_back(job);
    FWakeup = true;
    FMainWakeup.notify_one();
    // One wake-up serves every routine queued before the main thread drains the queue.
    if (!FDrainPosted) {
        FDrainPosted = true;
        const std::uint64_t one = 1;
        // Only an overflowing counter can refuse the write, and then a wake-up is pending anyway.
        while (::write(FWakeFd, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }
    FJobDone.wait(lock, [&] {
        return job->State == TJob::TState::Done || job->State == TJob::TState::Cancelled;
    });
    if (job->State == TJob::TState::Cancelled)
        throw TInvokeCancelled();
    if (job->Error)
        std::rethrow_exception(job->Error);
}

bool TMainThreadInvoker::RunOne(std::unique_lock<std::mutex> &lock)
{
    if (FQueue.empty())
        return false;
    std::shared_ptr<TJob> job = std::move(FQueue.front());
    FQueue.pop_front();
    job->State = TJob::TState::Running;
    lock.unlock();
    std::exception_ptr error;
    try {
        job->Routine();
    } catch (...) {
        error = std::current_exception();
    }
    lock.lock();
    job->Error = error;
    job->State = TJob::TState::Done;
    FJobDone.notify_all();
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
    std::lock_guard lock(FLock);
    FCancelled = true;
    for (auto &job : FQueue)
        job->State = TJob::TState::Cancelled;
    FQueue.clear();
    FJobDone.notify_all();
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
