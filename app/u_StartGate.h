// The start-up gate of the HTTP server: the server answers from the moment the settings are
// read, and what needs the player waits until the player is ready.
#pragma once

#include "web/u_HttpMessages.h"

#include <cstddef>
#include <deque>
#include <functional>

/// Holds the main-thread part of every answer (THttpResponse::MainThreadLater: the commands, the
/// status, whatever reaches the player) until Open, and runs what waited in arrival order then;
/// answers made on the pool thread alone (the frameset pages, the listings) pass at once. A
/// server that stops meanwhile answers what waits with 503, as it does for every parked answer.
/// Wrap's handler may run on any thread; everything else, and the routines it holds, on the
/// main thread only. It must outlive the server that uses the wrapped handler.
class TStartGate
{
public:
    /// `handler` behind the gate.
    [[nodiscard]] THttpHandler Wrap(THttpHandler handler);
    /// Runs what waits, in order, and lets every later routine through at once. Called again,
    /// or from a routine it runs, it does nothing more.
    void Open();
    [[nodiscard]] bool IsOpen() const { return FOpen; }
    /// Routines held now.
    [[nodiscard]] std::size_t Waiting() const { return FWaiting.size(); }

private:
    void Pass(std::function<void(THttpLater)> routine, THttpLater later);

    bool FOpen = false;
    bool FOpening = false;
    std::deque<std::function<void()>> FWaiting;
};
