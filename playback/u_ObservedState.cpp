// The player's state from mpv's notifications and the replies to what was sent.
#include "playback/u_ObservedState.h"

#include "playback/u_MpvClient.h"
#include "playback/u_MpvProperties.h"

#include <algorithm>
#include <cmath>
#include <mpv/client.h>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

namespace
{

// The ids under which the changes of the properties arrive.
enum : uint64_t {
    // Keeps a local copy of the player's state, so that questions are answered without asking mpv.
    // Observe registers the properties under these ids, and Apply decodes the change that arrives
    // with an id and stores it. Values sent but not yet answered wait in pending slots, which
    // Paused, Mute and Volume prefer until Settle empties them. ClearPlaylist and PlaylistEdited
    // write the expected list at once, while Apply skips playlist reports that may be older. A new
    // property needs an id here, a line in Observe and a case in Apply.
    idTimePos = 1,
    idDuration,
    idPause,
    idVolume,
    idMute,
    idIdle,
    idEndReached,
    idPath,
    idPlaylistPos,
    idPlaylist,
    idTracks,
    idChapters,
    idChapter,
    idMediaTitle,
    idFileName,
};

/// The value of `key` in mpv node map `map`; nullptr when absent.
const mpv_node *MapValue(const mpv_node &map, const char *key)
{
    // In any other format another member of the union is set, so u.list may be read only after
    // this check.
    if (map.format != MPV_FORMAT_NODE_MAP)
        return nullptr;
    // Keys and values are parallel arrays: keys[i] names values[i]. The string_view makes the
    // comparison one of text, not of pointers.
    for (int i = 0; i < map.u.list->num; ++i)
        if (std::string_view(map.u.list->keys[i]) == key)
            return &map.u.list->values[i];
    return nullptr;
}

// A missing key and a value of another type both give an empty string. The text is copied, so the
// result outlives the node.
std::string MapString(const mpv_node &map, const char *key)
{
    const mpv_node *value = MapValue(map, key);
    return value && value->format == MPV_FORMAT_STRING ? value->u.string : "";
}

/// The items of a node array; none when the change carries no array.
std::span<const mpv_node> Items(const mpv_event_property &change)
{
    if (change.format != MPV_FORMAT_NODE || !change.data)
        return {};
    const auto &node = *static_cast<const mpv_node *>(change.data);
    if (node.format != MPV_FORMAT_NODE_ARRAY)
        return {};
    // The span owns nothing and views the nodes behind `change`, so callers copy what they keep
    // before they return.
    return {node.u.list->values, static_cast<std::size_t>(node.u.list->num)};
}

// Entries that are neither audio nor subtitles are dropped, so an index in the result is not an
// index in mpv's list; Id is what names a track. Id and Selected keep their defaults when the
// entry lacks them or gives another type.
std::vector<IPlayer::TTrack> TracksOf(const mpv_event_property &change)
{
    std::vector<IPlayer::TTrack> tracks;
    for (const mpv_node &item : Items(change)) {
        const std::string type = MapString(item, "type");
        if (type != "audio" && type != "sub")
            continue;
        IPlayer::TTrack &track = tracks.emplace_back();
        track.IsSubtitle = type == "sub";
        if (const mpv_node *id = MapValue(item, "id"); id && id->format == MPV_FORMAT_INT64)
            track.Id = id->u.int64;
        track.Language = MapString(item, "lang");
        track.Title = MapString(item, "title");
        if (const mpv_node *sel = MapValue(item, "selected"); sel && sel->format == MPV_FORMAT_FLAG)
            track.Selected = sel->u.flag != 0;
    }
    return tracks;
}

// An item without a title or time still gets its place, so an index here equals mpv's chapter
// number.
std::vector<TObservedState::TChapter> ChaptersOf(const mpv_event_property &change)
{
    std::vector<TObservedState::TChapter> chapters;
    for (const mpv_node &item : Items(change)) {
        TObservedState::TChapter &chapter = chapters.emplace_back();
        chapter.Title = MapString(item, "title");
        if (const mpv_node *time = MapValue(item, "time");
            time && time->format == MPV_FORMAT_DOUBLE)
            chapter.Time = time->u.double_;
    }
    return chapters;
}

// An item without a file name becomes an empty string instead of being skipped, which keeps the
// indices in step with PlaylistPos.
std::vector<std::string> PlaylistOf(const mpv_event_property &change)
{
    std::vector<std::string> items;
    for (const mpv_node &item : Items(change))
        items.push_back(MapString(item, "filename"));
    return items;
}

/// Stores `value` in `field`; whether it differed.
template <class T> bool Store(T &field, T value)
{
    // T is deduced from both arguments, so their types must agree; that is why Apply casts to int
    // before storing a volume or an index.
    if (field == value)
        return false;
    field = std::move(value);
    return true;
}

} // namespace

