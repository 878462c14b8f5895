// The player routines behind the web interface and the keyboard: the command routine, playing a
// requested file and enqueuing a directory as a playlist. Main thread only, except NowPlaying().
#pragma once

#include "playback/u_Player.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TSettings;

/// One command as a request or a shortcut hands it over: a code of the command table and, for
/// an enqueue (code 20), the directory and perhaps its video files.
struct TCommand {
    int32_t Code = 0;
    /// Code 20: the directory to enqueue; empty enqueues nothing.
    std::string Path;
    /// Code 20: the video files of Path (names, as VideoFilesOf gives them), listed on the
    /// request's own thread; without them the enqueue lists the directory itself.
    std::optional<std::vector<std::string>> Files;
};

class TPlaybackController
{
public:
    /// Called once with a load's outcome: empty once the file has opened, else the player's
    /// message.
    using TLoaded = std::function<void(const std::string &error)>;

    /// `settings` is asked for the settings object when a routine needs the file types;
    /// `playlistFileName` is the full path of lbpl.wpl.
    TPlaybackController(IPlayer &player, std::function<const TSettings &()> settings,
                        std::string playlistFileName);

    /// Carries out `command` as its row of the command table says; a code no row has does
    /// nothing.
    void Execute(const TCommand &command);
    /// A command from a keyboard shortcut or the desktop: as Execute, but code 20 enqueues the
    /// directory of the media file now loaded, and nothing when none (or the playlist) is loaded.
    void ExecuteKeyCommand(int32_t code);
    /// Plays `path`, or toggles play/pause when it is the file already loaded; an empty path does
    /// nothing. The load does not wait for the file to open: `onLoaded` (may be empty) gets the
    /// outcome later on the main thread (at once for a toggle). A failed load clears the title
    /// and the loaded file, so that asking for the same file again tries again. A failure found
    /// before the load starts is thrown, with the same effect, and `onLoaded` is not called.
    void Play(const std::string &path, TLoaded onLoaded = {});
    /// What a play of the file already loaded does: play or pause it (the frameset's play link),
    /// play on where it is (Resume; from `startSeconds`, the point remembered, when it is
    /// stopped or at its end), or play it from its start (Start).
    enum class EAgain { Toggle, Resume, Start };
    /// As Play, a file that is not loaded opening at `startSeconds` (0: its start), and the one
    /// loaded as `again` says.
    void Play(const std::string &path, double startSeconds, TLoaded onLoaded,
              EAgain again = EAgain::Toggle);
    /// Where a link goes: in place of what plays, after the item playing, or at the queue's end.
    enum class EOpenAt { Replace, Next, End };
    /// Plays link `url` (which IsStreamUrl takes), or puts it into the queue; with nothing
    /// loaded it plays either way. The load does not wait: `onLoaded` (may be empty) gets the
    /// outcome of a Replace as Play's does, else at once. A link that fails to open while
    /// yt-dlp is not on PATH and that does not name media itself gets YtDlpHint added to the
    /// message. Throws std::runtime_error for a link the player refuses.
    void OpenStream(const std::string &url, EOpenAt at, TLoaded onLoaded = {});
    static constexpr const char *YtDlpHint = "Install yt-dlp to play links of video sites";
    /// Writes the playlist of the video files of `dir` and plays it. When that fails the title
    /// stays as it was. `files` (names in `dir`, as VideoFilesOf gives them) spares the listing
    /// here, so that a folder on a slow disk is read on another thread.
    void EnqueueDirectory(const std::string &dir, const std::vector<std::string> *files = nullptr);
    /// The plain, visible video files of `dir` (ending in "/"), sorted as the listing shows them;
    /// any thread.
    [[nodiscard]] static std::vector<std::string> VideoFilesOf(const std::string &dir,
                                                               const TSettings &settings);

    /// The desktop's commands that carry a value; on-screen text as for the others.
    void SeekBy(double seconds);
    void SeekTo(double seconds);
    void SetVolumeLevel(int volume);

