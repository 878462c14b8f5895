// The embedded player over libmpv.
#include "playback/u_MpvPlayer.h"

#include "base/u_Text.h"
#include "playback/u_WplFile.h"

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cmath>
#include <filesystem>
#include <mpv/client.h>
#include <span>
#include <stdexcept>
#include <string_view>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

// Property names and the reply ids under which their changes arrive.
namespace prop
{
const char *const TimePos = "time-pos", *const Duration = "duration", *const Pause = "pause",
                  *const Volume = "volume", *const Mute = "mute", *const IdleActive = "idle-active",
                  *const EofReached = "eof-reached", *const Speed = "speed", *const Path = "path",
                  *const PlaylistPos = "playlist-pos", *const PlaylistCount = "playlist-count";
}
enum : uint64_t {
    idTimePos = 1,
    idDuration,
    idPause,
    idVolume,
    idMute,
    idIdle,
    idEndReached,
    idPath,
    idPlaylistPos,
    idPlaylistCount,
    // Replies to our own requests are numbered from here on.
    idFirstReply = 1000
};

constexpr double ScanSpeed = 5.0;
constexpr int ReverseStepMs = 200;
constexpr std::size_t MaxLoadsInFlight = 100;
// mpv refuses requests, and drops events, once a client has about a thousand unanswered
// requests and queued events; a few clients sending as fast as they are answered get there.
constexpr std::size_t MaxUnanswered = 400;
constexpr std::chrono::seconds MaxReplyWait{5};

TPositionClock::TTime Now()
{
    return std::chrono::steady_clock::now();
}

/// The absolute form of `path`: it starts with "/", which mpv never reads as a protocol.
std::string AbsoluteLocal(const std::string &path)
{
    std::string result = fs::absolute(fs::path(path)).string();
    if (result.empty() || result[0] != '/')
        throw std::runtime_error("Cannot play " + path + ": not a local file");
    return result;
}

bool IsPlaylistFile(const std::string &path)
{
    const std::string name = fs::path(path).filename().string();
    if (name.size() < 4)
        return false;
    return SameText(std::string_view(name).substr(name.size() - 4), ".wpl");
}

/// Checks before mpv sees it that `path` is a file this process can read.
void CheckReadableFile(const std::string &path)
{
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (!fs::exists(st))
        throw std::runtime_error("Cannot play " + path + ": the file does not exist");
    if (!fs::is_regular_file(st))
        throw std::runtime_error("Cannot play " + path + ": not a file");
    if (access(path.c_str(), R_OK) != 0)
        throw std::runtime_error("Cannot play " + path + ": the file cannot be read");
}

} // namespace

TMpvPlayer::TMpvPlayer(const TMpvConfig &config, QObject *parent) : QObject(parent)
{
    std::setlocale(LC_NUMERIC, "C");
    mpv_handle *handle = mpv_create();
    if (!handle)
        throw std::runtime_error("Cannot create the mpv player");
    FHandle.reset(handle, mpv_terminate_destroy);

    SetOption("vo", config.RenderVideo ? "libmpv" : "null");
    // Decoding is in software; probing GPU decoders only costs start-up time and log noise.
    SetOption("hwdec", "no");
    SetOption("gpu-hwdec-interop", "no");
    if (!config.AudioOutput.empty())
        SetOption("ao", config.AudioOutput);
    SetOption("idle", "yes");
    // The last item stays loaded at its end, so Play can start it again.
    SetOption("keep-open", "yes");
    // Nothing beyond plain local playback: no scripts, no downloader hook, no key bindings,
    // no reference files pulling in other files.
    SetOption("ytdl", "no");
    SetOption("load-scripts", "no");
    SetOption("load-stats-overlay", "no");
    SetOption("load-osd-console", "no");
    SetOption("load-auto-profiles", "no");
    SetOption("input-default-bindings", "no");
    SetOption("input-vo-keyboard", "no");
    SetOption("osc", "no");
    SetOption("access-references", "no");
    SetOption("audio-client-name", "Lumbrel");
    if (const int rc = mpv_initialize(handle); rc < 0)
        throw std::runtime_error(std::string("Cannot start the mpv player: ") +
                                 mpv_error_string(rc));

    // Whole seconds: mpv then reports the position once a second instead of at every frame,
    // which would wake the GUI thread for nothing anyone shows.
    mpv_observe_property(handle, idTimePos, prop::TimePos, MPV_FORMAT_INT64);
    mpv_observe_property(handle, idDuration, prop::Duration, MPV_FORMAT_DOUBLE);
    mpv_observe_property(handle, idPause, prop::Pause, MPV_FORMAT_FLAG);
    mpv_observe_property(handle, idVolume, prop::Volume, MPV_FORMAT_DOUBLE);
    mpv_observe_property(handle, idMute, prop::Mute, MPV_FORMAT_FLAG);
    mpv_observe_property(handle, idIdle, prop::IdleActive, MPV_FORMAT_FLAG);
    mpv_observe_property(handle, idEndReached, prop::EofReached, MPV_FORMAT_FLAG);
    mpv_observe_property(handle, idPath, prop::Path, MPV_FORMAT_STRING);
    mpv_observe_property(handle, idPlaylistPos, prop::PlaylistPos, MPV_FORMAT_INT64);
    mpv_observe_property(handle, idPlaylistCount, prop::PlaylistCount, MPV_FORMAT_INT64);

    FReverseTimer.setInterval(ReverseStepMs);
    connect(&FReverseTimer, &QTimer::timeout, this, [this] {
        // A timer slot must not let an exception into the event loop.
        try {
            ReverseStep();
        } catch (const std::exception &e) {
            FReverseTimer.stop();
            emit MediaError(QString::fromUtf8(e.what()));
        }
    });
    mpv_set_wakeup_callback(handle, &TMpvPlayer::Wakeup, this);
}

