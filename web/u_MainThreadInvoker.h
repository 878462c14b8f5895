// The hand-over from HTTP worker threads to the Qt main thread: a worker queues a routine for the
// main thread and is told when it has run, or waits for it. Queued routines can be cancelled, so
// that stopping the server never deadlocks with a request that waits for the main thread.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>

/// Thrown in a worker whose routine was cancelled before it started; the routine never runs.
class TInvokeCancelled : public std::runtime_error
{
public:
    TInvokeCancelled() : std::runtime_error("Service Unavailable: the server is stopping") {}
};

/// How a posted routine ended: run (with the exception it raised, if any) or cancelled unrun.
struct TInvokeResult {
    bool Cancelled = false;
    std::exception_ptr Error;
};

class TMainThreadInvoker : public QObject
{
public:
    /// Routines run on the thread that creates the invoker: create it on the main thread, after
    /// the application object.
    /// Throws std::system_error when the wake-up descriptor cannot be made.
    explicit TMainThreadInvoker(QObject *parent = nullptr);
    /// No routine may still be queued or waited for: stop the server that uses it first.
    ~TMainThreadInvoker() override;
    TMainThreadInvoker(const TMainThreadInvoker &) = delete;
    TMainThreadInvoker &operator=(const TMainThreadInvoker &) = delete;

    /// Any thread. Queues `routine` for the main thread's event loop and returns at once. `done`
    /// is called exactly once: on the main thread right after the routine returned, or, with
    /// Cancelled set, on the thread that calls Cancel. Routines run one after another in the order
    /// they were posted. Returns false, queuing nothing and never calling `done`, while cancelled.
    /// `done` must not throw.
    [[nodiscard]] bool Post(std::function<void()> routine, std::function<void(TInvokeResult)> done);

    /// Any thread. Post, then block until the routine has returned; an exception it raised is
    /// raised again here. Called on the main thread itself, the routine runs at once.
    /// Throws TInvokeCancelled, without running the routine, when Cancel comes first.
    void Invoke(std::function<void()> routine);

    /// Main thread. Runs queued routines as they come until `finished()` holds or `deadline`
    /// passes, and returns whether `finished()` held. Whoever makes `finished()` true must call
    /// Wake afterwards.
    [[nodiscard]] bool RunQueuedUntil(const std::function<bool()> &finished,
                                      std::chrono::steady_clock::time_point deadline);
    /// Any thread: makes RunQueuedUntil look at its condition again.
    void Wake();

    /// Any thread. Cancels every queued routine (their `done` runs here, before Cancel returns)
    /// and refuses new ones until Resume. A routine that is already running is not interrupted.
    void Cancel();
    /// Accepts routines again.
    void Resume();
    /// Routines queued and not yet started.
    [[nodiscard]] std::size_t Pending() const;

private:
    struct TJob {
        std::function<void()> Routine;
        std::function<void(TInvokeResult)> Done;
    };
    /// Runs every queued routine; called when the wake-up descriptor becomes readable.
    void RunQueued();
    /// Runs the first queued routine and its `done`, if any; returns false when the queue was
    /// empty. Called with `lock` held; holds it again on return.
    bool RunOne(std::unique_lock<std::mutex> &lock);

    // Workers wake the main thread through an eventfd rather than a posted Qt event: the
    // descriptor is a hand-over that thread checkers see, and no worker-made object crosses over.
    int FWakeFd = -1;
    std::unique_ptr<QSocketNotifier> FWakeNotifier; ///< destroyed before FWakeFd is closed
    mutable std::mutex FLock;
    std::condition_variable FMainWakeup; ///< RunQueuedUntil waits on it
    std::deque<TJob> FQueue;
    bool FDrainPosted = false; ///< the wake-up descriptor was written and not yet drained
    bool FCancelled = false;
    bool FWakeup = false;
};
