// The remote's live state: a version number that every change of the player's state moves on, the
// status of the latest version built once on a thread of its own and shared by every request of
// that version, and the status requests parked until the version moves.
#pragma once

#include "base/u_JsonWriter.h"
#include "playback/u_Player.h"
#include "web/u_HttpServer.h"

#include <QObject>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

/// What the status tells, copied on the main thread: cheap to take (the playlist is shared with
/// the player, titles are taken for the window only), read on any thread afterwards.
struct TStatusSnapshot {
    /// Items of the playlist the status carries, around the current one.
    static constexpr int Window = 50;
    /// Of them, this many before the current item (fewer at the playlist's start).
    static constexpr int WindowBefore = 12;

    uint64_t Version = 0;
    std::string Title;
    const char *State = "nothing loaded";
    double Position = 0;
    double Duration = 0;
    int Volume = 0;
    bool Muted = false;
    bool FullScreen = false;
    /// The served directory and path of the current item, when it lies in one.
    std::optional<std::pair<int32_t, std::string>> File;
    /// The paths of the whole playlist, the player's own list (never null).
    std::shared_ptr<const std::vector<std::string>> Playlist =
        std::make_shared<const std::vector<std::string>>();
    /// The current item's index, -1 when none.
    int Current = -1;
    /// The index of WindowTitles' first item in the playlist.
    int Offset = 0;
    std::vector<std::string> WindowTitles;
    std::vector<IPlayer::TTrack> Tracks;
    std::string Name;
    int64_t Players = 0;
    int64_t PlayersVersion = 0;
    /// The history's problem; empty when there is none.
    std::string Library;
    /// How far the search index is: the files it holds, and whether its first walk is done.
    int64_t IndexFiles = 0;
    bool IndexDone = false;
    /// Fields that other parts put into the status, taken on the main thread with the rest.
    TJsonMembers More;

    /// Where the window of a playlist of `length` items starts when `current` is playing.
    [[nodiscard]] static int WindowOffset(int current, int length);
};

class TStatusFeed
{
public:
    /// The snapshot of the player now; called on the main thread.
    using TCapture = std::function<TStatusSnapshot()>;
    /// The status JSON of a snapshot; called on the feed's thread. It may give up (return
    /// nothing) once `stop` is requested.
    using TBuild = std::function<std::optional<std::string>(const TStatusSnapshot &,
                                                            const std::stop_token &stop)>;
    struct TBuilt {
        TStatusSnapshot Snapshot;
        std::string Json;
    };
    /// The answer a request gets from a built status; any thread, and cheap.
    using TShape = std::function<THttpResponse(const TBuilt &)>;

    /// A parked request is answered unchanged after `longest` at the latest, so that proxies and
    /// browsers do not give up on it. Make it on the main thread.
    TStatusFeed(TCapture capture, TBuild build,
                std::chrono::milliseconds longest = std::chrono::seconds(25));
    /// Ends a build in progress and answers what is parked with 503.
    ~TStatusFeed();
    TStatusFeed(const TStatusFeed &) = delete;
    TStatusFeed &operator=(const TStatusFeed &) = delete;

    /// Starts at 1; a client that knows no version asks with 0 and is answered at once. Main
    /// thread.
    [[nodiscard]] uint64_t Version() const { return FVersion; }
    /// Something shown in the status has changed: the version moves on at once; the snapshot is
    /// taken from the event loop, so that a burst of changes is taken and built once. Main thread.
    void Changed();

    /// How a request is answered now, decided on the request's thread (any thread).
    enum class TNext {
        Answered, ///< from the status built last: `response` holds the answer
        Park,     ///< the answer comes with a later build: Park on the pool thread
        Capture,  ///< nothing will be built unless the main thread takes a snapshot: Capture there
        Retake,   ///< the status built last no longer holds: Capture(true) on the main thread
    };
    /// For a request that knows version `since` (0: none). The status built last answers it when
    /// it is of another version and no change has come since it was taken; one of the same
    /// version waits for the next, and so does every request while a change is being taken or
    /// built (`after` tells Park which). `holds` (optional, called under the feed's lock) tells
    /// whether the status built last still holds though the version has not moved; when it does
    /// not, the answer is Retake.
    [[nodiscard]] TNext Look(uint64_t since, const TShape &shape, THttpResponse &response,
                             uint64_t &after,
                             const std::function<bool(const TStatusSnapshot &)> &holds = {});
    /// Any thread: answers `later` with a status built after version `after`, from the one built
    /// last when there is one, else from the next, or unchanged after `longest`.
    void Park(uint64_t after, const THttpLater &later, TShape shape);
    /// Main thread: takes the snapshot now if a change (or `outdated`, which moves the version)
    /// came since the last; gives the version that the next answers have at least.
    uint64_t Capture(bool outdated = false);

    /// Requests parked now (answered or abandoned ones are dropped on the next change).
    [[nodiscard]] std::size_t Waiting() const;
    /// Statuses built so far.
    [[nodiscard]] uint64_t Builds() const;
    /// Gives up the build in progress, if any, and answers every parked request with 503; for a
    /// server that is stopping. The feed goes on serving afterwards.
    void Cancel();

private:
    struct TWaiter {
        uint64_t After = 0;
        THttpLater Later;
        TShape Shape;
        std::chrono::steady_clock::time_point Deadline;
    };
    void Serve(const std::stop_token &stop);
    /// The waiters of the status built last that `now` has come for; under FLock.
    std::vector<TWaiter> TakeAnswered(std::chrono::steady_clock::time_point now);

    TCapture FCapture;
    TBuild FBuild;
    std::chrono::milliseconds FLongest;
    // Main thread only.
    uint64_t FVersion = 1;
    bool FCaptureQueued = false;

    mutable std::mutex FLock;
    std::condition_variable_any FWake;
    /// A change came that no snapshot has taken yet (and at first: nothing was taken).
    bool FStale = true;
    /// FStale, and the main thread will take it without being asked.
    bool FComing = false;
    std::shared_ptr<const TStatusSnapshot> FPending; ///< taken, not yet built
    bool FBuilding = false;
    /// Park added a request: the feed's thread looks at the deadlines again.
    bool FRecheck = false;
    std::stop_source FBuildStop;
    std::shared_ptr<const TBuilt> FBuilt;
    std::vector<TWaiter> FWaiting;
    uint64_t FBuilds = 0;

    /// Owns the queued snapshot calls: they end with the feed.
    QObject FContext;
    std::jthread FThread; ///< last: it ends first
};
