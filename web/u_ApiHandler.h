// The remote's JSON interface under /api/: the status, the served directories and their listings,
// and the commands, dispatched from a table of routes. It uses the listing, the served-directory
// rule, the command words and the hand-over to the player routines that the frameset pages use.
#pragma once

#include "base/u_PlayerSeen.h"
#include "library/u_ListingShare.h"
#include "web/u_HttpServer.h"
#include "web/u_StatusFeed.h"

#include <concepts>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

class IPlayer;
class IThumbnails;
class TJsonWriter;
class TLibraryIndex;
class TPlaybackController;
class TPlayHistory;
class TPlayerRequest;
class TSettings;
class TSleepTimer;

/// The host window's full screen as the remote reaches it; main thread only.
class IFullScreen
{
public:
    virtual ~IFullScreen() = default;
    [[nodiscard]] virtual bool FullScreen() const = 0;
    virtual void SetFullScreen(bool on) = 0;
};

/// This player's name on the network and the other players seen there; main thread only.
class IPlayersSeen
{
public:
    virtual ~IPlayersSeen() = default;
    /// The name this player is announced under (or would be, were it announced).
    [[nodiscard]] virtual std::string OwnName() const = 0;
    /// The other players seen now, ordered by name.
    [[nodiscard]] virtual std::vector<TPlayerSeen> Players() const = 0;
    /// Moves on with every change of Players(), so that a remote knows when to ask again.
    [[nodiscard]] virtual uint64_t PlayersVersion() const = 0;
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

    /// Where the status's name and GET /api/players come from; nullptr (the default): no name,
    /// no other players. Set it before the server starts; it is read on the main thread only.
    void SetPlayersSeen(const IPlayersSeen *seen) { FSeen = seen; }
    /// Where the listings' progress, the recent files and the marks come from; until it is set
    /// (or with nullptr) there is none. Set it before the server starts; it must outlive it.
    void SetHistory(TPlayHistory *history) { FHistory = history; }
    /// Where GET /api/thumb/ gets thumbnails; nullptr (the default) answers 404. Set before the
    /// server starts; `thumbnails` is called on pool threads and must outlive the server's run.
    void SetThumbnails(IThumbnails *thumbnails) { FThumbnails = thumbnails; }
    /// Where GET /api/search looks and the status's "index" comes from; nullptr (the default):
    /// search answers 503. Set before the server starts; it must outlive the server's run.
    void SetSearch(const TLibraryIndex *search) { FSearch = search; }

    /// Where the listings are scanned; tests watch it.
    [[nodiscard]] TListingShare &Listings() { return FListings; }
    /// The sleep timer that POST /api/sleep/ sets and the status shows; nullptr (the default):
    /// none, and the route answers 409. Set it before the server starts; main thread only.
    void SetSleepTimer(TSleepTimer *timer) { FSleep = timer; }

    /// The live state: main.cpp tells it of the player's changes.
    [[nodiscard]] TStatusFeed &Feed() { return FFeed; }
    /// The status as GET /api/status answers it, taken and built now; main thread only.
    [[nodiscard]] std::string StatusJson();
    /// The status of `snapshot`, on any thread; nothing once `stop` is requested.
    [[nodiscard]] static std::optional<std::string> BuildStatus(const TStatusSnapshot &snapshot,
                                                                const std::stop_token &stop);
    /// Items that one GET /api/queue gives at most.
    static constexpr int64_t MaxQueuePage = 500;
    /// The other players as GET /api/players answers it; main thread only.
    [[nodiscard]] std::string PlayersJson() const;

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
    struct TApiRoute;
    /// The interface's routes, one row each; see the .cpp.
    static const TApiRoute Routes[];
    /// The row that answers `route` (the path below /api/), and the argument after its path.
    /// Throws TApiError 404 for a route no row has.
    [[nodiscard]] static const TApiRoute *FindRoute(std::string_view route, std::string_view &arg);

