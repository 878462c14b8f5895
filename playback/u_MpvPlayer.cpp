// The embedded player over libmpv: the IPlayer operations on top of its parts.
#include "playback/u_MpvPlayer.h"

#include "base/u_StreamUrl.h"
#include "playback/u_MpvProperties.h"
#include "playback/u_WplFile.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mpv/client.h>
#include <stdexcept>
#include <string_view>

namespace
{

// The steady clock keeps a change of the system's time from moving the position computed from it.
TPositionClock::TTime Now()
{
    return std::chrono::steady_clock::now();
}

} // namespace

// The observations are asked for before the handler is set. With OpenLater neither reaches mpv
// yet: the client keeps both and passes them on in Open.
TMpvPlayer::TMpvPlayer(const TMpvConfig &config, QObject *parent)
    : QObject(parent), FClient(config), FLoader(*this), FScan(*this)
{
    TObservedState::Observe(FClient);
    FClient.Start(
        [this](const mpv_event &event) { HandleEvent(event); },
        [this](const std::string &text) { emit MediaError(QString::fromStdString(text)); });
}

TMpvPlayer::~TMpvPlayer() = default;

// Runs inside TMpvClient::Dispatch, so the event depth is above 0 and any AwaitReplies reached
// from here returns at once. That matters because the next event fetched from mpv would overwrite
// the data `event` points to.
void TMpvPlayer::HandleEvent(const mpv_event &event)
{
    switch (event.event_id) {
    case MPV_EVENT_PROPERTY_CHANGE:
        PropertyChanged(event.reply_userdata, *static_cast<const mpv_event_property *>(event.data));
        break;
    case MPV_EVENT_SET_PROPERTY_REPLY:
    case MPV_EVENT_GET_PROPERTY_REPLY:
    case MPV_EVENT_COMMAND_REPLY:
        HandleReply(event);
        break;
    case MPV_EVENT_START_FILE:
        ItemStarted(static_cast<const mpv_event_start_file *>(event.data)->playlist_entry_id);
        break;
    case MPV_EVENT_FILE_LOADED:
        // FItem hears of the event before the loader and the listeners of FileLoaded, so whatever
        // they ask of the player in return is answered for the new state.
        FItem.Loaded();
        FLoader.ItemLoaded();
        emit FileLoaded();
        break;
    case MPV_EVENT_PLAYBACK_RESTART:
        FItem.Restarted();
        CheckEnd(false);
        emit PlaybackRestarted();
        break;
    case MPV_EVENT_END_FILE:
        // Comes before the loader, which may unload everything on a failure: FItem must see the
        // end of the old item first and the unloading after it.
        FItem.Ended();
        FLoader.ItemEnded(*static_cast<const mpv_event_end_file *>(event.data));
        break;
    default:
        break;
    }
    // Almost any event can change whether the position is running, so the clock is brought up to
    // date after each one instead of in the separate cases.
    UpdateClock();
}

void TMpvPlayer::PropertyChanged(uint64_t id, const mpv_event_property &property)
{
    const TObservedState::TChange change = FState.Apply(id, property);
    switch (change.Property) {
    case EProperty::TimePos:
        // Until mpv has made the last seek, what it reports may be from before it.
        if (!FItem.SeekPending())
            FClock.Reported(change.Integer, Now());
        // The position told to listeners never goes below 0: a report of -1 is emitted as 0. It is
        // emitted even while a seek is pending; only the clock is kept from such reports.
        emit PositionChanged(static_cast<double>(std::max<int64_t>(0, change.Integer)));
        break;
    case EProperty::Duration:
        emit DurationChanged(change.Number);
        break;
    case EProperty::Pause:
        // mpv does not always report reaching the end (a seek past it, a pause there):
        // asked again whenever playback pauses or restarts.
        if (FItem.IsLoaded())
            CheckEnd(false);
        emit PauseChanged(change.Flag);
        break;
    case EProperty::Volume:
        emit VolumeChanged(static_cast<int>(std::lround(change.Number)));
        break;
    case EProperty::Mute:
        emit MuteChanged(change.Flag);
        break;
    case EProperty::Idle:
        emit IdleChanged(change.Flag);
        break;
    default:
        break;
    }
    // Sent after the property's own signal, and only when Apply found a difference in the observed
    // state.
    if (change.Changed)
        emit ObservedChanged();
}

void TMpvPlayer::ItemStarted(int64_t entry)
{
    // An entry the loader cannot match gives nullptr. The item then has an empty path, for which
    // CurrentItem falls back on the path mpv reports, and the index -1.
    const TPlaylistFeeder::TEntry *known = FLoader.ItemStarted(entry);
    FItem.Started(known ? known->Path : std::string());
    FClock.MovedTo(0, Now());
    if (FState.ItemStarted(known ? known->Index : -1))
        emit ObservedChanged();
}

