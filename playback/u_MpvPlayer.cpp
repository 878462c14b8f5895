// The embedded player over libmpv.
#include "playback/u_MpvPlayer.h"

#include "base/u_Text.h"

#include <QFile>
#include <QXmlStreamReader>
#include <algorithm>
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
                  *const PlaylistPos = "playlist-pos", *const PlaylistCount = "playlist-count",
                  *const Seekable = "seekable";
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
    idPlaylistCount
};

constexpr int psUndefined = 0, psStopped = 1, psPaused = 2, psScanForward = 4, psScanReverse = 5,
              psMediaEnded = 8;
constexpr double ScanSpeed = 5.0;
constexpr int ReverseStepMs = 200;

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
        case idDuration:
            FObserved.Duration = number;
            break;
        case idPause:
            FObserved.Pause = flag;
            break;
        case idVolume:
            FObserved.Volume = static_cast<int>(std::lround(number));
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
    case MPV_EVENT_START_FILE:
        FItemLoaded = false;
        ++FItemEvents;
        FLeavingEnd = false;
        if (FWaitingEntry >= 0 &&
            static_cast<const mpv_event_start_file *>(event.data)->playlist_entry_id ==
                FWaitingEntry)
            FWaitingStarted = true;
        break;
    case MPV_EVENT_FILE_LOADED:
        FItemLoaded = true;
        ++FItemEvents;
        FItemOpened = true;
        if (FWaitingStarted)
            FinishLoad({});
        emit FileLoaded();
        break;
    case MPV_EVENT_PLAYBACK_RESTART:
        FLeavingEnd = false;
        emit PlaybackRestarted();
        break;
    case MPV_EVENT_END_FILE: {
        FItemLoaded = false;
        ++FItemEvents;
        FLeavingEnd = false;
        const auto &end = *static_cast<const mpv_event_end_file *>(event.data);
        if (FWaitingEntry >= 0 && end.playlist_entry_id == FWaitingEntry) {
            if (end.reason != MPV_END_FILE_REASON_ERROR) {
                FinishLoad({}); // stopped or replaced before it opened
                break;
            }
            const std::string error =
                "Cannot play " + FWaitingPath + ": " + mpv_error_string(end.error);
            Unload();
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
}

int64_t TMpvPlayer::LoadFile(const std::string &path, const char *mode)
{
    if (path.empty() || path[0] != '/')
        throw std::runtime_error("Cannot play " + path + ": not an absolute local path");
    const char *args[] = {"loadfile", path.c_str(), mode, nullptr};
    mpv_node result;
    if (const int rc = mpv_command_ret(FHandle.get(), args, &result); rc < 0)
        throw std::runtime_error("Cannot play " + path + ": " + mpv_error_string(rc));
    int64_t id = -1;
    if (result.format == MPV_FORMAT_NODE_MAP)
        for (int i = 0; i < result.u.list->num; ++i)
            if (std::string_view(result.u.list->keys[i]) == "playlist_entry_id" &&
                result.u.list->values[i].format == MPV_FORMAT_INT64)
                id = result.u.list->values[i].u.int64;
    mpv_free_node_contents(&result);
    return id;
}

void TMpvPlayer::FinishLoad(const std::string &error)
{
    FWaitingEntry = -1;
    FWaitingPath.clear();
    FWaitingStarted = false;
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
    if (FWaitingEntry < 0)
        done({});
    else
        FLoadWaiters.push_back(std::move(done));
}

void TMpvPlayer::ShowText(const std::string &text)
{
    const std::string ms = std::to_string(ShowTextMs);
    // mpv_command expands no properties: a file name with "${...}" in it shows as it is. Sent
    // without waiting: nothing depends on its outcome, and mpv may be busy opening a file.
    const char *argv[] = {"show-text", text.c_str(), ms.c_str(), nullptr};
    (void)mpv_command_async(FHandle.get(), 0, argv);
}

void TMpvPlayer::Unload()
{
    (void)TryCommand({"stop"});
}

void TMpvPlayer::SetURL(const std::string &path)
{
    // Whoever waited for the file being replaced learns that nothing failed.
    FinishLoad({});
    EndScan();
    FStopped = false;
    FLeavingEnd = false;
    FStoppedItem = -1;
    FPlaylistItems = 0;
    try {
        if (path.empty())
            throw std::runtime_error("Cannot play an empty path");
        const std::string file = AbsoluteLocal(path);
        // Events still queued belong to the media being replaced.
        DrainEvents();
        if (IsPlaylistFile(file)) {
            const std::vector<std::string> items = ReadPlaylist(file);
            SetFlag(prop::Pause, !FAutoStart, "pause");
            if (items.empty()) {
                Unload();
                return;
            }
            // Counted from before the first item goes, whose failure may come at once.
            FPlaylistItems = items.size();
            FItemsFailed = 0;
            FItemOpened = false;
            LoadFile(items.front(), "replace");
            // The first item may fail before the rest is handed over, leaving mpv idle: then
            // the next one handed over must start, or the playlist stops after one item.
            for (std::size_t i = 1; i < items.size(); ++i)
                LoadFile(items[i], "append-play");
            return;
        }
        CheckReadableFile(file);
        SetFlag(prop::Pause, !FAutoStart, "pause");
        // Opening may take long (a disk that spins up, a network mount): mpv opens it on its
        // own thread, and the main thread learns the outcome from mpv's events.
        FWaitingEntry = LoadFile(file, "replace");
        FWaitingPath = file;
    } catch (...) {
        Unload();
        throw;
    }
}

std::vector<std::string> TMpvPlayer::ReadPlaylist(const std::string &fileName)
{
    QFile file(QString::fromStdString(fileName));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("Cannot read the playlist " + fileName + ": " +
                                 file.errorString().toStdString());
    const fs::path dir = fs::path(fileName).parent_path();
    std::vector<std::string> items;
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement ||
            xml.name() != QLatin1StringView("media"))
            continue;
        const std::string src =
            xml.attributes().value(QLatin1StringView("src")).toString().toStdString();
        if (src.empty())
            continue;
        // Items are local paths only; a relative one (even one that looks like a URL) is a
        // file beside the playlist.
        items.push_back(src[0] == '/' ? src : (dir / src).string());
    }
    if (xml.hasError())
        throw std::runtime_error("Cannot read the playlist " + fileName + ": " +
                                 xml.errorString().toStdString() + " (line " +
                                 std::to_string(xml.lineNumber()) + ")");
    return items;
}

