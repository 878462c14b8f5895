// The remote's live state; see u_StatusFeed.h.
#include "web/u_StatusFeed.h"

#include <QTimer>
#include <algorithm>

TStatusFeed::TStatusFeed(std::function<THttpResponse()> answer, std::chrono::milliseconds longest)
    : FAnswer(std::move(answer)), FLongest(longest)
{
}

void TStatusFeed::Changed()
{
    ++FVersion;
    if (FAnswerQueued || FWaiting.empty())
        return;
    FAnswerQueued = true;
    QTimer::singleShot(0, &FContext, [this] {
        FAnswerQueued = false;
        AnswerAll();
    });
}

void TStatusFeed::Wait(uint64_t since, THttpLater later)
{
    if (since != FVersion) {
        later.Complete(FAnswer());
        return;
    }
    FWaiting.erase(std::remove_if(FWaiting.begin(), FWaiting.end(),
                                  [](const THttpLater &l) { return l.Done(); }),
                   FWaiting.end());
    FWaiting.push_back(later);
    // Answered already by a change, the timer's Complete does nothing.
    QTimer::singleShot(FLongest, &FContext, [this, later] {
        if (later.Done())
            return;
        later.Complete(FAnswer());
        FWaiting.erase(std::remove_if(FWaiting.begin(), FWaiting.end(),
                                      [](const THttpLater &l) { return l.Done(); }),
                       FWaiting.end());
    });
}

void TStatusFeed::AnswerAll()
{
    std::vector<THttpLater> waiting;
    waiting.swap(FWaiting);
    if (waiting.empty())
        return;
    // One status for all: they all wait for the same change.
    const THttpResponse response = FAnswer();
    for (const THttpLater &later : waiting)
        later.Complete(response);
}