// Settles the shared bookkeeping first and then acts by the kind of request, so that the loader
// and the listeners find the item and playlist state already up to date.
void TMpvPlayer::HandleReply(const mpv_event &event)
{
    // Taking the request also removes it from the ledger, which is what lets AwaitReplies see the
    // count fall. A reply id that is not in the ledger is ignored.
    const std::optional<TMpvRequest> found = FClient.Take(event.reply_userdata);
    if (!found)
        return;
    const TMpvRequest &request = *found;
    const bool ok = event.error >= 0;
    const std::string error = ok ? std::string() : mpv_error_string(event.error);

    FItem.Replied(event.reply_userdata, ok);
    // A failed edit counts as answered too; the state must stop waiting for it either way.
    if (request.EditsPlaylist)
        FState.PlaylistEditAnswered();
    bool changed = FState.Settle(event.reply_userdata, ok);
    // The playlist is emptied only once mpv confirms the stop. ClearPlaylist stands before the
    // `||` so that it runs even when Settle has already reported a change.
    if (ok && request.ClearsPlaylist)
        changed = FState.ClearPlaylist() || changed;
    if (changed)
        emit ObservedChanged();

    switch (request.Kind) {
    case TMpvRequest::EndCheck: {
        const auto &value = *static_cast<const mpv_event_property *>(event.data);
        const bool atEnd = ok && value.format == MPV_FORMAT_FLAG && value.data &&
                           *static_cast<const int *>(value.data) != 0;
        // The counter tells items apart: asked at 7 item events and answered at 8, the reply
        // describes an item that has since started, loaded or ended, and is dropped.
        if (!ok || FItem.Events() != request.ItemEvents)
            break; // about an item that is gone
        // While the seek away from the end is under way, an answer may still say "at the end";
        // taking it over would show the item as ended again.
        if (!FItem.LeavingEnd() && FState.SetEndReached(atEnd))
            emit ObservedChanged();
        // Play's question: only while the item is still meant to play.
        // Not Paused(): at its end mpv pauses by itself (keep-open), which is no one's wish.
        if (request.LeavesEnd && atEnd && !FStopped && FPausesSent == request.PausesSent &&
            !FItem.LeavingEnd())
            LeaveEnd();
        break;
    }
    case TMpvRequest::Load:
        FLoader.Answered(event, request);
        break;
    case TMpvRequest::Seek:
        if (ok)
            break;
        // The seek to the start did not happen. Clearing the mark lets PlayState show the end
        // again and lets the next Play try once more.
        if (request.LeavesEnd)
            FItem.SetLeavingEnd(false);
        // While an item is still opening there is no position to move yet, and an item that
        // opened, started or ended meanwhile took the seek's place: none of that is a failure.
        // mpv refuses a seek until it has announced the item loaded, so its events tell.
        if (!request.What.empty() && FItem.IsLoaded() && FItem.Events() == request.ItemEvents)
            emit MediaError(QString::fromStdString("Cannot move to position " + request.Path));
        break;
    // Set and Other requests need nothing on success. A failure is told only for a named request,
    // so an empty What keeps it silent.
    default:
        if (!ok && !request.What.empty())
            emit MediaError(
                QString::fromStdString("Player: " + request.What + " failed: " + error));
        break;
    }
}

// The common path for every command that makes mpv open an item. The request is noted before the
// command goes out because Command runs UpdateClock, which already asks whether the player is
// idle. The reply id follows afterwards, and is 0 when mpv would not take the command.
uint64_t TMpvPlayer::StartItem(std::initializer_list<const char *> args, TMpvRequest request,
                               int index)
{
    FItem.StartRequested(index);
    const uint64_t reply = Command(args, std::move(request));
    FItem.StartSent(reply);
    return reply;
}

// A bare "stop" also empties mpv's playlist; "stop" with "keep-playlist" does not. The number of
// arguments tells them apart: one means the playlist goes, two that it stays.
void TMpvPlayer::Unload(std::initializer_list<const char *> args)
{
    FItem.Unloading();
    TMpvRequest request;
    request.What = "stop";
    request.ClearsPlaylist = args.size() == 1;
    // The loader forgets its entries at once, while FState keeps showing the playlist until the
    // reply confirms the stop in HandleReply.
    if (request.ClearsPlaylist)
        FLoader.PlaylistCleared();
    (void)Command(args, request);
}

void TMpvPlayer::WhenLoaded(std::function<void(const std::string &error)> done)
{
    FLoader.WhenLoaded(std::move(done));
}

// The request carries no name, so a text that mpv fails to show raises no MediaError.
void TMpvPlayer::ShowText(const std::string &text)
{
    FClient.AwaitReplies();
    const std::string ms = std::to_string(ShowTextMs);
    // mpv_command expands no properties: a file name with "${...}" in it shows as it is.
    (void)Command({"show-text", text.c_str(), ms.c_str()}, {});
}

void TMpvPlayer::SetURL(const std::string &path)
{
    SetURL(path, 0);
}

