// The road of one HTTP request: build its page on the worker thread, then have the main thread
// carry out what it asks the player to do, and answer only after that.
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

class TMainThreadInvoker;
class TPlaybackController;
class TSettings;

class TRequestHandler
{
public:
    /// `controller` is touched only on the main thread, through `invoker`, except for its
    /// NowPlaying(); `settings` is read on worker threads without a lock, so the served
    /// directories and page settings must not change while the server runs.
    TRequestHandler(TPlaybackController &controller, TMainThreadInvoker &invoker,
                    std::function<const TSettings &()> settings);

    /// The server's handler, on a connection's worker thread. GET and POST: status 200,
    /// "text/html" and the page, after the request's player routine has run on the main thread;
    /// the routine's error propagates (the server answers 500 with its message). HEAD: the same
    /// headers and nothing carried out. A hand-over cancelled by a stopping server gives 503.
    void svrMainCommandGet(const THttpRequest &request, THttpResponse &response);

    /// svrMainCommandGet bound to this handler, for THttpServer.
    [[nodiscard]] THttpHandler Handler();

private:
    TPlaybackController &FController;
    TMainThreadInvoker &FInvoker;
    std::function<const TSettings &()> FSettings;
};
