// The start-up gate of the HTTP server; see u_StartGate.h.
#include "app/u_StartGate.h"

#include "web/u_HttpLater.h"

#include <exception>
#include <utility>

THttpHandler TStartGate::Wrap(THttpHandler handler)
{
    return
        [this, handler = std::move(handler)](const THttpRequest &request, THttpResponse &response) {
            handler(request, response);
            if (!response.MainThreadLater)
                return;
            response.MainThreadLater = [this, routine = std::move(response.MainThreadLater)](
                                           THttpLater later) { Pass(routine, std::move(later)); };
        };
}

void TStartGate::Pass(std::function<void(THttpLater)> routine, THttpLater later)
{
    // Also while the routines held are run: what comes from a nested event loop meanwhile
    // queues behind them.
    if (!FOpen) {
        FWaiting.emplace_back([routine = std::move(routine), later = std::move(later)] {
            // Run from Open, not from the server's hand-over: its error answer is given here.
            try {
                routine(later);
            } catch (const std::exception &e) {
                later.Complete(PlainAnswer(500, e.what()));
            } catch (...) {
                later.Complete(PlainAnswer(500, "Internal Server Error"));
            }
        });
        return;
    }
    routine(std::move(later));
}

void TStartGate::Open()
{
    if (FOpen || FOpening)
        return;
    FOpening = true;
    while (!FWaiting.empty()) {
        const std::function<void()> job = std::move(FWaiting.front());
        FWaiting.pop_front();
        job();
    }
    FOpening = false;
    FOpen = true;
}