void TMpvPlayer::SetURL(const std::string &path, double startSeconds)
{
    FClient.AwaitReplies();
    OpenItem(path, true, startSeconds);
}

// The link is judged before anything is touched, so a refused one leaves the current media
// playing.
void TMpvPlayer::OpenStream(const std::string &url)
{
    if (const std::string refusal = StreamUrlRefusal(url); !refusal.empty())
        throw std::runtime_error(refusal);
    FClient.AwaitReplies();
    OpenItem(url, false, 0);
}

// Opens a local file, a playlist file or a link in place of what is there. The old load's waiter,
// scan and stop state are dropped first. If anything throws afterwards, mpv is unloaded before the
// exception goes on, so the old media does not keep playing behind an error.
void TMpvPlayer::OpenItem(const std::string &item, bool local, double startSeconds)
{
    FLoader.Replace();
    FScan.End();
    FStopped = false;
    FItem.SetLeavingEnd(false);
    FStoppedItem = -1;
    try {
        const std::string file = local ? TMediaLoader::LocalPath(item) : item;
        // Events still queued belong to the media being replaced.
        FClient.Drain();
        if (local && TWplFile::IsPlaylist(file)) {
            const std::vector<std::string> items = TWplFile::Read(file);
            // Sent ahead of the items, so that the first one opens paused or running as FAutoStart
            // says.
            SetFlag(mpvprop::Pause, !FAutoStart, "pause", ESent::Pause);
            // An empty playlist is no error: the player just ends up with nothing loaded. It must
            // not reach OpenPlaylist, which takes the first item without looking.
            if (items.empty()) {
                Unload({"stop"});
                return;
            }
            FLoader.OpenPlaylist(items);
            return;
        }
        // A link has no file to look up, so the outcome of opening it comes only through mpv's
        // events.
        if (local)
            TMediaLoader::CheckReadable(file);
        SetFlag(mpvprop::Pause, !FAutoStart, "pause", ESent::Pause);
        FLoader.OpenFile(file, startSeconds);
    } catch (...) {
        Unload({"stop"});
        throw;
    }
}

// mpv gives the file name as the title of media that has none. When the two are equal the result
// is empty, so a caller can tell a real title from a repeated name.
std::string TMpvPlayer::MediaTitle()
{
    if (Idle())
        return {};
    const TObserved &now = FState.Values();
    return now.MediaTitle == now.FileName ? std::string() : now.MediaTitle;
}

// Takes effect at the next OpenItem; what is loaded now plays or stays paused as before.
void TMpvPlayer::SetAutoStart(bool value)
{
    FAutoStart = value;
}

int TMpvPlayer::Volume()
{
    return FState.Volume();
}

void TMpvPlayer::SetVolume(int value)
{
    FClient.AwaitReplies();
    // Values outside the range are moved to its edge, not refused: 130 becomes 100 and -5 becomes
    // 0.
    value = std::clamp(value, 0, 100);
    SetDouble(mpvprop::Volume, value, "volume", ESent::Volume);
}

void TMpvPlayer::SetRate(double value)
{
    FClient.AwaitReplies();
    FScan.SetRate(value);
    // Those who show the speed learn of it as of mpv's reports.
    emit ObservedChanged();
}

bool TMpvPlayer::Mute()
{
    return FState.Mute();
}

void TMpvPlayer::SetMute(bool value)
{
    FClient.AwaitReplies();
    SetFlag(mpvprop::Mute, value, "mute", ESent::Mute);
}

// Worked out from the clock between mpv's reports, so asking for it often never waits for the
// core.
double TMpvPlayer::CurrentPosition()
{
    return Idle() ? 0 : FClock.At(Now(), FState.Values().Duration);
}

// The clock jumps to the target at once, before mpv has moved; reports that come while the seek is
// pending do not pull it back. A negative target becomes 0, and there is no upper limit here.
void TMpvPlayer::SetCurrentPosition(double seconds)
{
    FClient.AwaitReplies();
    if (Idle())
        return;
    seconds = std::max(0.0, seconds);
    TMpvRequest request;
    request.Kind = TMpvRequest::Seek;
    request.What = "seek";
    // The same text serves as the seek's argument and in the message if it fails: 12.5 is sent as
    // "12.500000".
    request.Path = std::to_string(seconds);
    // Lets HandleReply tell a real failure from a seek overtaken by another item.
    request.ItemEvents = FItem.Events();
    FClock.MovedTo(seconds, Now());
    (void)Command({"seek", request.Path.c_str(), "absolute+exact"}, request);
}

