// One thumbnail per video, made on a small background pool and kept in the desktop's shared
// thumbnail cache, so the file manager's thumbnails serve us and ours serve it.
#pragma once

#include "thumbs/u_ThumbNames.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

class TFrameGrabber;

/// How a request ended.
enum class TThumbStatus {
    Ready,     ///< PngPath is a thumbnail whose URI and modification time match the file
    Failed,    ///< the file gave no frame; noted in the fail folder, not tried again until the
               ///< file's modification time changes
    NoFile,    ///< no regular file at the path
    Busy,      ///< the queue was full; ask again later
    Cancelled, ///< the thumbnailer is being destroyed
    Error,     ///< something other than the file went wrong: the cache would not take the
               ///< thumbnail, the decoder would not start
};

/// The answer to one request.
struct TThumbResult {
    TThumbStatus Status = TThumbStatus::NoFile;
    /// With Ready: the thumbnail's PNG file.
    std::string PngPath;
    /// Otherwise: why, in words for a log or an error answer.
    std::string Reason;
};

/// Called once per request with its answer; must not throw (what it throws is dropped).
using TThumbCallback = std::function<void(const TThumbResult &)>;

/// What the thumbnailer has done since it was made.
struct TThumbCounters {
    std::uint64_t Decodes = 0;       ///< frames asked of the decoder
    std::uint64_t Written = 0;       ///< thumbnails written to the cache
    std::uint64_t FailuresNoted = 0; ///< notes written to the fail folder
};

/// What a user of thumbnails asks for; TThumbnailer is the one that makes them, and a caller handed
/// this interface may be given one that wraps it.
class IThumbnails
{
public:
    virtual ~IThumbnails() = default;
    /// As TThumbnailer::Request: `done` is called exactly once, on the caller's thread before
    /// Request returns or later on another thread.
    virtual void Request(const std::string &path, TThumbSize size, TThumbCallback done) = 0;
};

/// Makes and finds thumbnails as the freedesktop.org thumbnail standard lays them out:
/// <root>/normal (128 pixels) and <root>/large (256 pixels), each named by the MD5 of the file's
/// URI, a PNG with the chunks Thumb::URI, Thumb::MTime, Thumb::Size and Software, written to a
/// temporary file in the same folder and renamed (mode 0600); folders it makes are mode 0700. A
/// file that gives no frame gets an empty PNG with the same chunks in
/// <root>/fail/lumbrel-<version>.
///
/// Thread-safe: any thread may call Request and Cached at once. Decoding happens only on the
/// pool's threads (at most MaxThreads; SCHED_BATCH at nice WorkerNice, so they yield to the
/// player and the interface); the callers' threads read at most the file's status and the head
/// of a cached PNG.
class TThumbnailer : public IThumbnails
{
public:
    static constexpr int MaxThreads = 2;
    static constexpr std::size_t DefaultQueueLength = 64;
    static constexpr int WorkerNice = 10;

    /// `thumbnailsRoot` is the cache's "thumbnails" folder (DefaultThumbnailsRoot() for the
    /// user's); `version` names the fail folder and the Software chunk. `threads` is clamped to
    /// 1..MaxThreads; at most `queueLength` files wait for a thread. Starts the pool; throws
    /// std::system_error when no thread can be started.
    TThumbnailer(std::string thumbnailsRoot, std::string version, int threads = MaxThreads,
                 std::size_t queueLength = DefaultQueueLength);
    /// Answers every waiting request Cancelled, lets the running decodes (at most one a thread)
    /// finish and answer, and joins the pool.
    ~TThumbnailer();
    TThumbnailer(const TThumbnailer &) = delete;
    TThumbnailer &operator=(const TThumbnailer &) = delete;

    /// The thumbnail of `path` at `size`. `done` is called exactly once: before Request returns,
    /// on the caller's thread, when the answer needs no decode (a matching thumbnail, a noted
    /// failure, no file, a full queue, a thumbnailer being destroyed); else on a pool thread once
    /// the thumbnail is made. Requests for the same file and size while one is waiting or
    /// decoding share its decode and take no place in the queue.
    void Request(const std::string &path, TThumbSize size, TThumbCallback done) override;

    /// What the cache already knows of `path` at `size`, without decoding: Ready with a matching
    /// thumbnail, Failed with a matching note, NoFile without a regular file; nullopt when a
    /// decode is needed.
    [[nodiscard]] std::optional<TThumbResult> Cached(const std::string &path,
                                                     TThumbSize size) const;

    [[nodiscard]] TThumbCounters Counters() const;
    /// <root>/normal or <root>/large.
    [[nodiscard]] std::string SizeFolder(TThumbSize size) const;
    /// <root>/fail/lumbrel-<version>.
    [[nodiscard]] std::string FailFolder() const;

private:
    struct TFileState;
    struct TJob;

    [[nodiscard]] std::optional<TThumbResult> Known(const TFileState &file, TThumbSize size) const;
    void Work();
    [[nodiscard]] TThumbResult Make(const TJob &job, TFrameGrabber *grabber);
    [[nodiscard]] TThumbResult NoteFailure(const TFileState &file, const std::string &reason);

    const std::string FRoot;
    const std::string FVersion;
    const std::size_t FQueueLength;

    mutable std::mutex FMutex;
    std::condition_variable FWake;
    bool FStopping = false;
    std::deque<std::shared_ptr<TJob>> FQueue;
    /// Every job waiting or decoding, by file URI and size: later requests join it.
    std::map<std::pair<std::string, TThumbSize>, std::shared_ptr<TJob>> FJobs;

    std::atomic<std::uint64_t> FDecodes{0};
    std::atomic<std::uint64_t> FWritten{0};
    std::atomic<std::uint64_t> FFailuresNoted{0};

    std::vector<std::thread> FThreads;
};
