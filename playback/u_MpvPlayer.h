// The embedded player over libmpv: the IPlayer operations and the events that the video widget
// and the control bar follow, composed of the mpv client, the observed state, the media loader
// (with its playlist feeder and load watcher) and the scan emulation.
#pragma once

#include "playback/u_ItemState.h"
#include "playback/u_MediaLoader.h"
#include "playback/u_MpvClient.h"
#include "playback/u_ObservedState.h"
#include "playback/u_Player.h"
#include "playback/u_PositionClock.h"
#include "playback/u_ScanEmulation.h"

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

struct mpv_handle;
struct mpv_event;
struct mpv_event_property;

/// The libmpv player; main thread only. The program uses the one that TPlayerPanel owns; tests
/// and tools create one alone. Every path reaches mpv as an absolute local path, so no string
/// is ever read as a protocol URL; links reach it only through OpenStream and
/// AddStreamToPlaylist, as loadfile's own argument, once IsStreamUrl has taken them. Operations
/// that fail throw std::runtime_error with a text naming the file or the operation; transport calls
/// with nothing loaded do nothing.
///
/// No operation waits for mpv's core, which can be busy for a tenth of a second at a time while
/// it opens or closes a file, unless some hundreds of requests are still unanswered (mpv
/// would refuse more): changes are sent without waiting, in order, and questions are
/// answered from what mpv last reported, together with the changes sent and not yet confirmed.
/// So a question right after a change sees the change. What mpv refuses later is reported
/// through MediaError; the failures a caller must hear of (a missing file, an unknown playlist
/// item or track) are found before anything is sent. The track, chapter and playlist lists are
/// followed like the other properties, so the remote's questions never wait for mpv either;
/// only choosing a track or a playlist item by number asks mpv and waits (SyncCalls).
class TMpvPlayer : public QObject, public IPlayer, private ILoadTarget, private IScanTarget
{
    Q_OBJECT

public:
    /// Sets LC_NUMERIC to "C" (libmpv needs it; a QApplication may have changed it). Throws
    /// std::runtime_error when mpv cannot be set up.
    explicit TMpvPlayer(const TMpvConfig &config = {}, QObject *parent = nullptr);
    ~TMpvPlayer() override;
    /// Makes mpv's core of a player made with TMpvConfig::OpenLater; before it nothing may
    /// reach the player. Throws as the constructor does.
    void Open() { FClient.Open(); }
    TMpvPlayer(const TMpvPlayer &) = delete;
    TMpvPlayer &operator=(const TMpvPlayer &) = delete;

    void SetAutoStart(bool value) override;
    [[nodiscard]] int Volume() override;
    void SetVolume(int value) override;
    void SetRate(double value) override;
    [[nodiscard]] bool Mute() override;
    void SetMute(bool value) override;
    [[nodiscard]] double CurrentPosition() override;
    void SetCurrentPosition(double seconds) override;
    /// Plays or resumes; ends a scan; after the end of the media, plays it from its start.
    void Play() override;
    /// Back to the start of the current item, paused; Play starts it again. An item that has
    /// not opened (yet) is unloaded instead, so that mpv opens nothing more, not even the next
    /// playlist item; Play then opens that item again.
    void Stop() override;
    void Pause() override;
    /// Plays at 5x speed until Play, Pause or Stop.
    void FastForward() override;
    /// Steps back 1 s every 200 ms (5x) until Play, Pause, Stop or the start of the item.
    void FastReverse() override;
    /// Next or previous item of the current playlist; nothing at either end.
    void Next() override;
    void Previous() override;
    /// A media file (relative paths are taken from the working directory) or a .wpl playlist.
    /// A media file that is missing or no readable file throws at once; otherwise it is handed
    /// to mpv, which opens it while this returns, and WhenLoaded tells how that went (an
    /// unplayable file leaves the player empty). While it opens the player counts as loaded.
    /// A playlist's items are handed to mpv in file order; an item that fails is skipped by mpv
    /// and reported through MediaError, and when every item has failed, MediaError says so once.
    void SetURL(const std::string &path) override;
    /// A media file started at `startSeconds` by mpv's own start option for this one load, so
    /// that it opens there instead of seeking after it has opened; a playlist as SetURL(path).
    void SetURL(const std::string &path, double startSeconds) override;
    [[nodiscard]] EPlayState PlayState() override;
    /// Emits FocusRequested; the video widget takes the focus.
    void SetFocus() override;
    void WhenLoaded(std::function<void(const std::string &error)> done) override;
    /// Drawn by mpv's on-screen display, so it shows in the video frame itself.
    void ShowText(const std::string &text) override;
    /// How long ShowText's text stays.
    static constexpr int ShowTextMs = 1500;