// Resumes a paused or stopped item, starts an ended one again, or reopens the one that Stop
// unloaded while it was opening. With nothing loaded and no such item it does nothing.
void TMpvPlayer::Play()
{
    FClient.AwaitReplies();
    FScan.End();
    if (Idle()) {
        // The item that Stop unloaded before it opened is opened again.
        if (FStopped && FStoppedItem >= 0 && FStoppedItem < FState.Values().PlaylistCount) {
            const int item = static_cast<int>(FStoppedItem);
            const std::string index = std::to_string(item);
            FStopped = false;
            FStoppedItem = -1;
            SetFlag(mpvprop::Pause, false, "play", ESent::Pause);
            TMpvRequest request;
            request.What = "play";
            StartItem({"playlist-play-index", index.c_str()}, request, item);
        }
        return;
    }
    // Read before the flag is sent, because SetProperty records the new value in FState, from
    // which Paused answers.
    const bool paused = Paused();
    FStopped = false;
    SetFlag(mpvprop::Pause, false, "play", ESent::Pause);
    // The seek to the start is already on its way, so a second Play in quick succession does not
    // send another.
    if (FItem.LeavingEnd())
        return;
    if (FState.Values().EndReached) {
        LeaveEnd();
    } else if (paused && FItem.IsLoaded()) {
        // mpv does not report reaching the end after a seek past it while paused.
        CheckEnd(true);
    }
}

// Asks mpv whether the item is at its end without waiting; HandleReply takes the answer. The
// counters stored with the question show whether it still applies. Asked by Play at 3 pauses sent,
// with a Pause making it 4 before the reply, the answer no longer restarts the item.
void TMpvPlayer::CheckEnd(bool leave)
{
    TMpvRequest request;
    request.Kind = TMpvRequest::EndCheck;
    request.ItemEvents = FItem.Events();
    request.LeavesEnd = leave;
    request.PausesSent = FPausesSent;
    // Registered before it is sent, so the reply finds its request. If mpv does not take it,
    // Unsent removes it again, silently because it has no name.
    const uint64_t id = FClient.Register(std::move(request));
    if (const int rc = FClient.GetPropertyAsync(id, mpvprop::EofReached, MPV_FORMAT_FLAG); rc < 0)
        FClient.Unsent(id, rc);
}

// Starts an ended item from the beginning. With LeavesEnd set on the request, a failed seek clears
// the mark again in HandleReply.
void TMpvPlayer::LeaveEnd()
{
    TMpvRequest request;
    request.Kind = TMpvRequest::Seek;
    request.LeavesEnd = true;
    // Must be set before Command, whose UpdateClock would otherwise find EndReached still true and
    // hold the clock at a standstill.
    FItem.SetLeavingEnd(true);
    FClock.MovedTo(0, Now());
    (void)Command({"seek", "0", "absolute+keyframes"}, request);
    // Unpaused at its end, mpv may have paused there by itself (keep-open) before the seek.
    SetFlag(mpvprop::Pause, false, "play", ESent::Pause);
}

// An item that has opened stays loaded, paused at its start; one still opening is unloaded, with
// its index kept so that Play can open it again.
void TMpvPlayer::Stop()
{
    FClient.AwaitReplies();
    FScan.End();
    // Announcements already made tell whether the item has opened.
    FClient.Drain();
    if (Idle())
        return;
    // Set before the unloading: the loader asks LoadStopped for each playlist item still waiting,
    // and then appends it without starting playback.
    FStopped = true;
    // Paused, an item that has not opened goes on opening, and when it fails mpv opens the next
    // one: through a playlist of broken files for minutes. Unloaded, nothing more is opened.
    if (!FItem.IsLoaded()) {
        // Taken before Unload changes the item's state. A start that was requested but not yet
        // announced has its own index; otherwise the position mpv last reported is the item.
        FStoppedItem = FItem.Starting() ? FItem.StartingIndex() : FState.Values().PlaylistPos;
        // Nobody waits for a file that will not open now.
        FLoader.Finish({});
        Unload({"stop", "keep-playlist"});
        return;
    }
    SetFlag(mpvprop::Pause, true, "stop", ESent::Pause);
    // The start is a key frame: no need to decode up to an exact position.
    TMpvRequest request;
    request.Kind = TMpvRequest::Seek;
    FClock.MovedTo(0, Now());
    (void)Command({"seek", "0", "absolute+keyframes"}, request);
}

void TMpvPlayer::Pause()
{
    FClient.AwaitReplies();
    FScan.End();
    // mpv is already paused after Stop. Returning here keeps the state Stopped instead of turning
    // it into Paused.
    if (Idle() || FStopped)
        return;
    SetFlag(mpvprop::Pause, true, "pause", ESent::Pause);
}

// No pause flag is sent, so a player that is paused or stopped opens the next item paused.
void TMpvPlayer::Next()
{
    FClient.AwaitReplies();
    const int pos = FState.Values().PlaylistPos;
    // With 3 items at position 2, 2 + 1 >= 3 ends it here. The check is needed because "force"
    // makes mpv end playback when there is no further item.
    if (Idle() || pos < 0 || pos + 1 >= FState.Values().PlaylistCount)
        return;
    FStopped = false;
    TMpvRequest request;
    request.What = "next";
    StartItem({"playlist-next", "force"}, request, pos + 1);
}

