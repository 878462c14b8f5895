// The promise of an answer that a main-thread routine completes later, from any thread.
#pragma once

#include "web/u_HttpMessages.h"

#include <functional>
#include <memory>
#include <mutex>

/// The promise that THttpResponse::MainThreadLater gets. Copies share one answer; the first
/// Complete, from any thread, sends it and later ones do nothing. When the last copy goes without
/// a Complete, the client gets 500; when the server stops first, 503.
class THttpLater
{
public:
    /// The answer that the promise's copies and the server share.
    class TShared
    {
    public:
        /// `decided` is called once, under the answer's lock, when the answer is decided: it
        /// resumes the parked connection. It must not throw.
        explicit TShared(std::function<void()> decided) : FDecided(std::move(decided)) {}
        /// Decides the answer once (its MainThreadLater is dropped); false when it was decided.
        bool Decide(THttpResponse response);
        /// Decides 503, for a server that is stopping; false when the answer was decided.
        bool Cancel();
        /// Decides that the request goes through the handler once more; false when the answer
        /// was decided.
        bool DecideAgain();
        /// True when the decision was DecideAgain's.
        [[nodiscard]] bool Again() const;
        /// The answer decided; once, after it was decided.
        [[nodiscard]] THttpResponse Take();
        [[nodiscard]] bool Done() const;

    private:
        mutable std::mutex FLock;
        bool FDone = false;
        bool FAgain = false;
        THttpResponse FResponse;
        std::function<void()> FDecided;
    };

    explicit THttpLater(std::shared_ptr<TShared> shared);
    /// Sends `response` (its MainThreadLater is ignored). Never throws.
    void Complete(THttpResponse response) const;
    /// Instead of an answer: the request goes through the server's handler once more, on a pool
    /// thread, as if it had just arrived; for a request that could go on only once other work
    /// was done (its password checked). Never throws.
    void HandleAgain() const;
    /// True once the answer is decided: completed, abandoned or cancelled by a stop.
    [[nodiscard]] bool Done() const;

private:
    struct TOwner;
    std::shared_ptr<TOwner> FOwner;
};