    /// The mpv core, shared with the video widget so that its render context goes first.
    [[nodiscard]] std::shared_ptr<mpv_handle> Handle() const { return FClient.Handle(); }
    /// Path of the item now loaded; empty when none.
    [[nodiscard]] std::string CurrentItem() const;
    /// Between mpv's announcement that the item has loaded and its end: the position is the
    /// item's own, not one of before or after it.
    [[nodiscard]] bool ItemLoaded() const { return FItem.IsLoaded(); }
    /// Length of the current item in seconds; 0 when unknown.
    [[nodiscard]] double Duration() override;
    [[nodiscard]] int PlaylistCount() const;
    /// Index of the current playlist item; -1 when none.
    [[nodiscard]] int PlaylistPos() override;
    /// As mpv last reported them; none while nothing is loaded.
    [[nodiscard]] std::vector<TTrack> Tracks() override;
    /// Checks the track against Tracks(), then waits for mpv to take the choice, which Tracks()
    /// shows from then on.
    void SelectTrack(bool subtitle, int64_t id) override;
    /// As mpv last reported them.
    [[nodiscard]] std::vector<std::string> PlaylistItems() override;
    [[nodiscard]] std::shared_ptr<const std::vector<std::string>> SharedPlaylistItems() override;
    /// Asks mpv, waiting, how long its playlist is now.
    void SetPlaylistPos(int index) override;
    /// The chapters of the current item, as mpv last reported them.
    [[nodiscard]] std::vector<TChapter> Chapters() override;
    [[nodiscard]] int Chapter() override;
    void SetChapter(int index) override;

    // The edits never wait for mpv: the items show each at once, and mpv's reports count again
    // once it has answered them. They are refused (std::runtime_error) while a long playlist is
    // still being handed over.
    void AddToPlaylist(const std::string &path, int at) override;
    void RemoveFromPlaylist(int index) override;
    void MovePlaylistItem(int from, int to) override;
    void ClearPlaylist() override;
    /// mpv's loop-file (One) or loop-playlist (All), forever.
    [[nodiscard]] ERepeat Repeat() override { return FRepeat; }
    void SetRepeat(ERepeat value) override;
    [[nodiscard]] double Rate() override { return FScan.Rate(); }
    [[nodiscard]] double AudioDelay() override { return FAudioDelay; }
    void SetAudioDelay(double seconds) override;
    [[nodiscard]] double SubDelay() override { return FSubDelay; }
    void SetSubDelay(double seconds) override;
    /// Sent without waiting; Tracks() shows it once mpv reports it.
    void AddSubtitleFile(const std::string &path) override;
    [[nodiscard]] TFailedRun FailedRun() override { return FLoader.FailedRun(); }
    /// Opens as SetURL opens a file; mpv's ytdl hook turns a video site's page into its media
    /// when yt-dlp is installed. WhenLoaded tells the outcome.
    void OpenStream(const std::string &url) override;
    void AddStreamToPlaylist(const std::string &url, int at) override;
    /// mpv's media-title, unless that is only the file name it falls back to.
    [[nodiscard]] std::string MediaTitle() override;