// The format asked for here must be the one Apply reads for that id. Volume, asked for as a
// double, is read from Number; asked for as an integer it would leave Number at 0.
void TObservedState::Observe(TMpvClient &client)
{
    // Whole seconds: mpv then reports the position once a second instead of at every frame,
    // which would wake the GUI thread for nothing anyone shows.
    client.Observe(idTimePos, mpvprop::TimePos, MPV_FORMAT_INT64);
    client.Observe(idDuration, mpvprop::Duration, MPV_FORMAT_DOUBLE);
    client.Observe(idPause, mpvprop::Pause, MPV_FORMAT_FLAG);
    client.Observe(idVolume, mpvprop::Volume, MPV_FORMAT_DOUBLE);
    client.Observe(idMute, mpvprop::Mute, MPV_FORMAT_FLAG);
    client.Observe(idIdle, mpvprop::IdleActive, MPV_FORMAT_FLAG);
    client.Observe(idEndReached, mpvprop::EofReached, MPV_FORMAT_FLAG);
    client.Observe(idPath, mpvprop::Path, MPV_FORMAT_STRING);
    client.Observe(idPlaylistPos, mpvprop::PlaylistPos, MPV_FORMAT_INT64);
    // The lists come whole at each change, so that the remote's questions never wait for mpv;
    // the playlist's length is the list's.
    client.Observe(idPlaylist, mpvprop::Playlist, MPV_FORMAT_NODE);
    client.Observe(idTracks, mpvprop::TrackList, MPV_FORMAT_NODE);
    client.Observe(idChapters, mpvprop::ChapterList, MPV_FORMAT_NODE);
    client.Observe(idChapter, mpvprop::Chapter, MPV_FORMAT_INT64);
    // The title mpv shows falls back to the file name: told apart by following both.
    client.Observe(idMediaTitle, mpvprop::MediaTitle, MPV_FORMAT_STRING);
    client.Observe(idFileName, mpvprop::FileName, MPV_FORMAT_STRING);
}

// Decodes the value once by its format, then lets the id choose where it goes. A change without a
// value leaves the defaults 0, false, -1 or empty text, and these are stored like any other: a
// Duration of 120 becomes 0 when mpv has none to give.
TObservedState::TChange TObservedState::Apply(uint64_t id, const mpv_event_property &change)
{
    TChange result;
    const bool hasValue = change.format != MPV_FORMAT_NONE && change.data;
    if (hasValue && change.format == MPV_FORMAT_DOUBLE)
        result.Number = *static_cast<const double *>(change.data);
    // mpv passes a flag as an int, so it is read as one and compared with 0.
    result.Flag =
        hasValue && change.format == MPV_FORMAT_FLAG && *static_cast<const int *>(change.data) != 0;
    if (hasValue && change.format == MPV_FORMAT_INT64)
        result.Integer = *static_cast<const int64_t *>(change.data);
    const std::string text = hasValue && change.format == MPV_FORMAT_STRING
                                 ? *static_cast<const char *const *>(change.data)
                                 : "";
    bool &changed = result.Changed;
    switch (id) {
    case idTimePos:
        // The position is handed on in Integer and not stored, so Changed stays false for it.
        result.Property = EProperty::TimePos;
        break;
    case idDuration:
        result.Property = EProperty::Duration;
        changed = Store(FValues.Duration, result.Number);
        break;
    case idPause:
        result.Property = EProperty::Pause;
        changed = Store(FValues.Pause, result.Flag);
        break;
    case idVolume:
        result.Property = EProperty::Volume;
        // Rounded before the comparison: a move from 54.6 to 55.2 is 55 both times and does not
        // count as a change.
        changed = Store(FValues.Volume, static_cast<int>(std::lround(result.Number)));
        break;
    case idMute:
        result.Property = EProperty::Mute;
        changed = Store(FValues.Mute, result.Flag);
        break;
    case idIdle:
        result.Property = EProperty::Idle;
        changed = Store(FValues.Idle, result.Flag);
        break;
    case idEndReached:
        result.Property = EProperty::EndReached;
        changed = Store(FValues.EndReached, result.Flag);
        break;
    case idPath:
        result.Property = EProperty::Path;
        changed = Store(FValues.Path, text);
        break;
    case idMediaTitle:
        result.Property = EProperty::MediaTitle;
        changed = Store(FValues.MediaTitle, text);
        break;
    case idFileName:
        result.Property = EProperty::FileName;
        changed = Store(FValues.FileName, text);
        break;
    case idPlaylistPos:
        result.Property = EProperty::PlaylistPos;
        // While an edit is unanswered, a reported index may refer to the list before it;
        // PlaylistEdited has already stored the expected one.
        if (FPlaylistEdits == 0)
            changed = Store(FValues.PlaylistPos, static_cast<int>(result.Integer));
        break;
    case idPlaylist:
        result.Property = EProperty::Playlist;
        if (FPlaylistCleared || FPlaylistEdits > 0)
            break;
        if (std::vector<std::string> items = PlaylistOf(change); items != *FPlaylist) {
            // Replaced, never changed in place: readers may hold the one before.
            FPlaylist = std::make_shared<const std::vector<std::string>>(std::move(items));
            changed = true;
        }
        // Store stands first because || would skip it once `changed` is true, leaving the count at
        // its old value.
        changed = Store(FValues.PlaylistCount, static_cast<int>(FPlaylist->size())) || changed;
        break;
    case idTracks:
        result.Property = EProperty::Tracks;
        changed = Store(FTracks, TracksOf(change));
        break;
    case idChapters:
        result.Property = EProperty::Chapters;
        changed = Store(FChapters, ChaptersOf(change));
        break;
    case idChapter:
        result.Property = EProperty::Chapter;
        changed = Store(FValues.Chapter, static_cast<int>(result.Integer));
        break;
    default:
        break;
    }
    return result;
}