TMpvPlayer::~TMpvPlayer()
{
    // Once this returns mpv runs no callback into this object; queued drains die with it.
    mpv_set_wakeup_callback(FHandle.get(), nullptr, nullptr);
}

void TMpvPlayer::Wakeup(void *self)
{
    // Called on an mpv thread: only queue a drain onto the GUI thread, and only one at a time.
    auto *player = static_cast<TMpvPlayer *>(self);
    if (!player->FDrainQueued.exchange(true))
        QMetaObject::invokeMethod(player, &TMpvPlayer::DrainEvents, Qt::QueuedConnection);
}

void TMpvPlayer::DrainEvents()
{
    FDrainQueued = false;
    for (;;) {
        const mpv_event *event = mpv_wait_event(FHandle.get(), 0);
        if (event->event_id == MPV_EVENT_NONE)
            break;
        HandleEvent(*event);
    }
}

void TMpvPlayer::HandleEvent(const mpv_event &event)
{
    ++FEventDepth;
    struct TLeave {
        int &Depth;
        ~TLeave() { --Depth; }
    } leave{FEventDepth};
    switch (event.event_id) {
    case MPV_EVENT_PROPERTY_CHANGE: {
        const auto &change = *static_cast<const mpv_event_property *>(event.data);
        const bool hasValue = change.format != MPV_FORMAT_NONE && change.data;
        const double number = hasValue && change.format == MPV_FORMAT_DOUBLE
                                  ? *static_cast<const double *>(change.data)
                                  : 0.0;
        const bool flag = hasValue && change.format == MPV_FORMAT_FLAG &&
                          *static_cast<const int *>(change.data) != 0;
        const int64_t integer = hasValue && change.format == MPV_FORMAT_INT64
                                    ? *static_cast<const int64_t *>(change.data)
                                    : -1;
        const TObserved before = FObserved;
        switch (event.reply_userdata) {
        case idTimePos:
            // Until mpv has made the last seek, what it reports may be from before it.
            if (FSeekReply == 0)
                FClock.Reported(integer, Now());
            break;
        case idDuration:
            FObserved.Duration = number;
            break;
        case idPause:
            FObserved.Pause = flag;
            // mpv does not always report reaching the end (a seek past it, a pause there):
            // asked again whenever playback pauses or restarts.
            if (FItemLoaded)
                CheckEnd(false);
            break;
        case idVolume:
            FObserved.Volume = static_cast<int>(std::lround(number));
            break;
        case idMute:
            FObserved.Mute = flag;
            break;
        case idIdle:
            FObserved.Idle = flag;
            break;
        case idEndReached:
            FObserved.EndReached = flag;
            break;
        case idPath:
            FObserved.Path = hasValue && change.format == MPV_FORMAT_STRING
                                 ? *static_cast<const char *const *>(change.data)
                                 : "";
            break;
        case idPlaylistPos:
            FObserved.PlaylistPos = static_cast<int>(integer);
            break;
        case idPlaylistCount:
            FObserved.PlaylistCount = static_cast<int>(std::max<int64_t>(0, integer));
            break;
        default:
            break;
        }
        const bool observedChanged = before != FObserved;
        switch (event.reply_userdata) {
        case idTimePos:
            emit PositionChanged(static_cast<double>(std::max<int64_t>(0, integer)));
            break;
        case idDuration:
            emit DurationChanged(number);
            break;
        case idPause:
            emit PauseChanged(flag);
            break;
        case idVolume:
            emit VolumeChanged(static_cast<int>(std::lround(number)));
            break;
        case idMute:
            emit MuteChanged(flag);
            break;
        case idIdle:
            emit IdleChanged(flag);
            break;
        default:
            break;
        }
        if (observedChanged)
            emit ObservedChanged();
        break;
    }
    case MPV_EVENT_SET_PROPERTY_REPLY:
    case MPV_EVENT_GET_PROPERTY_REPLY:
    case MPV_EVENT_COMMAND_REPLY:
        HandleReply(event);
        break;
    case MPV_EVENT_START_FILE: {
        const int64_t entry =
            static_cast<const mpv_event_start_file *>(event.data)->playlist_entry_id;
        FItemLoaded = false;
        FItemActive = true;
        ++FItemEvents;
        FSeekReply = 0;
        FLeavingEnd = false;
        // Replies come before what they start: once the reply is in, this is the item.
        if (FStarting && FStartingReply == 0)
            FStarting = false;
        const auto known = FEntries.find(entry);
        FItemPath = known != FEntries.end() ? known->second.Path : std::string();
        FClock.MovedTo(0, Now());
        if (FWaitingEntry >= 0 && entry == FWaitingEntry)
            FWaitingStarted = true;
        // What mpv said of the last item is over; it reports the new one's as it learns them.
        const TObserved before = FObserved;
        FObserved.EndReached = false;
        FObserved.Duration = 0;
        if (known != FEntries.end())
            FObserved.PlaylistPos = known->second.Index;
        if (before != FObserved)
            emit ObservedChanged();
        break;
    }
    case MPV_EVENT_FILE_LOADED:
        FItemLoaded = true;
        ++FItemEvents;
        FItemOpened = true;
        if (FWaitingStarted)
            FinishLoad({});
        emit FileLoaded();
        break;
    case MPV_EVENT_PLAYBACK_RESTART:
        // Restarts come after the replies of the seeks they carry out.
        if (FSeekAnswered)
            FSeekReply = 0;
        FLeavingEnd = false;
        CheckEnd(false);
        emit PlaybackRestarted();
        break;
    case MPV_EVENT_END_FILE: {
        FItemLoaded = false;
        FItemActive = false;
        ++FItemEvents;
        FSeekReply = 0;
        FLeavingEnd = false;
        const auto &end = *static_cast<const mpv_event_end_file *>(event.data);
        if (FWaitingEntry >= 0 && end.playlist_entry_id == FWaitingEntry) {
            if (end.reason != MPV_END_FILE_REASON_ERROR) {
                FinishLoad({}); // stopped or replaced before it opened
                break;
            }
            const std::string error =
                "Cannot play " + FWaitingPath + ": " + mpv_error_string(end.error);
            Unload({"stop"});
            FinishLoad(error);
            break;
        }
        if (end.reason == MPV_END_FILE_REASON_ERROR)
            emit MediaError(QStringLiteral("Cannot play an item: %1")
                                .arg(QString::fromUtf8(mpv_error_string(end.error))));
        // A playlist of which nothing opens ends with one message rather than item by item.
        if (end.reason == MPV_END_FILE_REASON_ERROR && FPlaylistItems > 0 && !FItemOpened &&
            ++FItemsFailed >= FPlaylistItems) {
            emit MediaError(QStringLiteral("None of the %1 items of the playlist can be played")
                                .arg(FPlaylistItems));
            FPlaylistItems = 0;
        }
        break;
    }
    default:
        break;
    }
    UpdateClock();
}

