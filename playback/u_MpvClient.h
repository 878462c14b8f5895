// The connection to mpv's core: the handle, its wake-ups drained on the main thread, and the
// ledger of requests sent without waiting whose replies have not come yet.
#pragma once

#include <QObject>
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

struct mpv_handle;
struct mpv_event;

/// Choices fixed when the player is created.
struct TMpvConfig {
    /// true: video goes to a TVideoWidget through mpv's render API (TPlayerPanel does this);
    /// false: no video output (vo=null), for tests and tools without a display.
    bool RenderVideo = false;
    /// mpv's audio output, e.g. "null" in tests; empty lets mpv choose.
    std::string AudioOutput;
    /// true: the core is made by Open, not by the constructor, so that the program can answer
    /// before it; until then only Observe and Start may be called.
    bool OpenLater = false;
};

/// A request sent to mpv, with what its reply needs to be understood.
struct TMpvRequest {
    enum EKind { Set, Seek, Load, EndCheck, Other } Kind = Other;
    /// Names the operation in the message when mpv refuses it; empty: a refusal is not told.
    std::string What;
    /// Load: the file; Seek: the target.
    std::string Path;
    /// Load: the file that WhenLoaded waits for.
    bool Waited = false;
    /// Seek, EndCheck: item events seen when it was sent; whether it is Play's move off the end.
    uint64_t ItemEvents = 0;
    bool LeavesEnd = false;
    /// EndCheck: the pauses sent before it (one sent after it means the item is not to play).
    uint64_t PausesSent = 0;
    /// A stop that empties the playlist.
    bool ClearsPlaylist = false;
    /// An edit of the playlist, whose outcome the playlist shows before mpv reports it.
    bool EditsPlaylist = false;
    /// Load: the item's index in the playlist.
    int Index = 0;
};

/// Main thread only, but for the wake-up, which mpv calls on a thread of its own and which only
/// queues a drain onto the main thread. The *Async calls and Drain never wait for mpv's core;
/// AwaitReplies may, and GetInt64 and SetString do (SyncCalls counts them).
class TMpvClient : public QObject
{
    Q_OBJECT

public:
    /// Reply ids of requests start here; property observations use ids below it.
    static constexpr uint64_t FirstReply = 1000;

    /// Sets LC_NUMERIC to "C" (libmpv needs it; a QApplication may have changed it), creates an
    /// mpv core for plain local playback as `config` says, and starts it. Throws
    /// std::runtime_error naming the step that failed.
    explicit TMpvClient(const TMpvConfig &config);
    /// Makes the core of a client made with OpenLater, with the observations and the handler
    /// given so far; throws as the constructor does. Once only.
    void Open();
    /// Once it returns mpv calls nothing of this object; queued drains die with it.
    ~TMpvClient() override;
    TMpvClient(const TMpvClient &) = delete;
    TMpvClient &operator=(const TMpvClient &) = delete;

    [[nodiscard]] mpv_handle *Core() const { return FHandle.get(); }
    [[nodiscard]] std::shared_ptr<mpv_handle> Handle() const { return FHandle; }

    /// From now on every event goes to `handle` on the main thread, and the text of each named
    /// request mpv would not take to `refused`. Neither may throw into the drain's caller:
    /// what a queued drain catches goes to `refused`.
    void Start(std::function<void(const mpv_event &)> handle,
               std::function<void(const std::string &)> refused);
    /// Hands every event that has come to the handler, without waiting for more.
    void Drain();
    /// Above 0 while the handler runs.
    [[nodiscard]] int EventDepth() const { return FEventDepth; }
    /// Changes of property `name` come as events with reply id `id` (below FirstReply).
    void Observe(uint64_t id, const char *name, int format);

    /// Registers a request about to be sent; returns its reply id.
    [[nodiscard]] uint64_t Register(TMpvRequest request);
    /// The request that reply `reply` answers, taken from the ledger; none for other replies.
    [[nodiscard]] std::optional<TMpvRequest> Take(uint64_t reply);
    /// A registered request mpv would not take (`error`, mpv's code): forgotten, and told as
    /// refused when it has a name.
    void Unsent(uint64_t id, int error);
    /// Registers and sends a command; the reply id, 0 when mpv would not take it.
    uint64_t Command(std::initializer_list<const char *> args, TMpvRequest request);
    /// Sends registered request `id`; mpv's code, below 0 when it would not take it.
    [[nodiscard]] int SetPropertyAsync(uint64_t id, const char *name, int format, void *data);
    [[nodiscard]] int GetPropertyAsync(uint64_t id, const char *name, int format);

    /// Waits for mpv's replies, handling its events meanwhile, while so many requests are
    /// unanswered that mpv would soon refuse more. Called as an operation begins, where events
    /// may be handled as the event loop would; does nothing while an event is handled.
    void AwaitReplies();

    /// Reads an integer property, waiting for the core; `fallback` when mpv has none.
    [[nodiscard]] int64_t GetInt64(const char *name, int64_t fallback);
    /// Sets a property from text, waiting for the core; mpv's code.
    [[nodiscard]] int SetString(const char *name, const std::string &value);
    /// How many calls so far have waited for mpv's core (GetInt64, SetString).
    [[nodiscard]] uint64_t SyncCalls() const { return FSyncCalls; }

private:
    static void Wakeup(void *self);
    /// Drain as the event loop runs it: nothing escapes into the loop.
    void QueuedDrain();
    void Dispatch(const mpv_event &event);

    std::shared_ptr<mpv_handle> FHandle;
    TMpvConfig FConfig;
    struct TObservation {
        uint64_t Id;
        const char *Name;
        int Format;
    };
    /// Asked for before Open.
    std::vector<TObservation> FObservations;
    std::atomic<bool> FDrainQueued{false};
    std::function<void(const mpv_event &)> FOnEvent;
    std::function<void(const std::string &)> FRefused;
    std::unordered_map<uint64_t, TMpvRequest> FRequests;
    uint64_t FLastReply = 0;
    int FEventDepth = 0;
    /// AwaitReplies waited in vain; it waits again once mpv has caught up.
    bool FCoreUnresponsive = false;
    uint64_t FSyncCalls = 0;
};