    // The queue and the controls beyond the command table. Each shows what it did on the
    // picture; an index or value the player does not have throws std::runtime_error.
    /// Puts media files `paths` (absolute, in order) after the item playing (`next`) or at the
    /// end; with nothing loaded they become the playlist.
    void AddToQueue(const std::vector<std::string> &paths, bool next);
    void RemoveFromQueue(int index);
    void MoveInQueue(int from, int to);
    /// Leaves only the item playing.
    void ClearQueue();
    /// The item playing first, the others after it in an order `shuffle` makes of 0..n-1
    /// (default: a random one); the item playing stays playing.
    void ShuffleQueue(const std::function<void(std::vector<int> &)> &shuffle = {});
    void SetRepeat(IPlayer::ERepeat value);
    /// The speeds up and down step through, and the range a speed may have.
    static constexpr double SpeedSteps[] = {0.25, 0.5, 0.75, 1, 1.25, 1.5, 1.75, 2, 3, 4};
    static constexpr double MinSpeed = 0.25, MaxSpeed = 4;
    /// `speed` kept within MinSpeed to MaxSpeed.
    void SetSpeed(double speed);
    /// The next step up (`direction` 1) or down (-1) from the speed now; 0: back to 1.
    void StepSpeed(int direction);
    /// The delays' limit either way, in seconds; a delay is kept to tenths within it.
    static constexpr double MaxDelay = 10;
    void SetAudioDelay(double seconds);
    void SetSubDelay(double seconds);
    void JumpToChapter(int index);
    /// Adds subtitle file `path` to the item playing, chosen at once.
    void AddSubtitleFile(const std::string &path);
    /// "Speed 1.5×", "+0.3 s": the texts the controls show, for whoever shows them.
    [[nodiscard]] static std::string SpeedText(double speed);
    [[nodiscard]] static std::string DelayText(double seconds);

    /// The now-playing title, read whole; safe from any thread.
    [[nodiscard]] std::string NowPlaying() const;
    /// The file Play loaded last, or the playlist after an enqueue; empty when none is.
    [[nodiscard]] const std::string &LoadedPath() const { return FLoadedPath; }
    [[nodiscard]] const std::string &PlaylistFileName() const { return FPlaylistFileName; }
    /// The title a media file plays under: its name without the extension (empty without one);
    /// a link's is its address without the query and fragment.
    [[nodiscard]] static std::string TitleOf(const std::string &path);
    /// The same as a part of `path`, for writers that copy it at once.
    [[nodiscard]] static std::string_view TitleView(std::string_view path);
    /// As TitleOf, but a link whose media gives itself a title (IPlayer::MediaTitle of the item
    /// playing: `mediaTitle`) plays under that.
    [[nodiscard]] static std::string TitleOf(const std::string &path,
                                             const std::string &mediaTitle);

private:
    /// What a load shows as its title once the item has opened.
    enum class ETitle {
        Path,  ///< TitleOf(path), as set when the load starts
        Media, ///< TitleOf(path, IPlayer::MediaTitle()), which a link's media may give itself
    };
    /// Loads `path` in place of whatever is loaded, as Play does a file that is not loaded:
    /// `open` hands it to the player; what it throws undoes the load and is thrown on.
    /// `onLoaded` gets the outcome after the title is set as `title` says.
    void Load(const std::string &path, const std::function<void()> &open, ETitle title,
              TLoaded onLoaded);
    void SetNowPlaying(std::string title);
    /// "+30 s · 12:34 / 45:00" on the picture after a move by `delta` to `target`.
    void ShowSeek(double delta, double target);

    /// What Play toggles instead of loading it again.
    std::string FLoadedPath;
    /// Counts the loads that Play and OpenStream start, so a late outcome of an old one changes
    /// nothing.
    uint64_t FLoads = 0;
    /// What the mute command set, for its on-screen text.
    bool FMuteShown = false;

    IPlayer &FPlayer;
    std::function<const TSettings &()> FSettings;
    std::string FPlaylistFileName;
    mutable std::mutex FNowPlayingLock;
    std::string FNowPlaying;
};