    /// The state as mpv last reported it, kept from its notifications and confirmed changes.
    /// ObservedChanged follows every change, of the lists too.
    using TObserved = TObservedState::TValues;
    [[nodiscard]] const TObserved &Observed() const { return FState.Values(); }
    /// How many calls so far have waited for mpv's core.
    [[nodiscard]] uint64_t SyncCalls() const { return FClient.SyncCalls(); }

signals:
    /// Some part of Observed(), or the tracks, chapters or playlist items, have changed.
    void ObservedChanged();
    void FileLoaded();
    /// Playback is ready after a load or a seek; after a load, the first frame is out.
    void PlaybackRestarted();
    /// The position in whole seconds, once per second while playing.
    void PositionChanged(double seconds);
    void DurationChanged(double seconds);
    void PauseChanged(bool paused);
    void VolumeChanged(int volume);
    void MuteChanged(bool mute);
    /// true when nothing is loaded.
    void IdleChanged(bool idle);
    /// A playlist item failed to load, or none of a playlist's items could be played.
    void MediaError(const QString &text);
    void FocusRequested();

private:
    void HandleEvent(const mpv_event &event);
    void PropertyChanged(uint64_t id, const mpv_event_property &property);
    void ItemStarted(int64_t entry);
    void HandleReply(const mpv_event &event);
    /// Asks mpv without waiting whether the item is at its end; `leave` then goes to the start.
    void CheckEnd(bool leave);
    /// Sends a command that makes mpv open an item: until it starts, the player is not idle.
    uint64_t StartItem(std::initializer_list<const char *> args, TMpvRequest request, int index);
    /// Sends a command that leaves mpv with nothing loaded.
    void Unload(std::initializer_list<const char *> args);
    /// Play at the end: back to the start.
    void LeaveEnd();
    [[nodiscard]] bool Idle() const;
    [[nodiscard]] bool Paused() const;
    /// Runs the position clock at the speed the state now gives; a scan that began or ended
    /// counts as a change of the state observed.
    void UpdateClock();
    /// Puts `item` (a checked absolute path or link) into the playlist as item `at`.
    void AddItem(const std::string &item, int at);
    /// Opens `item` as the current media: a `local` path as SetURL takes it, else a checked
    /// link; `startSeconds` as SetURL's.
    void OpenItem(const std::string &item, bool local, double startSeconds);

    /// Sends without waiting; returns the reply id, 0 when mpv would not take it.
    uint64_t Command(std::initializer_list<const char *> args, TMpvRequest request);
    /// `sent` names the value that questions answer with until mpv confirms or refuses it.
    void SetFlag(const char *name, bool value, const char *what, ESent sent = ESent::None);
    void SetDouble(const char *name, double value, const char *what, ESent sent = ESent::None);
    void SetProperty(const char *name, int format, void *data, const char *what, ESent sent,
                     int value);
    /// Sends a playlist edit, whose reply lets mpv's reports of the playlist count again.
    uint64_t EditCommand(std::initializer_list<const char *> args, const char *what);
    /// The length of the playlist as shown; throws while items wait to go over.
    [[nodiscard]] int EditablePlaylistCount();
    /// Shows the playlist as an edit leaves it, and renumbers the loader's items: each index
    /// becomes `renumber(index)` (-1: gone); `added` is put in at `at` (-1: none).
    void PlaylistEdited(const std::function<int(int)> &renumber, const std::string &added = {},
                        int at = -1);

    // The loader's and the scans' hold on the player.
    uint64_t LoadStart(std::initializer_list<const char *> args, TMpvRequest request,
                       int index) override;
    uint64_t LoadCommand(std::initializer_list<const char *> args, TMpvRequest request) override;
    void LoadUnload() override;
    [[nodiscard]] bool LoadStopped() override;
    void LoadError(const std::string &text) override;
    void LoadRunStopped(const std::string &text) override;
    void ScanAwaitReplies() override;
    [[nodiscard]] bool ScanHasMedia() override;
    [[nodiscard]] double ScanPosition() override;
    void ScanStepBack(double to) override;
    void ScanSetSpeed(double speed, const char *what) override;
    void ScanSetPaused(bool paused, const char *what) override;
    void ScanFailed(const std::string &text) override;

    // The mpv core first: it is made before, and goes after, the parts that use it.
    TMpvClient FClient;
    TObservedState FState;
    TMediaLoader FLoader;
    TItemState FItem;
    TScanEmulation FScan;
    TPositionClock FClock;
    bool FAutoStart = true;
    bool FStopped = false;
    /// The playlist item that Stop unloaded before it opened; -1 when none.
    int64_t FStoppedItem = -1;
    ERepeat FRepeat = ERepeat::Off;
    double FAudioDelay = 0;
    double FSubDelay = 0;
    /// The scan UpdateClock saw last: 1 forward, -1 back, 0 none.
    int FScanSeen = 0;
    /// Pauses sent to mpv so far (Pause, Stop, the scans).
    uint64_t FPausesSent = 0;
};