    // The GET routes; each answers into `response` or throws TApiError.
    void GetStatus(std::string_view arg, const THttpRequest &request, THttpResponse &response);
    void GetQueue(std::string_view arg, const THttpRequest &request, THttpResponse &response);
    void GetDirs(std::string_view arg, const THttpRequest &request, THttpResponse &response);
    void GetDir(std::string_view arg, const THttpRequest &request, THttpResponse &response);
    void GetPlayers(std::string_view arg, const THttpRequest &request, THttpResponse &response);
    void GetRecent(std::string_view arg, const THttpRequest &request, THttpResponse &response);
    void GetThumb(std::string_view arg, const THttpRequest &request, THttpResponse &response);
    void GetSearch(std::string_view arg, const THttpRequest &request, THttpResponse &response);
    /// The index's progress as the status and the search answer show it: {"done", "files"}.
    void IndexJson(TJsonWriter &json) const;
    // The POST routes: each checks its argument on the pool thread (throwing TApiError) and
    // gives the action for the main thread.
    [[nodiscard]] TAction PostCommand(std::string_view word);
    [[nodiscard]] TAction PostPlay(std::string_view text, const THttpRequest &request);
    [[nodiscard]] TAction PostMark(std::string_view text, const THttpRequest &request);
    [[nodiscard]] TAction PostHistory(std::string_view what);
    [[nodiscard]] TAction PostEnqueue(std::string_view text);
    [[nodiscard]] TAction PostFullScreen(std::string_view how);
    [[nodiscard]] TAction PostSeek(std::string_view text);
    [[nodiscard]] TAction PostVolume(std::string_view text);
    [[nodiscard]] TAction PostAudio(std::string_view text);
    [[nodiscard]] TAction PostSubtitle(std::string_view text);
    [[nodiscard]] TAction PostPlaylist(std::string_view text);
    [[nodiscard]] TAction TrackAction(bool subtitle, std::string_view text);
    /// Has the stop of the server run that `stop` belongs to cancel the feed.
    void WatchStop(const std::stop_token &stop);
    // The queue and the controls beyond the command table (u_ApiQueue.cpp).
    [[nodiscard]] TAction PostQueueAdd(std::string_view text, const THttpRequest &request);
    [[nodiscard]] TAction PostQueueRemove(std::string_view text);
    [[nodiscard]] TAction PostQueueMove(std::string_view text);
    [[nodiscard]] TAction PostQueueClear(std::string_view text);
    [[nodiscard]] TAction PostQueueShuffle(std::string_view text);
    [[nodiscard]] TAction PostQueueRepeat(std::string_view how);
    [[nodiscard]] TAction PostSpeed(std::string_view text);
    [[nodiscard]] TAction PostAudioDelay(std::string_view text);
    [[nodiscard]] TAction PostSubDelay(std::string_view text);
    [[nodiscard]] TAction PostChapter(std::string_view text);
    [[nodiscard]] TAction PostSleep(std::string_view how);
    [[nodiscard]] TAction PostSubtitleFile(std::string_view text);
    /// POST /api/open, a link to play (u_ApiOpen.cpp).
    [[nodiscard]] TAction PostOpen(std::string_view arg, const THttpRequest &request);
    /// The status's fields of those controls: repeat, speed, the delays, the chapters, the
    /// sleep timer and the scan.
    [[nodiscard]] TJsonMembers ControlsJson();
    /// The sleep timer as one value: null when it is off.
    void SleepJson(TJsonWriter &json);
    /// The action that hands `request` to the player routines.
    [[nodiscard]] TAction Carry(TPlayerRequest request);

    /// What the main thread copies for the status; main thread only.
    [[nodiscard]] TStatusSnapshot CaptureStatus();
    [[nodiscard]] static THttpResponse StatusAnswer(const TStatusFeed::TBuilt &built);
    /// Answers from the status built last, parks the request until the next build, or has the
    /// main thread take the snapshot first; for a request that knows version `since`.
    void FromFeed(uint64_t since, TStatusFeed::TShape shape, THttpResponse &response);
    /// Answers `later` with the status of the change just made; main thread only.
    void AnswerNewStatus(const THttpLater &later);

    TPlaybackController &FController;
    IPlayer &FPlayer;
    std::function<const TSettings &()> FSettings;
    IFullScreen *FScreen;
    const IPlayersSeen *FSeen = nullptr;
    TPlayHistory *FHistory = nullptr;
    IThumbnails *FThumbnails = nullptr;
    const TLibraryIndex *FSearch = nullptr;
    TSleepTimer *FSleep = nullptr;
    TStatusFeed FFeed;
    /// The server run whose stop gives up the status build and the parked requests; the
    /// callback goes before the feed.
    std::mutex FStopLock;
    std::stop_token FWatchedStop;
    std::optional<std::stop_callback<std::function<void()>>> FOnStop;
    /// Last: its threads end before anything they use goes.
    TListingShare FListings;
};