void TMpvPlayer::Previous()
{
    FClient.AwaitReplies();
    if (Idle() || FState.Values().PlaylistPos <= 0)
        return;
    FStopped = false;
    TMpvRequest request;
    request.What = "previous";
    StartItem({"playlist-prev", "force"}, request, FState.Values().PlaylistPos - 1);
}

bool TMpvPlayer::Paused() const
{
    return FState.Paused();
}

// The order decides where several conditions hold at once. Stop also pauses mpv, so Stopped comes
// before Paused; a reverse scan can pause it through ScanSetPaused; and keep-open pauses it at the
// end, so Ended comes before Paused as well.
EPlayState TMpvPlayer::PlayState()
{
    if (Idle())
        return EPlayState::Nothing;
    if (FStopped)
        return EPlayState::Stopped;
    if (FScan.Reversing())
        return EPlayState::ScanReverse;
    if (!FItem.LeavingEnd() && FState.Values().EndReached)
        return EPlayState::Ended;
    if (Paused())
        return EPlayState::Paused;
    return FScan.Forwarding() ? EPlayState::ScanForward : EPlayState::Playing;
}

// Keeps the computed position in step with playback: at the scan's speed while the item really
// runs, at speed 0 otherwise. It is called after every event, command and property change, because
// each of them can alter one of the conditions.
void TMpvPlayer::UpdateClock()
{
    // An item leaving its end counts as running although EndReached is still set, since the seek
    // to its start has already been sent.
    const bool running = !Idle() && FItem.IsLoaded() && !FStopped && !Paused() &&
                         (FItem.LeavingEnd() || !FState.Values().EndReached);
    FClock.SetSpeed(running ? FScan.Speed() : 0, Now());
    // Reduces the scan to 1, -1 or 0 and compares it with the last one seen, so a scan that begins
    // or ends by whatever route is announced once.
    const int scan = FScan.Forwarding() ? 1 : FScan.Reversing() ? -1 : 0;
    if (scan != FScanSeen) {
        // Stored before the signal: a listener that calls back into the player gets here again and
        // must find nothing new.
        FScanSeen = scan;
        emit ObservedChanged();
    }
}

void TMpvPlayer::SetFocus()
{
    emit FocusRequested();
}

// Prefers the path the item was handed over with; mpv's own report serves for an entry the loader
// did not know.
std::string TMpvPlayer::CurrentItem() const
{
    if (Idle())
        return {};
    return FItem.Path().empty() ? FState.Values().Path : FItem.Path();
}

double TMpvPlayer::Duration()
{
    return FState.Values().Duration;
}

int TMpvPlayer::PlaylistCount() const
{
    return FState.Values().PlaylistCount;
}

int TMpvPlayer::PlaylistPos()
{
    return FState.Values().PlaylistPos;
}

void TMpvPlayer::FastForward()
{
    FClient.AwaitReplies();
    if (Idle())
        return;
    FStopped = false;
    FScan.Forward();
}

void TMpvPlayer::FastReverse()
{
    FClient.AwaitReplies();
    if (Idle())
        return;
    // A forward scan still running is ended before the reverse one begins.
    FScan.End();
    FStopped = false;
    FScan.Reverse();
    // Its timer has started only now.
    UpdateClock();
}

uint64_t TMpvPlayer::LoadStart(std::initializer_list<const char *> args, TMpvRequest request,
                               int index)
{
    FState.PlaylistSent();
    return StartItem(args, std::move(request), index);
}

// Unlike LoadStart this does not go through StartItem, so adding an item to the playlist does not
// mark it as the one being opened.
uint64_t TMpvPlayer::LoadCommand(std::initializer_list<const char *> args, TMpvRequest request)
{
    FState.PlaylistSent();
    return Command(args, std::move(request));
}

void TMpvPlayer::LoadUnload()
{
    Unload({"stop"});
}

// Shows the message over the video as well as emitting it. It is reached from the handling of an
// end-of-file event, where ShowText's AwaitReplies returns without waiting.
void TMpvPlayer::LoadRunStopped(const std::string &text)
{
    ShowText(text);
    emit MediaError(QString::fromStdString(text));
    emit ObservedChanged();
}

bool TMpvPlayer::LoadStopped()
{
    return FStopped;
}

void TMpvPlayer::LoadError(const std::string &text)
{
    emit MediaError(QString::fromStdString(text));
}

void TMpvPlayer::ScanAwaitReplies()
{
    FClient.AwaitReplies();
}

bool TMpvPlayer::ScanHasMedia()
{
    return !Idle();
}

double TMpvPlayer::ScanPosition()
{
    return FClock.At(Now(), FState.Values().Duration);
}

// `to` only moves the clock; mpv itself is told to go back one second from where it is. The
// request is nameless, so a step that mpv refuses is passed over quietly.
void TMpvPlayer::ScanStepBack(double to)
{
    FClock.MovedTo(to, Now());
    TMpvRequest request;
    request.Kind = TMpvRequest::Seek;
    (void)Command({"seek", "-1", "relative+exact"}, request);
}