void TMpvPlayer::HandleReply(const mpv_event &event)
{
    const auto found = FRequests.find(event.reply_userdata);
    if (found == FRequests.end())
        return;
    const TRequest request = std::move(found->second);
    FRequests.erase(found);
    const bool ok = event.error >= 0;
    const std::string error = ok ? std::string() : mpv_error_string(event.error);

    if (event.reply_userdata == FSeekReply) {
        FSeekAnswered = ok;
        if (!ok)
            FSeekReply = 0;
    }
    if (event.reply_userdata == FStartingReply) {
        FStartingReply = 0;
        if (!ok)
            FStarting = false;
    }
    const TObserved before = FObserved;
    FPauseSent.Settle(event.reply_userdata, ok, FObserved.Pause);
    FMuteSent.Settle(event.reply_userdata, ok, FObserved.Mute);
    FVolumeSent.Settle(event.reply_userdata, ok, FObserved.Volume);
    if (ok && request.ClearsPlaylist) {
        FObserved.PlaylistCount = 0;
        FObserved.PlaylistPos = -1;
    }
    if (before != FObserved)
        emit ObservedChanged();

    switch (request.Kind) {
    case TRequest::EndCheck: {
        const auto &value = *static_cast<const mpv_event_property *>(event.data);
        const bool atEnd = ok && value.format == MPV_FORMAT_FLAG && value.data &&
                           *static_cast<const int *>(value.data) != 0;
        if (!ok || FItemEvents != request.ItemEvents)
            break; // about an item that is gone
        if (atEnd != FObserved.EndReached && !FLeavingEnd) {
            FObserved.EndReached = atEnd;
            emit ObservedChanged();
        }
        // Play's question: only while the item is still meant to play.
        if (request.LeavesEnd && atEnd && !FStopped && !Paused() && !FLeavingEnd)
            LeaveEnd();
        break;
    }
    case TRequest::Load: {
        if (FLoadsInFlight > 0)
            --FLoadsInFlight;
        int64_t entry = -1;
        if (ok && event.event_id == MPV_EVENT_COMMAND_REPLY) {
            const mpv_node &result = static_cast<const mpv_event_command *>(event.data)->result;
            if (result.format == MPV_FORMAT_NODE_MAP)
                for (int i = 0; i < result.u.list->num; ++i)
                    if (std::string_view(result.u.list->keys[i]) == "playlist_entry_id" &&
                        result.u.list->values[i].format == MPV_FORMAT_INT64)
                        entry = result.u.list->values[i].u.int64;
        }
        if (entry >= 0)
            FEntries[entry] = {request.Path, request.Index};
        const bool waited = request.Waited && event.reply_userdata == FWaitingReply;
        if (waited)
            FWaitingReply = 0;
        if (ok) {
            if (waited)
                FWaitingEntry = entry;
            break;
        }
        const std::string text = "Cannot play " + request.Path + ": " + error;
        if (waited) {
            Unload({"stop"});
            FinishLoad(text);
        } else {
            emit MediaError(QString::fromStdString(text));
        }
        break;
    }
    case TRequest::Seek:
        if (ok)
            break;
        if (request.LeavesEnd)
            FLeavingEnd = false;
        // While an item is still opening there is no position to move yet, and an item that
        // opened, started or ended meanwhile took the seek's place: none of that is a failure.
        // mpv refuses a seek until it has announced the item loaded, so its events tell.
        if (!request.What.empty() && FItemLoaded && FItemEvents == request.ItemEvents)
            emit MediaError(QString::fromStdString("Cannot move to position " + request.Path));
        break;
    default:
        if (!ok && !request.What.empty())
            emit MediaError(
                QString::fromStdString("Player: " + request.What + " failed: " + error));
        break;
    }
    if (request.Kind == TRequest::Load)
        SendQueuedItems();
}

