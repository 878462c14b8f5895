// The embedded player as the rest of the program sees it: the operations the command and
// playback routines use. One implementation drives libmpv; tests use a recording fake.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

/// What the player is doing. The numbers are the player's long-standing state codes.
enum class EPlayState {
    Nothing = 0, ///< nothing loaded
    Stopped = 1,
    Paused = 2,
    Playing = 3,
    ScanForward = 4,
    ScanReverse = 5,
    Ended = 8, ///< held at the end of the media
};

class IPlayer
{
public:
    virtual ~IPlayer() = default;

    /// How many times faster than playback a scan moves, forward or back.
    static constexpr double ScanFactor = 5;

    /// false: opening media does not start it; only Play does.
    virtual void SetAutoStart(bool value) = 0;
    /// Volume on a scale of 0 to 100; values outside are clamped by the player.
    [[nodiscard]] virtual int Volume() = 0;
    virtual void SetVolume(int value) = 0;
    virtual void SetRate(double value) = 0;
    [[nodiscard]] virtual bool Mute() = 0;
    virtual void SetMute(bool value) = 0;
    /// Seconds from the start of the current item; positions below 0 are taken as 0.
    [[nodiscard]] virtual double CurrentPosition() = 0;
    virtual void SetCurrentPosition(double seconds) = 0;
    virtual void Play() = 0;
    virtual void Stop() = 0;
    virtual void Pause() = 0;
    virtual void FastForward() = 0;
    virtual void FastReverse() = 0;
    virtual void Next() = 0;
    virtual void Previous() = 0;
    /// Makes a media file, or a .wpl playlist whose items play in file order, the current media.
    /// `path` is an absolute local path.
    virtual void SetURL(const std::string &path) = 0;
    /// As SetURL(path), a media file opening at `startSeconds` (0: its start) instead.
    virtual void SetURL(const std::string &path, double startSeconds) = 0;
    [[nodiscard]] virtual EPlayState PlayState() = 0;
    virtual void SetFocus() = 0;

    // The length, the outcome of a load, text on the picture, tracks and playlist: for the
    // desktop's media controls, the on-screen feedback, requests that wait for a file to open
    // and the remote's status and commands.
    /// Length of the current item in seconds; 0 when unknown or nothing is loaded.
    [[nodiscard]] virtual double Duration() = 0;
    /// `done` runs once on the main thread when the media file that the last SetURL handed over
    /// has opened (empty text) or failed (the player's message naming the file); with an empty
    /// text also when another SetURL or a Stop came first. When nothing is opening it runs at
    /// once, with the outcome of the last file handed over (so a failure that came before the
    /// question is still told).
    /// SetURL itself returns without waiting for the file to open.
    virtual void WhenLoaded(std::function<void(const std::string &error)> done) = 0;
    /// Shows `text` (UTF-8) on the picture for about a second and a half, replacing the last one.
    virtual void ShowText(const std::string &text) = 0;
    /// One audio or subtitle track of the current item.
    struct TTrack {
        int64_t Id = 0; ///< the player's track number, from 1
        bool IsSubtitle = false;
        std::string Language;
        std::string Title;
        bool Selected = false;
        bool operator==(const TTrack &) const = default;
    };
    /// The audio and subtitle tracks of the current item, in the player's order.
    [[nodiscard]] virtual std::vector<TTrack> Tracks() = 0;
    /// Selects subtitle (or audio) track `id` of the current item, 0 for none. Throws
    /// std::runtime_error when the current item has no such track.
    virtual void SelectTrack(bool subtitle, int64_t id) = 0;
    /// The paths of the current playlist's items (a single file is a list of one), in order.
    [[nodiscard]] virtual std::vector<std::string> PlaylistItems() = 0;
    /// PlaylistItems() for a reader that keeps the list or hands it to another thread: a player
    /// that holds it shared gives its own, which it replaces and never changes; this one copies.
    [[nodiscard]] virtual std::shared_ptr<const std::vector<std::string>> SharedPlaylistItems()
    {
        return std::make_shared<const std::vector<std::string>>(PlaylistItems());
    }
    /// Index of the current playlist item; -1 when none.
    [[nodiscard]] virtual int PlaylistPos() = 0;
    /// Plays item `index` of the current playlist. Throws std::runtime_error when there is none.
    virtual void SetPlaylistPos(int index) = 0;

    // The queue as a person edits it. Indexes are the playlist's, from 0; each throws
    // std::runtime_error for an index the playlist does not have, changing nothing.
    /// Puts media file `path` (absolute) into the playlist so that it becomes item `at` (0 to
    /// the number of items); with nothing loaded it is the playlist and starts.
    virtual void AddToPlaylist(const std::string &path, int at) = 0;
    /// Takes item `index` out; the one playing gives way to the next.
    virtual void RemoveFromPlaylist(int index) = 0;
    /// Moves item `from` so that it becomes item `to`.
    virtual void MovePlaylistItem(int from, int to) = 0;
    /// Takes out every item but the one playing.
    virtual void ClearPlaylist() = 0;

    /// What plays again at the end: nothing, the item, or the whole playlist.
    enum class ERepeat { Off, One, All };
    [[nodiscard]] virtual ERepeat Repeat() = 0;
    virtual void SetRepeat(ERepeat value) = 0;

    /// The speed of normal play as last set (a fast-forward scan runs faster, not changing it).
    [[nodiscard]] virtual double Rate() = 0;
    /// Seconds the sound (or the subtitles) come late; negative: early.
    [[nodiscard]] virtual double AudioDelay() = 0;
    virtual void SetAudioDelay(double seconds) = 0;
    [[nodiscard]] virtual double SubDelay() = 0;
    virtual void SetSubDelay(double seconds) = 0;

    /// A chapter of the current item.
    struct TChapter {
        std::string Title;
        double Time = 0; ///< seconds from the start
        bool operator==(const TChapter &) const = default;
    };
    [[nodiscard]] virtual std::vector<TChapter> Chapters() = 0;
    /// Index of the chapter playing; -1 when none.
    [[nodiscard]] virtual int Chapter() = 0;
    /// Jumps to chapter `index`. Throws std::runtime_error when the item has no such chapter.
    virtual void SetChapter(int index) = 0;

    /// Adds subtitle file `path` (absolute) to the current item and selects it.
    virtual void AddSubtitleFile(const std::string &path) = 0;

    /// Playlist items that failed to open one after another, since one last opened or new media
    /// was handed over: how many, and the names of the first few.
    struct TFailedRun {
        int Count = 0;
        std::vector<std::string> Names;
        bool operator==(const TFailedRun &) const = default;
    };
    [[nodiscard]] virtual TFailedRun FailedRun() = 0;

    // Links to media on the network, which IsStreamUrl (base/u_StreamUrl.h) takes; each throws
    // std::runtime_error for any other text, handing nothing over.
    /// As SetURL, link `url` the current media.
    virtual void OpenStream(const std::string &url) = 0;
    /// As AddToPlaylist, link `url` item `at` of the playlist.
    virtual void AddStreamToPlaylist(const std::string &url, int at) = 0;
    /// The title the current item's media gives itself (its tags, or what a video site's page
    /// says); empty when it gives none.
    [[nodiscard]] virtual std::string MediaTitle() = 0;
};