void TMpvPlayer::SetAutoStart(bool value)
{
    FAutoStart = value;
}

int TMpvPlayer::Volume()
{
    return static_cast<int>(std::lround(GetDouble(prop::Volume, 0)));
}

void TMpvPlayer::SetVolume(int value)
{
    SetDouble(prop::Volume, std::clamp(value, 0, 100), "volume");
}

void TMpvPlayer::SetRate(double value)
{
    FRate = std::clamp(value, 0.01, 100.0);
    if (!FScanForward)
        SetDouble(prop::Speed, FRate, "rate");
}

bool TMpvPlayer::Mute()
{
    return GetFlag(prop::Mute, false);
}

void TMpvPlayer::SetMute(bool value)
{
    SetFlag(prop::Mute, value, "mute");
}

double TMpvPlayer::CurrentPosition()
{
    return std::max(0.0, GetDouble(prop::TimePos, 0));
}

void TMpvPlayer::SetCurrentPosition(double seconds)
{
    if (Idle())
        return;
    const std::string target = std::to_string(std::max(0.0, seconds));
    const uint64_t itemEvents = FItemEvents;
    if (TryCommand({"seek", target.c_str(), "absolute+exact"}))
        return;
    // While an item is still opening there is no position to move yet, and an item that opened,
    // started or ended meanwhile took the seek's place: none of that is a failure. mpv refuses
    // a seek until it has announced the item loaded, so its events tell.
    DrainEvents();
    if (FItemLoaded && FItemEvents == itemEvents && GetFlag(prop::Seekable, false))
        throw std::runtime_error("Cannot move to position " + target);
}