uint64_t TMpvPlayer::NextReply(TRequest request)
{
    const uint64_t id = FLastReply == 0 ? idFirstReply : FLastReply + 1;
    FLastReply = id;
    FRequests.emplace(id, std::move(request));
    return id;
}

void TMpvPlayer::AwaitReplies()
{
    if (FRequests.size() < MaxUnanswered) {
        FCoreUnresponsive = false;
        return;
    }
    // Not while an event is handled: the next one mpv gives would overwrite its data.
    if (FEventDepth > 0 || FCoreUnresponsive)
        return;
    // The core answers within a tenth of a second even while it opens a file (that is done on
    // a thread of its own). If it stops answering, requests are refused, and so reported,
    // rather than the window frozen at each.
    const auto deadline = std::chrono::steady_clock::now() + MaxReplyWait;
    while (FRequests.size() >= MaxUnanswered) {
        const std::chrono::duration<double> left = deadline - std::chrono::steady_clock::now();
        if (left.count() <= 0) {
            FCoreUnresponsive = true;
            return;
        }
        const mpv_event *event = mpv_wait_event(FHandle.get(), left.count());
        if (event->event_id != MPV_EVENT_NONE)
            HandleEvent(*event);
    }
}

void TMpvPlayer::LoadFile(const std::string &path, const char *mode, int index, bool waited)
{
    if (path.empty() || path[0] != '/')
        throw std::runtime_error("Cannot play " + path + ": not an absolute local path");
    TRequest request;
    request.Kind = TRequest::Load;
    request.Path = path;
    request.Index = index;
    request.Waited = waited;
    const uint64_t id = std::string_view(mode) == "replace"
                            ? StartItem({"loadfile", path.c_str(), mode}, request, index)
                            : Command({"loadfile", path.c_str(), mode}, request);
    if (id != 0)
        ++FLoadsInFlight;
    else if (waited) // no reply will come, so no waiter may be told it opened
        throw std::runtime_error("Cannot play " + path + ": the player took no request");
    if (waited) {
        FWaitingReply = id;
        FWaitingPath = path;
    }
}

