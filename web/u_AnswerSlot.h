// An answer that another thread decides, before or after its request is parked.
#pragma once

#include "web/u_HttpLater.h"

#include <mutex>
#include <optional>

/// Meets an answer decided on any thread with the promise of a parked request: whichever of
/// Decide and Park comes second completes the promise, so a request whose answer came at once
/// need not be parked and one whose answer comes later holds no thread. Thread-safe.
class TAnswerSlot
{
public:
    /// The first call decides the answer; later ones do nothing. Never throws.
    void Decide(THttpResponse response) noexcept;
    /// The answer when it has been decided and not yet parked or taken; the request can then
    /// answer at once, and Park will not be called.
    [[nodiscard]] std::optional<THttpResponse> TakeDecided();
    /// Completes `later` with the answer now if it is decided, else when Decide is called.
    void Park(THttpLater later);

private:
    std::mutex FLock;
    bool FDecided = false;
    std::optional<THttpResponse> FResponse;
    std::optional<THttpLater> FLater;
};