void TMpvPlayer::Play()
{
    EndScan();
    if (Idle()) {
        // The item that Stop unloaded before it opened is opened again.
        if (FStopped && FStoppedItem >= 0 && FStoppedItem < GetInt(prop::PlaylistCount, 0)) {
            const std::string index = std::to_string(FStoppedItem);
            SetFlag(prop::Pause, false, "play");
            Command({"playlist-play-index", index.c_str()}, "play");
            FStopped = false;
            FStoppedItem = -1;
        }
        return;
    }
    if (GetFlag(prop::EofReached, false))
        FLeavingEnd = TryCommand({"seek", "0", "absolute+keyframes"});
    FStopped = false;
    SetFlag(prop::Pause, false, "play");
}

void TMpvPlayer::Stop()
{
    EndScan();
    if (Idle())
        return;
    FStopped = true;
    // Paused, an item that has not opened goes on opening, and when it fails mpv opens the next
    // one: through a playlist of broken files for minutes. Unloaded, nothing more is opened.
    double position = 0;
    if (mpv_get_property(FHandle.get(), prop::TimePos, MPV_FORMAT_DOUBLE, &position) < 0) {
        FStoppedItem = GetInt(prop::PlaylistPos, -1);
        (void)TryCommand({"stop", "keep-playlist"});
        return;
    }
    SetFlag(prop::Pause, true, "stop");
    // The start is a key frame: no need to decode up to an exact position.
    (void)TryCommand({"seek", "0", "absolute+keyframes"});
}

void TMpvPlayer::Pause()
{
    EndScan();
    if (Idle() || FStopped)
        return;
    SetFlag(prop::Pause, true, "pause");
}

void TMpvPlayer::FastForward()
{
    if (Idle())
        return;
    FReverseTimer.stop();
    FScanForward = true;
    FStopped = false;
    SetDouble(prop::Speed, ScanSpeed, "fast forward");
    SetFlag(prop::Pause, false, "fast forward");
}

void TMpvPlayer::FastReverse()
{
    if (Idle())
        return;
    EndScan();
    FStopped = false;
    SetFlag(prop::Pause, true, "fast reverse");
    FReverseTimer.start();
}

void TMpvPlayer::ReverseStep()
{
    if (Idle()) {
        FReverseTimer.stop();
        return;
    }
    if (GetDouble(prop::TimePos, 0) <= 0) {
        // At the start the scan is over: play on from there.
        FReverseTimer.stop();
        SetFlag(prop::Pause, false, "play");
        return;
    }
    (void)TryCommand({"seek", "-1", "relative+exact"});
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
    const int64_t pos = GetInt(prop::PlaylistPos, -1);
    if (pos < 0 || pos + 1 >= GetInt(prop::PlaylistCount, 0))
        return;
    FStopped = false;
    Command({"playlist-next", "force"}, "next");
}

void TMpvPlayer::Previous()
{
    if (GetInt(prop::PlaylistPos, -1) <= 0)
        return;
    FStopped = false;
    Command({"playlist-prev", "force"}, "previous");
}

template <class TIdle, class TEnd, class TPause>
int TMpvPlayer::PlayStateOf(TIdle idle, TEnd endReached, TPause pause) const
{
    if (idle())
        return psUndefined;
    if (FStopped)
        return psStopped;
    if (FReverseTimer.isActive())
        return psScanReverse;
    if (!FLeavingEnd && endReached())
        return psMediaEnded;
    if (pause())
        return psPaused;
    return FScanForward ? psScanForward : psPlaying;
}

int TMpvPlayer::PlayState()
{
    return PlayStateOf([this] { return Idle(); },
                       [this] { return GetFlag(prop::EofReached, false); },
                       [this] { return GetFlag(prop::Pause, false); });
}

int TMpvPlayer::ObservedPlayState() const
{
    return PlayStateOf([this] { return FWaitingEntry < 0 && FObserved.Idle; },
                       [this] { return FObserved.EndReached; }, [this] { return FObserved.Pause; });
}