uint64_t TMpvPlayer::StartItem(std::initializer_list<const char *> args, TRequest request,
                               int index)
{
    FUnloaded = false;
    FStarting = true;
    FStartingIndex = index;
    FStartingReply = Command(args, std::move(request));
    return FStartingReply;
}

void TMpvPlayer::Unload(std::initializer_list<const char *> args)
{
    FUnloaded = true;
    FStarting = false;
    FStartingReply = 0;
    FItemLoaded = false;
    TRequest request;
    request.What = "stop";
    request.ClearsPlaylist = args.size() == 1;
    if (request.ClearsPlaylist) {
        FQueuedItems.clear();
        FEntries.clear();
    }
    (void)Command(args, request);
}

void TMpvPlayer::SendQueuedItems()
{
    while (!FQueuedItems.empty() && FLoadsInFlight < MaxLoadsInFlight) {
        const TEntry item = std::move(FQueuedItems.front());
        FQueuedItems.pop_front();
        // The first item may fail before the rest is handed over, leaving mpv idle: then the
        // next one must start, or the playlist stops after one item. After a stop, it must not.
        try {
            LoadFile(item.Path, FStopped ? "append" : "append-play", item.Index, false);
        } catch (const std::exception &e) {
            emit MediaError(QString::fromUtf8(e.what()));
        }
    }
}

void TMpvPlayer::FinishLoad(const std::string &error)
{
    FWaitingReply = 0;
    FWaitingEntry = -1;
    FWaitingPath.clear();
    FWaitingStarted = false;
    FLoadOutcome = error;
    // A waiter may hand over the next load, which registers waiters of its own.
    auto waiters = std::move(FLoadWaiters);
    FLoadWaiters.clear();
    for (auto &done : waiters) {
        // Called from the event drain: nothing may reach the event loop.
        try {
            done(error);
        } catch (...) {
        }
    }
}

void TMpvPlayer::WhenLoaded(std::function<void(const std::string &error)> done)
{
    if (!done)
        return;
    if (FWaitingReply == 0 && FWaitingEntry < 0)
        done(FLoadOutcome);
    else
        FLoadWaiters.push_back(std::move(done));
}

void TMpvPlayer::ShowText(const std::string &text)
{
    AwaitReplies();
    const std::string ms = std::to_string(ShowTextMs);
    // mpv_command expands no properties: a file name with "${...}" in it shows as it is.
    (void)Command({"show-text", text.c_str(), ms.c_str()}, {});
}

void TMpvPlayer::SetURL(const std::string &path)
{
    AwaitReplies();
    // Whoever waited for the file being replaced learns that nothing failed.
    FinishLoad({});
    EndScan();
    FStopped = false;
    FLeavingEnd = false;
    FStoppedItem = -1;
    FPlaylistItems = 0;
    FQueuedItems.clear();
    try {
        if (path.empty())
            throw std::runtime_error("Cannot play an empty path");
        const std::string file = AbsoluteLocal(path);
        // Events still queued belong to the media being replaced.
        DrainEvents();
        if (IsPlaylistFile(file)) {
            const std::vector<std::string> items = TWplFile::Read(file);
            SetFlag(prop::Pause, !FAutoStart, "pause", &FPauseSent);
            if (items.empty()) {
                Unload({"stop"});
                return;
            }
            FEntries.clear();
            // Counted from before the first item goes, whose failure may come at once.
            FPlaylistItems = items.size();
            FItemsFailed = 0;
            FItemOpened = false;
            LoadFile(items.front(), "replace", 0, false);
            for (std::size_t i = 1; i < items.size(); ++i)
                FQueuedItems.push_back({items[i], static_cast<int>(i)});
            SendQueuedItems();
            return;
        }
        CheckReadableFile(file);
        SetFlag(prop::Pause, !FAutoStart, "pause", &FPauseSent);
        FEntries.clear();
        // Opening may take long (a disk that spins up, a network mount): mpv opens it on its
        // own thread, and the main thread learns the outcome from mpv's events.
        LoadFile(file, "replace", 0, true);
    } catch (...) {
        Unload({"stop"});
        throw;
    }
}

void TMpvPlayer::SetAutoStart(bool value)
{
    FAutoStart = value;
}

