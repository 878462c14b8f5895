// Watching the listing share's scans from a test: holding one folder's scan until released, and
// waiting for counts that announce no change.
#pragma once

#include "library/u_ListingShare.h"
#include "support/HangGuard.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

/// Holds the scan of one folder until released, and records every scan's start and end.
class TScanHold
{
public:
    TScanHold(TListingShare &share, std::string held) : FShare(share), FHeld(std::move(held))
    {
        FShare.SetScanObserver([this](const std::string &relPath, bool started) {
            std::unique_lock lock(FLock);
            FLog += (FLog.empty() ? "" : " ") + std::string(started ? "+" : "-") + relPath;
            FChanged.notify_all();
            if (started && relPath == FHeld)
                FChanged.wait_for(lock, HangGuard, [this] { return FReleased; });
        });
    }
    ~TScanHold()
    {
        Release();
        FShare.SetScanObserver(nullptr);
    }
    TScanHold(const TScanHold &) = delete;
    TScanHold &operator=(const TScanHold &) = delete;

    void Release()
    {
        const std::lock_guard lock(FLock);
        FReleased = true;
        FChanged.notify_all();
    }
    /// Waits (up to the hang guard) until the log holds `entry`; true when it does.
    bool WaitFor(const std::string &entry)
    {
        std::unique_lock lock(FLock);
        return FChanged.wait_for(lock, HangGuard, [&] {
            return (" " + FLog + " ").find(" " + entry + " ") != std::string::npos;
        });
    }
    std::string Log()
    {
        const std::lock_guard lock(FLock);
        return FLog;
    }

private:
    TListingShare &FShare;
    std::string FHeld;
    std::mutex FLock;
    std::condition_variable FChanged;
    std::string FLog;
    bool FReleased = false;
};

/// Polls `done` until it holds, up to the hang guard: for counts that announce no change.
template <class F> bool PollUntil(F done)
{
    const auto end = std::chrono::steady_clock::now() + HangGuard;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