std::string TMpvPlayer::ObservedItem() const
{
    return FWaitingEntry < 0 && FObserved.Idle ? std::string() : FObserved.Path;
}

void TMpvPlayer::SetFocus()
{
    emit FocusRequested();
}

std::string TMpvPlayer::CurrentItem()
{
    // After a stop the old path lingers until mpv has unloaded the file.
    if (Idle())
        return {};
    char *path = mpv_get_property_string(FHandle.get(), prop::Path);
    if (!path)
        return {};
    std::string result = path;
    mpv_free(path);
    return result;
}

double TMpvPlayer::Duration()
{
    return GetDouble(prop::Duration, 0);
}

int TMpvPlayer::PlaylistCount()
{
    return static_cast<int>(GetInt(prop::PlaylistCount, 0));
}

int TMpvPlayer::PlaylistPos()
{
    return static_cast<int>(GetInt(prop::PlaylistPos, -1));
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
    if (index < 0 || index >= GetInt(prop::PlaylistCount, 0))
        throw std::runtime_error("The playlist has no item " + std::to_string(index + 1));
    EndScan();
    const std::string text = std::to_string(index);
    SetFlag(prop::Pause, false, "play");
    Command({"playlist-play-index", text.c_str()}, "play");
    FStopped = false;
    FStoppedItem = -1;
}

bool TMpvPlayer::Idle()
{
    // Right after loadfile mpv may still say idle: the file SetURL handed over is loaded.
    return FWaitingEntry < 0 && GetFlag(prop::IdleActive, true);
}

void TMpvPlayer::SetOption(const char *name, const std::string &value)
{
    if (const int rc = mpv_set_option_string(FHandle.get(), name, value.c_str()); rc < 0)
        throw std::runtime_error(std::string("Cannot set the mpv option ") + name + ": " +
                                 mpv_error_string(rc));
}

void TMpvPlayer::Command(std::initializer_list<const char *> args, const char *what)
{
    std::vector<const char *> argv(args);
    argv.push_back(nullptr);
    if (const int rc = mpv_command(FHandle.get(), argv.data()); rc < 0)
        throw std::runtime_error(std::string("Player: ") + what +
                                 " failed: " + mpv_error_string(rc));
}

bool TMpvPlayer::TryCommand(std::initializer_list<const char *> args)
{
    std::vector<const char *> argv(args);
    argv.push_back(nullptr);
    return mpv_command(FHandle.get(), argv.data()) >= 0;
}

bool TMpvPlayer::GetFlag(const char *name, bool def)
{
    int value = 0;
    if (mpv_get_property(FHandle.get(), name, MPV_FORMAT_FLAG, &value) < 0)
        return def;
    return value != 0;
}

double TMpvPlayer::GetDouble(const char *name, double def)
{
    double value = 0;
    if (mpv_get_property(FHandle.get(), name, MPV_FORMAT_DOUBLE, &value) < 0)
        return def;
    return value;
}

int64_t TMpvPlayer::GetInt(const char *name, int64_t def)
{
    int64_t value = 0;
    if (mpv_get_property(FHandle.get(), name, MPV_FORMAT_INT64, &value) < 0)
        return def;
    return value;
}

void TMpvPlayer::SetFlag(const char *name, bool value, const char *what)
{
    int flag = value ? 1 : 0;
    if (const int rc = mpv_set_property(FHandle.get(), name, MPV_FORMAT_FLAG, &flag); rc < 0)
        throw std::runtime_error(std::string("Player: ") + what +
                                 " failed: " + mpv_error_string(rc));
}

void TMpvPlayer::SetDouble(const char *name, double value, const char *what)
{
    if (const int rc = mpv_set_property(FHandle.get(), name, MPV_FORMAT_DOUBLE, &value); rc < 0)
        throw std::runtime_error(std::string("Player: ") + what +
                                 " failed: " + mpv_error_string(rc));
}