int TMpvPlayer::Volume()
{
    return FVolumeSent.Reply != 0 ? FVolumeSent.Value : FObserved.Volume;
}

void TMpvPlayer::SetVolume(int value)
{
    AwaitReplies();
    value = std::clamp(value, 0, 100);
    SetDouble(prop::Volume, value, "volume", &FVolumeSent);
}

void TMpvPlayer::SetRate(double value)
{
    AwaitReplies();
    FRate = std::clamp(value, 0.01, 100.0);
    if (!FScanForward)
        SetDouble(prop::Speed, FRate, "rate");
}

bool TMpvPlayer::Mute()
{
    return FMuteSent.Reply != 0 ? FMuteSent.Value : FObserved.Mute;
}

void TMpvPlayer::SetMute(bool value)
{
    AwaitReplies();
    SetFlag(prop::Mute, value, "mute", &FMuteSent);
}

double TMpvPlayer::CurrentPosition()
{
    return Idle() ? 0 : FClock.At(Now(), FObserved.Duration);
}

void TMpvPlayer::SetCurrentPosition(double seconds)
{
    AwaitReplies();
    if (Idle())
        return;
    seconds = std::max(0.0, seconds);
    TRequest request;
    request.Kind = TRequest::Seek;
    request.What = "seek";
    request.Path = std::to_string(seconds);
    request.ItemEvents = FItemEvents;
    FClock.MovedTo(seconds, Now());
    (void)Command({"seek", request.Path.c_str(), "absolute+exact"}, request);
}

void TMpvPlayer::Play()
{
    AwaitReplies();
    EndScan();
    if (Idle()) {
        // The item that Stop unloaded before it opened is opened again.
        if (FStopped && FStoppedItem >= 0 && FStoppedItem < FObserved.PlaylistCount) {
            const int item = static_cast<int>(FStoppedItem);
            const std::string index = std::to_string(item);
            FStopped = false;
            FStoppedItem = -1;
            SetFlag(prop::Pause, false, "play", &FPauseSent);
            TRequest request;
            request.What = "play";
            StartItem({"playlist-play-index", index.c_str()}, request, item);
        }
        return;
    }
    const bool paused = Paused();
    FStopped = false;
    SetFlag(prop::Pause, false, "play", &FPauseSent);
    if (FLeavingEnd)
        return;
    if (FObserved.EndReached) {
        LeaveEnd();
    } else if (paused && FItemLoaded) {
        // mpv does not report reaching the end after a seek past it while paused.
        CheckEnd(true);
    }
}

void TMpvPlayer::CheckEnd(bool leave)
{
    TRequest request;
    request.Kind = TRequest::EndCheck;
    request.ItemEvents = FItemEvents;
    request.LeavesEnd = leave;
    const uint64_t id = NextReply(std::move(request));
    if (const int rc = mpv_get_property_async(FHandle.get(), id, prop::EofReached, MPV_FORMAT_FLAG);
        rc < 0)
        Unsent(id, rc);
}

void TMpvPlayer::LeaveEnd()
{
    TRequest request;
    request.Kind = TRequest::Seek;
    request.LeavesEnd = true;
    FLeavingEnd = true;
    FClock.MovedTo(0, Now());
    (void)Command({"seek", "0", "absolute+keyframes"}, request);
}

void TMpvPlayer::Stop()
{
    AwaitReplies();
    EndScan();
    // Announcements already made tell whether the item has opened.
    DrainEvents();
    if (Idle())
        return;
    FStopped = true;
    // Paused, an item that has not opened goes on opening, and when it fails mpv opens the next
    // one: through a playlist of broken files for minutes. Unloaded, nothing more is opened.
    if (!FItemLoaded) {
        FStoppedItem = FStarting ? FStartingIndex : FObserved.PlaylistPos;
        // Nobody waits for a file that will not open now.
        FinishLoad({});
        Unload({"stop", "keep-playlist"});
        return;
    }
    SetFlag(prop::Pause, true, "stop", &FPauseSent);
    // The start is a key frame: no need to decode up to an exact position.
    TRequest request;
    request.Kind = TRequest::Seek;
    FClock.MovedTo(0, Now());
    (void)Command({"seek", "0", "absolute+keyframes"}, request);
}

void TMpvPlayer::Pause()
{
    AwaitReplies();
    EndScan();
    if (Idle() || FStopped)
        return;
    SetFlag(prop::Pause, true, "pause", &FPauseSent);
}