void TMpvPlayer::ScanSetSpeed(double speed, const char *what)
{
    SetDouble(mpvprop::Speed, speed, what);
}

// Pausing this way also raises FPausesSent, so an end check still open from Play will not restart
// the item.
void TMpvPlayer::ScanSetPaused(bool paused, const char *what)
{
    SetFlag(mpvprop::Pause, paused, what, ESent::Pause);
}

void TMpvPlayer::ScanFailed(const std::string &text)
{
    emit MediaError(QString::fromStdString(text));
}

std::vector<IPlayer::TTrack> TMpvPlayer::Tracks()
{
    if (Idle())
        return {};
    return FState.Tracks();
}

// An id of 0 switches the kind of track off. Any other id must be in the current list, which is
// empty when nothing is loaded, so then only 0 gets as far as mpv.
void TMpvPlayer::SelectTrack(bool subtitle, int64_t id)
{
    if (id != 0) {
        const std::vector<TTrack> tracks = Tracks();
        if (std::none_of(tracks.begin(), tracks.end(),
                         [&](const TTrack &t) { return t.IsSubtitle == subtitle && t.Id == id; }))
            throw std::runtime_error(std::string("The item has no ") +
                                     (subtitle ? "subtitle" : "audio") + " track " +
                                     std::to_string(id));
    }
    const std::string value = id == 0 ? "no" : std::to_string(id);
    // Set with a call that waits for the core, so that a refusal can be thrown to the caller
    // instead of arriving later as an event.
    if (const int rc =
            FClient.SetString(subtitle ? mpvprop::SubtitleTrack : mpvprop::AudioTrack, value);
        rc < 0)
        throw std::runtime_error(std::string("Player: track choice failed: ") +
                                 mpv_error_string(rc));
    // The choice is made: the next status shows it, before mpv reports the list again.
    if (FState.TrackSelected(subtitle, id))
        emit ObservedChanged();
}

std::vector<std::string> TMpvPlayer::PlaylistItems()
{
    return FState.PlaylistItems();
}

std::shared_ptr<const std::vector<std::string>> TMpvPlayer::SharedPlaylistItems()
{
    return FState.SharedPlaylistItems();
}

std::vector<IPlayer::TChapter> TMpvPlayer::Chapters()
{
    if (Idle())
        return {};
    return FState.Chapters();
}

int TMpvPlayer::Chapter()
{
    return Idle() ? -1 : FState.Values().Chapter;
}

void TMpvPlayer::SetChapter(int index)
{
    FClient.AwaitReplies();
    // Indexes count from 0 and messages from 1: index 4 of 4 chapters gives "no chapter 5". With
    // nothing loaded the list is empty and every index is refused.
    if (index < 0 || index >= static_cast<int>(Chapters().size()))
        throw std::runtime_error("The item has no chapter " + std::to_string(index + 1));
    const std::string text = std::to_string(index);
    TMpvRequest request;
    request.What = "chapter";
    (void)Command({"set", mpvprop::Chapter, text.c_str()}, request);
}

// Both loop properties are sent each time, so choosing one mode ends the other: One gives "inf"
// and "no", All gives "no" and "inf", anything else "no" twice.
void TMpvPlayer::SetRepeat(ERepeat value)
{
    FClient.AwaitReplies();
    FRepeat = value;
    TMpvRequest request;
    request.What = "repeat";
    (void)Command({"set", mpvprop::LoopFile, value == ERepeat::One ? "inf" : "no"}, request);
    (void)Command({"set", mpvprop::LoopPlaylist, value == ERepeat::All ? "inf" : "no"}, request);
    emit ObservedChanged();
}

void TMpvPlayer::SetAudioDelay(double seconds)
{
    FClient.AwaitReplies();
    FAudioDelay = seconds;
    SetDouble(mpvprop::AudioDelay, seconds, "audio delay");
    emit ObservedChanged();
}

void TMpvPlayer::SetSubDelay(double seconds)
{
    FClient.AwaitReplies();
    FSubDelay = seconds;
    SetDouble(mpvprop::SubDelay, seconds, "subtitle delay");
    emit ObservedChanged();
}

// The path is checked before the player's state, so a bad path is reported as such even when
// nothing is loaded. "select" makes the added file the current subtitle track.
void TMpvPlayer::AddSubtitleFile(const std::string &path)
{
    FClient.AwaitReplies();
    const std::string file = TMediaLoader::LocalPath(path);
    TMediaLoader::CheckReadable(file);
    if (Idle())
        throw std::runtime_error("Nothing is loaded");
    TMpvRequest request;
    request.What = "subtitle file";
    (void)Command({"sub-add", file.c_str(), "select"}, request);
}

