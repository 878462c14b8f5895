// The remote's live state: a version number that every change of the player's state moves on,
// and the status requests parked until it does. Main thread only.
#pragma once

#include "web/u_HttpServer.h"

#include <QObject>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

class TStatusFeed
{
public:
    /// `answer` builds the status answer; it is called on the main thread when a parked request
    /// is to be answered. A request is answered unchanged after `longest` at the latest, so
    /// that proxies and browsers do not give up on it.
    explicit TStatusFeed(std::function<THttpResponse()> answer,
                         std::chrono::milliseconds longest = std::chrono::seconds(25));
    TStatusFeed(const TStatusFeed &) = delete;
    TStatusFeed &operator=(const TStatusFeed &) = delete;

    /// Starts at 1; a client that knows no version asks with 0 and is answered at once.
    [[nodiscard]] uint64_t Version() const { return FVersion; }
    /// Something shown in the status has changed: the version moves on at once, and the parked
    /// requests are answered from the event loop, so that a burst of changes answers them once.
    void Changed();
    /// Answers `later` at once when `since` is not the current version, else parks it until
    /// the next change or `longest`.
    void Wait(uint64_t since, THttpLater later);
    /// Requests parked now (answered or abandoned ones are dropped on the next change).
    [[nodiscard]] std::size_t Waiting() const { return FWaiting.size(); }

private:
    void AnswerAll();

    std::function<THttpResponse()> FAnswer;
    std::chrono::milliseconds FLongest;
    uint64_t FVersion = 1;
    bool FAnswerQueued = false;
    std::vector<THttpLater> FWaiting;
    /// Owns the queued calls and timers: they end with the feed.
    QObject FContext;
};
