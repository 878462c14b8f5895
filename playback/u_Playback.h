// The player routines behind the web interface and the keyboard: the command routine, playing a
// requested file and enqueuing a directory as a playlist. Main thread only, except NowPlaying().
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

class IPlayer;
class TSettings;

class TPlaybackController {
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
    /// Plays FRequestPath, or toggles play/pause when it is the file already loaded.
    void PlayRequestedFile();
    /// Writes the playlist of the video files of `dir` and plays it.
    void EnqueueDirectory(const std::string &dir);

    /// The now-playing title, read whole; safe from any thread.
    [[nodiscard]] std::string NowPlaying() const;
    [[nodiscard]] const std::string &PlaylistFileName() const { return FPlaylistFileName; }
    /// The title a media file plays under: its name without the extension (empty without one).
    [[nodiscard]] static std::string TitleOf(const std::string &path);

    int32_t FRequestCommand = 0;
    std::string FRequestPath;
    std::string FCurrentPath;

private:
    /// The command table; `enqueuePath` is the directory code 20 enqueues.
    void Execute(int32_t code, const std::string &enqueuePath);
    void SetNowPlaying(std::string title);

    IPlayer &FPlayer;
    std::function<const TSettings &()> FSettings;
    std::string FPlaylistFileName;
    mutable std::mutex FNowPlayingLock;
    std::string FNowPlaying;
};
