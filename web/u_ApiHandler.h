// The remote's JSON interface under /api/: the status, the served directories and their listings,
// and the commands. It uses the listing, the confinement, the command routine and the hand-over
// to the main thread that the frameset pages use.
#pragma once

#include "web/u_HttpServer.h"
#include "web/u_StatusFeed.h"

#include <concepts>
#include <functional>
#include <string>
#include <string_view>

class IPlayer;
class TPlaybackController;
class TSettings;

/// The host window's full screen as the remote reaches it; main thread only.
class IFullScreen
{
public:
    virtual ~IFullScreen() = default;
    [[nodiscard]] virtual bool FullScreen() const = 0;
    virtual void SetFullScreen(bool on) = 0;
};

class TApiHandler
{
public:
    /// Make it on the main thread. `controller` and `player` are touched only there; `settings`
    /// is read on pool threads as TRequestHandler reads it. `screen` may be nullptr (no full
    /// screen: the status says false and the full-screen command answers 409).
    TApiHandler(TPlaybackController &controller, IPlayer &player,
                std::function<const TSettings &()> settings, IFullScreen *screen);

    /// True for "/api" and everything below it: Serve answers those.
    [[nodiscard]] static bool Handles(std::string_view path);
    /// Answers a request below /api/, on a pool thread; what touches the player goes into the
    /// response's MainThreadLater. Every answer is JSON; an error is {"error": "..."} with a
    /// 4xx status and nothing carried out (a player failure: 500 with the player's message).
    void Serve(const THttpRequest &request, THttpResponse &response);

    /// The live state: main.cpp tells it of the player's changes.
    [[nodiscard]] TStatusFeed &Feed() { return FFeed; }
    /// The status as GET /api/status answers it; main thread only.
    [[nodiscard]] std::string StatusJson();

private:
    /// A POST's action on the main thread; it throws TApiError for a refusal. Most are done when
    /// they return (Now); playing a file is done when the file has opened or failed (Waiting:
    /// it calls its argument once with the player's message, empty when it opened).
    struct TAction {
        using TDone = std::function<void(const std::string &error)>;
        TAction() = default;
        template <class F>
        requires std::invocable<F &> TAction(F now) : Now(std::move(now)) {}
        static TAction Waiting(std::function<void(TDone)> waiting)
        {
            TAction action;
            action.Later = std::move(waiting);
            return action;
        }
        explicit operator bool() const { return Now || Later; }

        std::function<void()> Now;
        std::function<void(TDone)> Later;
    };
    void ServeGet(const std::string &route, const THttpRequest &request, THttpResponse &response);
    [[nodiscard]] TAction ActionFor(const std::string &route);
    [[nodiscard]] THttpResponse StatusResponse();

    TPlaybackController &FController;
    IPlayer &FPlayer;
    std::function<const TSettings &()> FSettings;
    IFullScreen *FScreen;
    TStatusFeed FFeed;
};