void TMpvPlayer::FastForward()
{
    AwaitReplies();
    if (Idle())
        return;
    FReverseTimer.stop();
    FScanForward = true;
    FStopped = false;
    SetDouble(prop::Speed, ScanSpeed, "fast forward");
    SetFlag(prop::Pause, false, "fast forward", &FPauseSent);
}

void TMpvPlayer::FastReverse()
{
    AwaitReplies();
    if (Idle())
        return;
    EndScan();
    FStopped = false;
    SetFlag(prop::Pause, true, "fast reverse", &FPauseSent);
    FReverseTimer.start();
}

void TMpvPlayer::ReverseStep()
{
    AwaitReplies();
    if (Idle()) {
        FReverseTimer.stop();
        return;
    }
    const double position = FClock.At(Now(), FObserved.Duration);
    if (position <= 0) {
        // At the start the scan is over: play on from there.
        FReverseTimer.stop();
        SetFlag(prop::Pause, false, "play", &FPauseSent);
        return;
    }
    FClock.MovedTo(position - 1, Now());
    TRequest request;
    request.Kind = TRequest::Seek;
    (void)Command({"seek", "-1", "relative+exact"}, request);
}

void TMpvPlayer::EndScan()
{
    FReverseTimer.stop();
    if (FScanForward) {
        FScanForward = false;
        SetDouble(prop::Speed, FRate, "rate");
    }
}

void TMpvPlayer::Next()
{
    AwaitReplies();
    const int pos = FObserved.PlaylistPos;
    if (Idle() || pos < 0 || pos + 1 >= FObserved.PlaylistCount)
        return;
    FStopped = false;
    TRequest request;
    request.What = "next";
    StartItem({"playlist-next", "force"}, request, pos + 1);
}

void TMpvPlayer::Previous()
{
    AwaitReplies();
    if (Idle() || FObserved.PlaylistPos <= 0)
        return;
    FStopped = false;
    TRequest request;
    request.What = "previous";
    StartItem({"playlist-prev", "force"}, request, FObserved.PlaylistPos - 1);
}

bool TMpvPlayer::Paused() const
{
    return FPauseSent.Reply != 0 ? FPauseSent.Value : FObserved.Pause;
}

EPlayState TMpvPlayer::PlayState()
{
    if (Idle())
        return EPlayState::Nothing;
    if (FStopped)
        return EPlayState::Stopped;
    if (FReverseTimer.isActive())
        return EPlayState::ScanReverse;
    if (!FLeavingEnd && FObserved.EndReached)
        return EPlayState::Ended;
    if (Paused())
        return EPlayState::Paused;
    return FScanForward ? EPlayState::ScanForward : EPlayState::Playing;
}

void TMpvPlayer::UpdateClock()
{
    const bool running =
        !Idle() && FItemLoaded && !FStopped && !Paused() && (FLeavingEnd || !FObserved.EndReached);
    FClock.SetSpeed(running ? (FScanForward ? ScanSpeed : FRate) : 0, Now());
}

void TMpvPlayer::SetFocus()
{
    emit FocusRequested();
}

std::string TMpvPlayer::CurrentItem() const
{
    if (Idle())
        return {};
    return FItemPath.empty() ? FObserved.Path : FItemPath;
}

double TMpvPlayer::Duration()
{
    return FObserved.Duration;
}

int TMpvPlayer::PlaylistCount() const
{
    return FObserved.PlaylistCount;
}

int TMpvPlayer::PlaylistPos()
{
    return FObserved.PlaylistPos;
}
namespace
{

/// The value of `key` in mpv node map `map`; nullptr when absent.
const mpv_node *MapValue(const mpv_node &map, const char *key)
{
    if (map.format != MPV_FORMAT_NODE_MAP)
        return nullptr;
    for (int i = 0; i < map.u.list->num; ++i)
        if (std::string_view(map.u.list->keys[i]) == key)
            return &map.u.list->values[i];
    return nullptr;
}

std::string MapString(const mpv_node &map, const char *key)
{
    const mpv_node *value = MapValue(map, key);
    return value && value->format == MPV_FORMAT_STRING ? value->u.string : "";
}

/// An mpv node read from a property, freed when it goes.
class TNode
{
public:
    TNode(mpv_handle *handle, const char *name)
    {
        FValid = mpv_get_property(handle, name, MPV_FORMAT_NODE, &FNode) >= 0;
    }
    ~TNode()
    {
        if (FValid)
            mpv_free_node_contents(&FNode);
    }
    TNode(const TNode &) = delete;
    TNode &operator=(const TNode &) = delete;
    /// The node's items when it is an array; none otherwise.
    [[nodiscard]] std::span<const mpv_node> Items() const
    {
        if (!FValid || FNode.format != MPV_FORMAT_NODE_ARRAY)
            return {};
        return {FNode.u.list->values, static_cast<std::size_t>(FNode.u.list->num)};
    }

private:
    mpv_node FNode{};
    bool FValid = false;
};

} // namespace

