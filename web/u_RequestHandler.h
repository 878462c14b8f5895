// The road of one HTTP request: its page is built on a pool thread, what it asks the player to do
// becomes the answer's main-thread routine, and the server answers once that has run.
//
// Wiring, on the main thread, declared in this order so that the server goes first:
//     TMainThreadInvoker invoker;
//     TRequestHandler handler(controller, settingsGetter);
//     THttpServer server(handler.Handler());
//     server.SetInvoker(&invoker);
//     handler.Prepare(); server.SetPort(port); server.Start(); ... server.Stop();
#pragma once

#include "web/u_CheckPool.h"
#include "web/u_HttpServer.h"

#include <functional>
#include <memory>

class TAccessControl;
class TApiHandler;
class TListingShare;
class TPlaybackController;
class TSettings;

class TRequestHandler
{
public:
    /// `controller` is touched only in the main-thread routines (which the server runs through
    /// its invoker), except for its NowPlaying(). `settings` is read on pool threads without a
    /// lock, so the served directories and page settings must not change while the server runs.
    TRequestHandler(TPlaybackController &controller, std::function<const TSettings &()> settings);

    ~TRequestHandler();

    /// Takes the settings' [Access] rules (password, allowed names) and this machine's names
    /// anew; until the first call only the machine's names are answered to. Call it on the main
    /// thread while the server is stopped, before each start. Throws std::runtime_error with a
    /// message for the owner when the rules are broken (TAccessControl); the old ones stay then.
    /// `checks`: the password check pool's limits, which tests lower.
    void Prepare(TCheckLimits checks = {});

    /// The server's handler, on a pool thread. Every request passes the access rules first
    /// (TAccessControl::Admit): one they refuse gets their answer and nothing is carried out.
    /// GET and POST: status 200, "text/html" and the
    /// page, with the request's player routine (if any) run first (THttpResponse::AnswerAfter), so
    /// that the page goes out after the routine has run on the main thread; the routine's error
    /// is answered 500 with its message, a stop that comes first 503. A file to play is only
    /// handed to the player on the main thread; its answer goes out once the file has opened, or
    /// as 500 with the player's message (the file named by served directory and relative path)
    /// when it cannot be played. HEAD: the same headers and nothing carried out.
    void svrMainCommandGet(const THttpRequest &request, THttpResponse &response);

    /// The remote's JSON interface, which answers /api/ (nullptr: those paths reach the pages).
    /// Set it before the server starts. Its listing share scans the folder pages too, so that a
    /// page and a listing of one folder share a scan and count as one client's scans.
    void SetApi(TApiHandler *api);
    /// Where the folder pages are scanned: the interface's share, or one of this handler's own.
    [[nodiscard]] TListingShare &Listings();

    /// The access rules that Prepare took last.
    [[nodiscard]] const TAccessControl &Access() const { return *FAccess; }

    /// svrMainCommandGet bound to this handler, for THttpServer.
    [[nodiscard]] THttpHandler Handler();

private:
    TPlaybackController &FController;
    std::function<const TSettings &()> FSettings;
    std::unique_ptr<TAccessControl> FAccess;
    TApiHandler *FApi = nullptr;
    /// Without an interface, the share of the pages. Last: its threads end before anything they
    /// use goes.
    std::unique_ptr<TListingShare> FOwnListings;
};