// The gate before an edit: while the loader is still handing items over, indexes do not yet refer
// to a complete playlist, so it throws.
int TMpvPlayer::EditablePlaylistCount()
{
    FClient.AwaitReplies();
    if (FLoader.Feeding())
        throw std::runtime_error("The playlist is still being loaded");
    // Not asked of mpv: a question that waits may be answered before edits sent earlier are
    // carried out. The items shown count every edit sent.
    return FState.Values().PlaylistCount;
}

// Works out the playlist as it will be and shows it before mpv confirms the edit. `renumber` maps
// an old index to its new one, or to -1 for an item that goes; `at` is the place of `added`, below
// 0 for none. With A, B, C and X added at 1, the old items go to 0, 2 and 3, giving A, X, B, C.
void TMpvPlayer::PlaylistEdited(const std::function<int(int)> &renumber, const std::string &added,
                                int at)
{
    FLoader.Renumber(renumber);
    const std::vector<std::string> &before = FState.PlaylistItems();
    std::vector<std::string> items(before.size() + (at >= 0 ? 1 : 0));
    // Marks the filled places, so that gaps left by removed items can be told from items. Removing
    // B from A, B, C puts A at 0 and C at 1; place 2 stays unfilled and is left out below.
    std::vector<bool> placed(items.size(), false);
    for (int i = 0; i < static_cast<int>(before.size()); ++i)
        if (const int k = renumber(i); k >= 0 && k < static_cast<int>(items.size())) {
            items[static_cast<std::size_t>(k)] = before[static_cast<std::size_t>(i)];
            placed[static_cast<std::size_t>(k)] = true;
        }
    if (at >= 0 && at < static_cast<int>(items.size())) {
        items[static_cast<std::size_t>(at)] = added;
        placed[static_cast<std::size_t>(at)] = true;
    }
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (placed[i])
            kept.push_back(std::move(items[i]));
    // The current position moves with its item, and becomes -1 when that item is removed or there
    // was none.
    const int pos = FState.Values().PlaylistPos;
    if (FState.PlaylistEdited(std::move(kept), pos >= 0 ? renumber(pos) : -1))
        emit ObservedChanged();
}

// Announces the edit to FState before sending it. Each announcement needs its answer: HandleReply
// gives it when the reply comes.
uint64_t TMpvPlayer::EditCommand(std::initializer_list<const char *> args, const char *what)
{
    TMpvRequest request;
    request.What = what;
    request.EditsPlaylist = true;
    FState.PlaylistEditSent();
    const uint64_t id = Command(args, std::move(request));
    // No reply will follow an id of 0, so the edit is closed here; otherwise FState would go on
    // waiting for it.
    if (id == 0)
        FState.PlaylistEditAnswered();
    return id;
}

void TMpvPlayer::AddToPlaylist(const std::string &path, int at)
{
    const std::string file = TMediaLoader::LocalPath(path);
    TMediaLoader::CheckReadable(file);
    AddItem(file, at);
}

void TMpvPlayer::AddStreamToPlaylist(const std::string &url, int at)
{
    if (const std::string refusal = StreamUrlRefusal(url); !refusal.empty())
        throw std::runtime_error(refusal);
    AddItem(url, at);
}

void TMpvPlayer::AddItem(const std::string &item, int at)
{
    // An idle player with an empty playlist needs no edit at all, so the check that refuses edits
    // during loading is skipped.
    const int count = Idle() && FState.Values().PlaylistCount == 0 ? 0 : EditablePlaylistCount();
    if (at < 0 || at > count)
        throw std::runtime_error("The playlist has no place " + std::to_string(at + 1));
    // With nothing to add to, the item is opened instead. Its first character tells a local file
    // from a link, as LocalPath's results begin with "/". Play follows, so that playback is asked
    // for whatever FAutoStart says.
    if (count == 0) {
        FClient.AwaitReplies();
        OpenItem(item, item.front() == '/', 0);
        Play();
        if (FState.PlaylistEdited({item}, 0))
            emit ObservedChanged();
        return;
    }
    FState.PlaylistSent();
    FState.PlaylistEditSent();
    // mpv 0.35's loadfile has no insert-next: appended, then moved into its place.
    FLoader.AppendFile(item, at);
    // With 3 items and `at` 1, the new one lands at index 3 and "playlist-move 3 1" brings it
    // forward. With `at` 3 it is already in place.
    if (at < count) {
        const std::string from = std::to_string(count), to = std::to_string(at);
        (void)EditCommand({"playlist-move", from.c_str(), to.c_str()}, "playlist move");
    }
    PlaylistEdited([at](int i) { return i >= at ? i + 1 : i; }, item, at);
}

void TMpvPlayer::RemoveFromPlaylist(int index)
{
    const int count = EditablePlaylistCount();
    if (index < 0 || index >= count)
        throw std::runtime_error("The playlist has no item " + std::to_string(index + 1));
    const std::string text = std::to_string(index);
    (void)EditCommand({"playlist-remove", text.c_str()}, "playlist remove");
    // Removing index 1 of 3 keeps 0, maps 1 to -1 and moves 2 down to 1.
    PlaylistEdited([index](int i) { return i == index ? -1 : i > index ? i - 1 : i; });
}

