// The player routines behind the web interface and the keyboard: the command routine, playing a
// requested file and enqueuing a directory as a playlist. Main thread only, except NowPlaying().
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class IPlayer;
class TSettings;

class TPlaybackController
{
public:
    /// `settings` is asked for the settings object when a routine needs the file types;
    /// `playlistFileName` is the full path of lbpl.wpl.
    TPlaybackController(IPlayer &player, std::function<const TSettings &()> settings,
                        std::string playlistFileName);

    /// Carries out FRequestCommand (code 20: EnqueueDirectory(FRequestPath)).
    void ExecuteCommand();
    /// A command from a keyboard shortcut: as ExecuteCommand, but code 20 enqueues the directory
    /// of the media file now loaded, and nothing when none (or the playlist) is loaded.
    void ExecuteKeyCommand(int32_t code);
    /// Plays FRequestPath, or toggles play/pause when it is the file already loaded. The load
    /// does not wait for the file to open: `done` (may be empty) gets the outcome later on the
    /// main thread, an empty text once the file has opened (at once for a toggle), else the
    /// player's message. A failed load clears the title and the loaded file, so that asking for
    /// the same file again tries again. A failure found before the load starts is thrown, with
    /// the same effect, and `done` is not called.
    void PlayRequestedFile(std::function<void(const std::string &error)> done = {});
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

    /// The now-playing title, read whole; safe from any thread.
    [[nodiscard]] std::string NowPlaying() const;
    [[nodiscard]] const std::string &PlaylistFileName() const { return FPlaylistFileName; }
    /// The title a media file plays under: its name without the extension (empty without one).
    [[nodiscard]] static std::string TitleOf(const std::string &path);

    int32_t FRequestCommand = 0;
    std::string FRequestPath;
    /// For code 20 from a request: the video files of FRequestPath, listed on the request's own
    /// thread. Used once by the next command and then cleared; without it the enqueue lists them.
    std::optional<std::vector<std::string>> FRequestFiles;
    std::string FCurrentPath;

private:
    /// The command table; `enqueuePath` is the directory code 20 enqueues.
    void Execute(int32_t code, const std::string &enqueuePath);
    void SetNowPlaying(std::string title);
    /// "+30 s · 12:34 / 45:00" on the picture after a move by `delta` to `target`.
    void ShowSeek(double delta, double target);

    /// Counts the loads PlayRequestedFile starts, so a late outcome of an old one changes nothing.
    uint64_t FLoads = 0;
    /// What the mute command set, for its on-screen text.
    bool FMuteShown = false;

    IPlayer &FPlayer;
    std::function<const TSettings &()> FSettings;
    std::string FPlaylistFileName;
    mutable std::mutex FNowPlayingLock;
    std::string FNowPlaying;
};
