// The meeting of a decided answer and a parked request; see u_AnswerSlot.h.
#include "web/u_AnswerSlot.h"

void TAnswerSlot::Decide(THttpResponse response) noexcept
{
    std::optional<THttpLater> later;
    {
        std::lock_guard lock(FLock);
        if (FDecided)
            return;
        FDecided = true;
        if (!FLater) {
            FResponse = std::move(response);
            return;
        }
        later.swap(FLater);
    }
    // Outside the lock: completing resumes the connection, which needs nothing of ours.
    later->Complete(std::move(response));
}

std::optional<THttpResponse> TAnswerSlot::TakeDecided()
{
    std::lock_guard lock(FLock);
    std::optional<THttpResponse> response;
    response.swap(FResponse);
    return response;
}

void TAnswerSlot::Park(THttpLater later)
{
    std::optional<THttpResponse> response;
    {
        std::lock_guard lock(FLock);
        if (!FDecided) {
            FLater = std::move(later);
            return;
        }
        response.swap(FResponse);
    }
    if (response)
        later.Complete(std::move(*response));
}
