// The player's state as mpv last reported it, together with the values sent to mpv and not
// confirmed yet: what every question about the player is answered from.
#pragma once

#include "playback/u_Player.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct mpv_event_property;
class TMpvClient;

/// The properties followed, as a change of one is told.
enum class EProperty {
    None,
    TimePos,
    Duration,
    Pause,
    Volume,
    Mute,
    Idle,
    EndReached,
    Path,
    PlaylistPos,
    Playlist,
    Tracks,
    Chapters,
    Chapter,
    MediaTitle,
    FileName
};

/// Which value a request sends, when questions should answer with it until mpv confirms it.
enum class ESent { None, Pause, Mute, Volume };

/// Kept from mpv's property notifications and the replies to what was sent; no call waits for
/// mpv. Main thread only.
class TObservedState
{
public:
    /// The values as mpv last reported them.
    struct TValues {
        bool Idle = true;
        bool Pause = false;
        bool EndReached = false;
        int Volume = 0;
        bool Mute = false;
        double Duration = 0;
        std::string Path;
        int PlaylistPos = -1;
        int PlaylistCount = 0;
        int Chapter = -1;
        /// mpv's title of the item (its file name when the media gives none), and that name.
        std::string MediaTitle;
        std::string FileName;
        bool operator==(const TValues &) const = default;
    };
    using TChapter = IPlayer::TChapter;
    /// One notification as taken.
    struct TChange {
        EProperty Property = EProperty::None;
        /// The value mpv sent: a number (double), a flag, an integer (-1 when none).
        double Number = 0;
        bool Flag = false;
        int64_t Integer = -1;
        /// Something this state answers with has changed.
        bool Changed = false;
    };

    /// Asks mpv to report every property followed here, under ids below TMpvClient::FirstReply.
    static void Observe(TMpvClient &client);
    /// Takes the notification that came with reply id `id`.
    TChange Apply(uint64_t id, const mpv_event_property &change);

    [[nodiscard]] const TValues &Values() const { return FValues; }
    /// The audio and subtitle tracks of the current item, in mpv's order.
    [[nodiscard]] const std::vector<IPlayer::TTrack> &Tracks() const { return FTracks; }
    /// The paths of the playlist's items, in order.
    [[nodiscard]] const std::vector<std::string> &PlaylistItems() const { return *FPlaylist; }
    /// The same list, shared: a new list replaces it on a change, so a holder's copy stays.
    [[nodiscard]] std::shared_ptr<const std::vector<std::string>> SharedPlaylistItems() const
    {
        return FPlaylist;
    }
    [[nodiscard]] const std::vector<TChapter> &Chapters() const { return FChapters; }

    /// The values sent and not confirmed yet if any, else what mpv reported.
    [[nodiscard]] bool Paused() const;
    [[nodiscard]] bool Mute() const;
    [[nodiscard]] int Volume() const;
    /// `value` went to mpv under reply `reply` (0: it did not go after all).
    void Sent(ESent which, uint64_t reply, int value);
    /// mpv's reply `reply`: a confirmed value is what mpv has now, a refused one leaves what
    /// mpv last reported. The functions that change values return whether Values() changed.
    bool Settle(uint64_t reply, bool ok);
    /// A stop emptied the playlist. mpv may not report that, and may still report the playlist
    /// it had before: what it reports is ignored until PlaylistSent.
    bool ClearPlaylist();
    /// A playlist edit goes to mpv, leaving `items` with item `pos` playing: shown at once, and
    /// what mpv reports of its playlist meanwhile (perhaps of before the edit) is not taken until
    /// it has answered every edit.
    bool PlaylistEdited(std::vector<std::string> items, int pos);
    /// A request that edits the playlist goes to mpv (Sent), or mpv has answered it.
    void PlaylistEditSent() { ++FPlaylistEdits; }
    void PlaylistEditAnswered()
    {
        if (FPlaylistEdits > 0)
            --FPlaylistEdits;
    }
    /// A command that puts items into mpv's playlist is about to go.
    void PlaylistSent() { FPlaylistCleared = false; }
    /// mpv started an item (playlist index `index`, -1 when unknown): what it said of the last
    /// item is over, and it reports the new one's values as it learns them.
    bool ItemStarted(int index);
    bool SetEndReached(bool value);
    /// mpv has taken track `id` (0: none) as the subtitle (or audio) track.
    bool TrackSelected(bool subtitle, int64_t id);

private:
    /// A value sent to mpv and not confirmed yet.
    struct TPending {
        uint64_t Reply = 0; ///< 0: none
        int Value = 0;
    };
    [[nodiscard]] TPending *PendingOf(ESent which);

    TValues FValues;
    std::vector<IPlayer::TTrack> FTracks;
    std::shared_ptr<const std::vector<std::string>> FPlaylist =
        std::make_shared<const std::vector<std::string>>();
    std::vector<TChapter> FChapters;
    TPending FPauseSent, FMuteSent, FVolumeSent;
    bool FPlaylistCleared = false;
    int FPlaylistEdits = 0;
};