std::vector<IPlayer::TTrack> TMpvPlayer::Tracks()
{
    std::vector<TTrack> tracks;
    if (Idle())
        return tracks;
    const TNode list(FHandle.get(), "track-list");
    for (const mpv_node &item : list.Items()) {
        const std::string type = MapString(item, "type");
        if (type != "audio" && type != "sub")
            continue;
        TTrack &track = tracks.emplace_back();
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
    if (const int rc =
            mpv_set_property_string(FHandle.get(), subtitle ? "sid" : "aid", value.c_str());
        rc < 0)
        throw std::runtime_error(std::string("Player: track choice failed: ") +
                                 mpv_error_string(rc));
}

std::vector<std::string> TMpvPlayer::PlaylistItems()
{
    std::vector<std::string> items;
    const TNode list(FHandle.get(), "playlist");
    for (const mpv_node &item : list.Items())
        items.push_back(MapString(item, "filename"));
    return items;
}

void TMpvPlayer::SetPlaylistPos(int index)
{
    AwaitReplies();
    // Asked of mpv: the items sent may not all be counted in what it has reported yet.
    int64_t count = 0;
    if (mpv_get_property(FHandle.get(), prop::PlaylistCount, MPV_FORMAT_INT64, &count) < 0)
        count = 0;
    if (index < 0 || index >= count)
        throw std::runtime_error("The playlist has no item " + std::to_string(index + 1));
    EndScan();
    const std::string text = std::to_string(index);
    FStopped = false;
    FStoppedItem = -1;
    SetFlag(prop::Pause, false, "play", &FPauseSent);
    TRequest request;
    request.What = "play";
    StartItem({"playlist-play-index", text.c_str()}, request, index);
}

bool TMpvPlayer::Idle() const
{
    if (FStarting)
        return false;
    return FUnloaded || (!FItemActive && FObserved.Idle);
}

void TMpvPlayer::SetOption(const char *name, const std::string &value)
{
    if (const int rc = mpv_set_option_string(FHandle.get(), name, value.c_str()); rc < 0)
        throw std::runtime_error(std::string("Cannot set the mpv option ") + name + ": " +
                                 mpv_error_string(rc));
}

uint64_t TMpvPlayer::Command(std::initializer_list<const char *> args, TRequest request)
{
    std::vector<const char *> argv(args);
    argv.push_back(nullptr);
    const bool seek = request.Kind == TRequest::Seek;
    const uint64_t id = NextReply(std::move(request));
    const int rc = mpv_command_async(FHandle.get(), id, argv.data());
    if (rc < 0) {
        Unsent(id, rc);
    } else if (seek) {
        FSeekReply = id;
        FSeekAnswered = false;
    }
    UpdateClock();
    return rc < 0 ? 0 : id;
}

void TMpvPlayer::Unsent(uint64_t id, int error)
{
    // Only when mpv is shutting down, out of memory or already holding about a thousand
    // unanswered requests: nothing will reply.
    const auto found = FRequests.find(id);
    if (found == FRequests.end())
        return;
    const std::string what = std::move(found->second.What);
    FRequests.erase(found);
    if (!what.empty())
        emit MediaError(
            QString::fromStdString("Player: " + what + " failed: " + mpv_error_string(error)));
}

void TMpvPlayer::SetFlag(const char *name, bool value, const char *what, TPending<bool> *sent)
{
    int flag = value ? 1 : 0;
    SetProperty(name, MPV_FORMAT_FLAG, &flag, what, sent, value);
}

void TMpvPlayer::SetDouble(const char *name, double value, const char *what, TPending<int> *sent)
{
    SetProperty(name, MPV_FORMAT_DOUBLE, &value, what, sent, static_cast<int>(std::lround(value)));
}

template <class T>
void TMpvPlayer::SetProperty(const char *name, int format, void *data, const char *what,
                             TPending<T> *sent, T value)
{
    TRequest request;
    request.Kind = TRequest::Set;
    request.What = what;
    const uint64_t id = NextReply(std::move(request));
    if (sent)
        *sent = {id, value};
    if (const int rc =
            mpv_set_property_async(FHandle.get(), id, name, static_cast<mpv_format>(format), data);
        rc < 0) {
        if (sent)
            *sent = {};
        Unsent(id, rc);
    }
    UpdateClock();
}
