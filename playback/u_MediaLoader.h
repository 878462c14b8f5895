// Hands media to mpv, a file or a playlist's items in turns, and follows the file handed over
// until it has opened or failed.
#pragma once

#include "playback/u_LoadWatcher.h"
#include "playback/u_MpvClient.h"
#include "playback/u_Player.h"
#include "playback/u_PlaylistFeeder.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

struct mpv_event;
struct mpv_event_end_file;

/// What the loader sends through: the player, which keeps the state of the item mpv opens.
class ILoadTarget
{
public:
    virtual ~ILoadTarget() = default;
    /// Sends a command that makes mpv open playlist item `index`; the reply id, 0 when mpv
    /// would not take it.
    virtual uint64_t LoadStart(std::initializer_list<const char *> args, TMpvRequest request,
                               int index) = 0;
    /// Sends a command without waiting; the reply id, 0 when mpv would not take it.
    virtual uint64_t LoadCommand(std::initializer_list<const char *> args, TMpvRequest request) = 0;
    /// Leaves mpv with nothing loaded and an empty playlist.
    virtual void LoadUnload() = 0;
    /// Playback was stopped: the rest of a playlist goes over without starting.
    [[nodiscard]] virtual bool LoadStopped() = 0;
    /// A playlist item failed, or the whole playlist did.
    virtual void LoadError(const std::string &text) = 0;
    /// So many items failed in a row that the playlist was stopped; `text` says so.
    virtual void LoadRunStopped(const std::string &text) = 0;
};

/// Main thread only.
class TMediaLoader
{
public:
    explicit TMediaLoader(ILoadTarget &target) : FTarget(target) {}

    /// `path` (relative: from the working directory) as an absolute local path, which mpv never
    /// reads as a protocol. Throws "Cannot play ..." for an empty path or one that is not local.
    [[nodiscard]] static std::string LocalPath(const std::string &path);
    /// Throws "Cannot play <path>: ..." unless `path` is a file this process can read.
    static void CheckReadable(const std::string &path);

    /// New media replaces the last: whoever waited for it learns that nothing failed, and
    /// nothing of the last playlist goes over any more.
    void Replace();
    /// Hands over `items` (not empty) in order, the first replacing what mpv has.
    void OpenPlaylist(const std::vector<std::string> &items);
    /// Hands over `file` (as AppendFile's), replacing what mpv has, and watches it until it opens
    /// or fails; it starts at `startSeconds` when that is above 0.
    void OpenFile(const std::string &file, double startSeconds = 0);

    /// Appends `file` (absolute, or a link IsStreamUrl takes) to mpv's playlist, as item `index`
    /// once moved there.
    void AppendFile(const std::string &file, int index)
    {
        LoadFile(file, "append", index, false, 0, true);
    }
    /// See TPlaylistFeeder.
    void Renumber(const std::function<int(int)> &renumber) { FFeeder.Renumber(renumber); }
    [[nodiscard]] bool Feeding() const { return FFeeder.Feeding(); }

    /// mpv's reply to a load request.
    void Answered(const mpv_event &event, const TMpvRequest &request);
    /// mpv started its entry `entry`: the item sent as it, nullptr when unknown.
    const TPlaylistFeeder::TEntry *ItemStarted(int64_t entry);
    void ItemLoaded();
    void ItemEnded(const mpv_event_end_file &end);
    /// mpv's playlist was emptied.
    void PlaylistCleared() { FFeeder.Clear(); }

    /// The items that failed in a row; after MaxFailedRun of them the playlist is stopped.
    [[nodiscard]] const IPlayer::TFailedRun &FailedRun() const { return FFailedRun; }
    static constexpr int MaxFailedRun = 20;
    /// The names a run keeps.
    static constexpr std::size_t FailedRunNames = 5;

    /// See TLoadWatcher.
    void Finish(const std::string &error) { FLoads.Finish(error); }
    void WhenLoaded(TLoadWatcher::TDone done) { FLoads.WhenLoaded(std::move(done)); }

private:
    /// Sends a loadfile command for an absolute local path or a link, item `index` of the playlist.
    void LoadFile(const std::string &path, const char *mode, int index, bool waited,
                  double startSeconds = 0, bool edit = false);
    /// Hands over the playlist items that wait, as far as mpv can take them.
    void SendQueued();

    ILoadTarget &FTarget;
    TPlaylistFeeder FFeeder;
    TLoadWatcher FLoads;
    IPlayer::TFailedRun FFailedRun;
};