// None has no slot, so Sent does nothing for it. With no default label, a compiler can warn when
// ESent gains a value not handled here.
TObservedState::TPending *TObservedState::PendingOf(ESent which)
{
    switch (which) {
    case ESent::Pause:
        return &FPauseSent;
    case ESent::Mute:
        return &FMuteSent;
    case ESent::Volume:
        return &FVolumeSent;
    case ESent::None:
        break;
    }
    return nullptr;
}

// A nonzero Reply marks the slot as waiting. After Sent(ESent::Pause, 12, 1) this gives true
// although FValues.Pause is still false; Settle(12, true) then copies the 1 and empties the slot.
// Mute and Volume work alike.
bool TObservedState::Paused() const
{
    return FPauseSent.Reply != 0 ? FPauseSent.Value != 0 : FValues.Pause;
}

bool TObservedState::Mute() const
{
    return FMuteSent.Reply != 0 ? FMuteSent.Value != 0 : FValues.Mute;
}

int TObservedState::Volume() const
{
    return FVolumeSent.Reply != 0 ? FVolumeSent.Value : FValues.Volume;
}

// A newer value replaces the one waiting. If volume 40 went under reply 7 and 50 under reply 8,
// reply 7 matches nothing in Settle and reply 8 stores 50.
void TObservedState::Sent(ESent which, uint64_t reply, int value)
{
    if (TPending *pending = PendingOf(which))
        *pending = reply != 0 ? TPending{reply, value} : TPending{};
}

// `reply` must not be 0, because empty slots hold 0 and would match. A reply that belongs to no
// slot changes nothing and gives false.
bool TObservedState::Settle(uint64_t reply, bool ok)
{
    const TValues before = FValues;
    const auto settle = [&](TPending &pending, auto &reported) {
        if (reply != pending.Reply)
            return;
        if (ok)
            reported = static_cast<std::remove_reference_t<decltype(reported)>>(pending.Value);
        // Emptied on a refusal too, so the answer falls back to the reported value; FValues is
        // then untouched and Settle gives false.
        pending = {};
    };
    settle(FPauseSent, FValues.Pause);
    settle(FMuteSent, FValues.Mute);
    settle(FVolumeSent, FValues.Volume);
    return before != FValues;
}

bool TObservedState::ClearPlaylist()
{
    const TValues before = FValues;
    FValues.PlaylistCount = 0;
    FValues.PlaylistPos = -1;
    FPlaylistCleared = true;
    // Read before the list is replaced below.
    const bool hadItems = !FPlaylist->empty();
    FPlaylist = std::make_shared<const std::vector<std::string>>();
    return hadItems || before != FValues;
}

// Writes only the expected result. Reports are held off by the count that PlaylistEditSent raises
// and PlaylistEditAnswered lowers, so the caller must pair those two.
bool TObservedState::PlaylistEdited(std::vector<std::string> items, int pos)
{
    const TValues before = FValues;
    // The size is taken before `items` is moved from below.
    FValues.PlaylistCount = static_cast<int>(items.size());
    FValues.PlaylistPos = pos;
    const bool changed = items != *FPlaylist;
    if (changed)
        FPlaylist = std::make_shared<const std::vector<std::string>>(std::move(items));
    return changed || before != FValues;
}

// Resets the item's values to their defaults, while volume, pause and mute stay as they are. A
// report equal to the last item's value then counts as a change again: after 120 the duration is
// 0, so another 120 differs.
bool TObservedState::ItemStarted(int index)
{
    const TValues before = FValues;
    FValues.EndReached = false;
    FValues.Duration = 0;
    FValues.Chapter = -1;
    FValues.MediaTitle.clear();
    FValues.FileName.clear();
    if (index >= 0)
        FValues.PlaylistPos = index;
    const bool hadLists = !FTracks.empty() || !FChapters.empty();
    FTracks.clear();
    FChapters.clear();
    return hadLists || before != FValues;
}

// Shares its field with the eof-reached notification, so the later of the two decides.
bool TObservedState::SetEndReached(bool value)
{
    return Store(FValues.EndReached, value);
}

// Compares every track of the kind with `id`, which also clears the earlier choice: with audio
// tracks 1 and 2, choosing 2 turns 1 off. An id that matches none, such as 0, turns them all off.
bool TObservedState::TrackSelected(bool subtitle, int64_t id)
{
    bool changed = false;
    for (IPlayer::TTrack &track : FTracks)
        if (track.IsSubtitle == subtitle)
            changed = Store(track.Selected, track.Id == id) || changed;
    return changed;
}
