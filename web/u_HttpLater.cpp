// The promise of a later answer; see u_HttpLater.h.
#include "web/u_HttpLater.h"

#include "web/u_MainThreadInvoker.h"

bool THttpLater::TShared::Decide(THttpResponse response)
{
    std::lock_guard lock(FLock);
    if (FDone)
        return false;
    FDone = true;
    FResponse = std::move(response);
    FResponse.MainThreadLater = nullptr;
    // Under the lock: a stop that finds the answer decided knows the connection is resumed.
    if (FDecided)
        FDecided();
    return true;
}

bool THttpLater::TShared::Cancel()
{
    return Decide(PlainAnswer(503, TInvokeCancelled().what()));
}

bool THttpLater::TShared::DecideAgain()
{
    std::lock_guard lock(FLock);
    if (FDone)
        return false;
    FDone = true;
    FAgain = true;
    if (FDecided)
        FDecided();
    return true;
}

bool THttpLater::TShared::Again() const
{
    std::lock_guard lock(FLock);
    return FAgain;
}

THttpResponse THttpLater::TShared::Take()
{
    std::lock_guard lock(FLock);
    return std::move(FResponse);
}

bool THttpLater::TShared::Done() const
{
    std::lock_guard lock(FLock);
    return FDone;
}

/// The last copy of a THttpLater going unanswered answers 500.
struct THttpLater::TOwner {
    std::shared_ptr<TShared> Shared;
    ~TOwner()
    {
        if (Shared)
            Shared->Decide(PlainAnswer(500, "Internal Server Error: the answer was dropped"));
    }
};

THttpLater::THttpLater(std::shared_ptr<TShared> shared) : FOwner(std::make_shared<TOwner>())
{
    FOwner->Shared = std::move(shared);
}

void THttpLater::Complete(THttpResponse response) const
{
    try {
        FOwner->Shared->Decide(std::move(response));
    } catch (...) {
        // Out of memory while storing the answer: the owner's end answers 500.
    }
}

void THttpLater::HandleAgain() const
{
    FOwner->Shared->DecideAgain();
}

bool THttpLater::Done() const
{
    return FOwner->Shared->Done();
}
