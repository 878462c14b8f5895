// The road of one HTTP request: its page is built on a pool thread, what it asks the player to do
// becomes the answer's main-thread routine, and the server answers once that has run.
//
// Wiring, on the main thread, declared in this order so that the server goes first:
//     TMainThreadInvoker invoker;
//     TRequestHandler handler(controller, invoker, settingsGetter);
//     THttpServer server(handler.Handler());
//     server.SetInvoker(&invoker);
//     server.SetPort(port); server.Start(); ... server.Stop();
#pragma once

#include "web/u_HttpServer.h"

#include <functional>

class TApiHandler;
class TMainThreadInvoker;
class TPlaybackController;
class TSettings;

class TRequestHandler
{
public:
    /// `controller` is touched only in the main-thread routines, except for its NowPlaying();
    /// `invoker` is the hand-over the server runs those routines through (THttpServer's
    /// SetInvoker). `settings` is read on pool threads without a lock, so the served directories
    /// and page settings must not change while the server runs.
    TRequestHandler(TPlaybackController &controller, TMainThreadInvoker &invoker,
                    std::function<const TSettings &()> settings);

    /// The server's handler, on a pool thread. GET and POST: status 200, "text/html" and the
    /// page, with the request's player routine (if any) as the response's MainThreadRoutine, so
    /// that the page goes out after the routine has run on the main thread; the routine's error
    /// is answered 500 with its message, a stop that comes first 503. HEAD: the same headers and
    /// nothing carried out.
    void svrMainCommandGet(const THttpRequest &request, THttpResponse &response);

    /// The remote's JSON interface, which answers /api/ (nullptr: those paths reach the pages).
    /// Set it before the server starts.
    void SetApi(TApiHandler *api) { FApi = api; }

    /// svrMainCommandGet bound to this handler, for THttpServer.
    [[nodiscard]] THttpHandler Handler();

private:
    TPlaybackController &FController;
    std::function<const TSettings &()> FSettings;
    TApiHandler *FApi = nullptr;
};