void TMpvPlayer::MovePlaylistItem(int from, int to)
{
    const int count = EditablePlaylistCount();
    // Both indexes must name existing items, so `to` is the final place and not a gap after the
    // last one. The message names `from` if that is wrong, otherwise `to`.
    if (from < 0 || from >= count || to < 0 || to >= count)
        throw std::runtime_error("The playlist has no item " +
                                 std::to_string((from < 0 || from >= count ? from : to) + 1));
    if (from == to)
        return;
    // mpv puts the item before the one at its second index.
    const std::string a = std::to_string(from), b = std::to_string(to > from ? to + 1 : to);
    (void)EditCommand({"playlist-move", a.c_str(), b.c_str()}, "playlist move");
    // Follows the same move in the shown list. For A, B, C, D from 0 to 2, mpv gets "playlist-move
    // 0 3"; here 0 goes to 2, 1 and 2 step down to 0 and 1, and 3 stays, giving B, C, A, D.
    PlaylistEdited([from, to](int i) {
        if (i == from)
            return to;
        if (from < to && i > from && i <= to)
            return i - 1;
        if (to < from && i >= to && i < from)
            return i + 1;
        return i;
    });
}

void TMpvPlayer::ClearPlaylist()
{
    (void)EditablePlaylistCount();
    const int pos = FState.Values().PlaylistPos;
    (void)EditCommand({"playlist-clear"}, "playlist clear");
    // mpv's playlist-clear keeps the current item, which becomes index 0. Without a current item,
    // no index matches -1 and the list ends up empty.
    PlaylistEdited([pos](int i) { return i == pos ? 0 : -1; });
}

// Works while a playlist is still being handed over, unlike the edits, and starts playback even
// after Stop or Pause. If mpv cannot give the count, the fallback 0 makes every index fail.
void TMpvPlayer::SetPlaylistPos(int index)
{
    FClient.AwaitReplies();
    // Asked of mpv: the items sent may not all be counted in what it has reported yet.
    const int64_t count = FClient.GetInt64(mpvprop::PlaylistCount, 0);
    if (index < 0 || index >= count)
        throw std::runtime_error("The playlist has no item " + std::to_string(index + 1));
    FScan.End();
    const std::string text = std::to_string(index);
    FStopped = false;
    FStoppedItem = -1;
    SetFlag(mpvprop::Pause, false, "play", ESent::Pause);
    TMpvRequest request;
    request.What = "play";
    StartItem({"playlist-play-index", text.c_str()}, request, index);
}

bool TMpvPlayer::Idle() const
{
    return FItem.Idle(FState.Values().Idle);
}

// Every command of the player passes through here, so that seeks are tracked and the clock is
// updated in one place.
uint64_t TMpvPlayer::Command(std::initializer_list<const char *> args, TMpvRequest request)
{
    const bool seek = request.Kind == TMpvRequest::Seek;
    const uint64_t id = FClient.Command(args, std::move(request));
    // A seek mpv did not take must not count as pending: no reply would end it, and
    // PropertyChanged would keep ignoring reported positions.
    if (id != 0 && seek)
        FItem.SeekSent(id);
    UpdateClock();
    return id;
}

void TMpvPlayer::SetFlag(const char *name, bool value, const char *what, ESent sent)
{
    int flag = value ? 1 : 0;
    // Counts requests to pause, not to resume. A CheckEnd answer compares this number to see
    // whether a pause was asked for after the question.
    if (value && std::strcmp(name, mpvprop::Pause) == 0)
        ++FPausesSent;
    SetProperty(name, MPV_FORMAT_FLAG, &flag, what, sent, flag);
}

// mpv gets the exact value, while the record in FState is a whole number: 49.6 is noted as 50.
void TMpvPlayer::SetDouble(const char *name, double value, const char *what, ESent sent)
{
    SetProperty(name, MPV_FORMAT_DOUBLE, &value, what, sent, static_cast<int>(std::lround(value)));
}

// `data` may point to a local variable of the caller, since mpv_set_property_async copies the
// value before it returns.
void TMpvPlayer::SetProperty(const char *name, int format, void *data, const char *what, ESent sent,
                             int value)
{
    TMpvRequest request;
    request.Kind = TMpvRequest::Set;
    request.What = what;
    const uint64_t id = FClient.Register(std::move(request));
    // Recorded under the reply id before sending, so that Settle can match the reply to the value.
    FState.Sent(sent, id, value);
    if (const int rc = FClient.SetPropertyAsync(id, name, format, data); rc < 0) {
        // Withdraws the record just made, as no reply will come to settle it.
        FState.Sent(sent, 0, 0);
        FClient.Unsent(id, rc);
    }
    UpdateClock();
}
