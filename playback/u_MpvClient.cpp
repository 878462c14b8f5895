// The connection to mpv's core and the ledger of its unanswered requests.
#include "playback/u_MpvClient.h"

#include <chrono>
#include <clocale>
#include <mpv/client.h>
#include <stdexcept>
#include <utility>
#include <vector>

namespace
{

// mpv refuses requests, and drops events, once a client has about a thousand unanswered
// requests and queued events; a few clients sending as fast as they are answered get there.
constexpr std::size_t MaxUnanswered = 400;
constexpr std::chrono::seconds MaxReplyWait{5};

/// The options of an mpv core made with `config`, in the order they are set.
std::vector<std::pair<const char *, std::string>> Options(const TMpvConfig &config)
{
    // Decoding is in software: probing GPU decoders only costs start-up time and log noise.
    // keep-open: the last item stays loaded at its end, so Play can start it again. The rest:
    // nothing beyond plain playback (no scripts of the user's, no key bindings, no reference
    // files pulling in other files) but mpv's own ytdl hook, named here so that it is on
    // whatever the default: when a link does not open as it is (a video site's page), it asks
    // yt-dlp, found on PATH (libmpv reads no configuration folder), for the page's media.
    std::vector<std::pair<const char *, std::string>> options = {
        {"vo", config.RenderVideo ? "libmpv" : "null"},
        {"hwdec", "no"},
        {"gpu-hwdec-interop", "no"}};
    if (!config.AudioOutput.empty())
        options.emplace_back("ao", config.AudioOutput);
    for (const char *name : {"idle", "keep-open", "ytdl"})
        options.emplace_back(name, "yes");
    for (const char *name :
         {"load-scripts", "load-stats-overlay", "load-osd-console", "load-auto-profiles",
          "input-default-bindings", "input-vo-keyboard", "osc", "access-references"})
        options.emplace_back(name, "no");
    options.emplace_back("audio-client-name", "Lumbrel");
    // Subtitle files beside a video load with it: exact ("Film.srt", "Film.en.srt" with
    // "Film.mkv"), not fuzzy, which would give "Episode 1" the subtitles of "Episode 10" too.
    options.emplace_back("sub-auto", "exact");
    // Frames reach the video output when they are due, not 50 ms before (mpv's default): the
    // output's thread sleeps until a frame it holds is due and answers the core only then, so
    // each new file waited, while it opened, for the last frame of the one before (and the
    // render thread, blocked in mpv_render_context_render, with it). Rendering at the due time
    // shows each frame later by its render time, the same for every frame.
    options.emplace_back("video-timing-offset", "0");
    return options;
}

} // namespace

TMpvClient::TMpvClient(const TMpvConfig &config) : FConfig(config)
{
    if (!config.OpenLater)
        Open();
}

void TMpvClient::Open()
{
    if (FHandle)
        return;
    const TMpvConfig &config = FConfig;
    std::setlocale(LC_NUMERIC, "C");
    mpv_handle *handle = mpv_create();
    if (!handle)
        throw std::runtime_error("Cannot create the mpv player");
    FHandle.reset(handle, mpv_terminate_destroy);
    for (const auto &[name, value] : Options(config))
        if (const int rc = mpv_set_option_string(handle, name, value.c_str()); rc < 0)
            throw std::runtime_error(std::string("Cannot set the mpv option ") + name + ": " +
                                     mpv_error_string(rc));
    if (const int rc = mpv_initialize(handle); rc < 0)
        throw std::runtime_error(std::string("Cannot start the mpv player: ") +
                                 mpv_error_string(rc));
    for (const TObservation &o : FObservations)
        mpv_observe_property(handle, o.Id, o.Name, static_cast<mpv_format>(o.Format));
    FObservations.clear();
    if (FOnEvent)
        mpv_set_wakeup_callback(handle, &TMpvClient::Wakeup, this);
}

TMpvClient::~TMpvClient()
{
    if (FHandle)
        mpv_set_wakeup_callback(FHandle.get(), nullptr, nullptr);
}

void TMpvClient::Start(std::function<void(const mpv_event &)> handle,
                       std::function<void(const std::string &)> refused)
{
    FOnEvent = std::move(handle);
    FRefused = std::move(refused);
    if (FHandle)
        mpv_set_wakeup_callback(FHandle.get(), &TMpvClient::Wakeup, this);
}

void TMpvClient::Observe(uint64_t id, const char *name, int format)
{
    if (!FHandle) {
        FObservations.push_back({id, name, format});
        return;
    }
    mpv_observe_property(FHandle.get(), id, name, static_cast<mpv_format>(format));
}

void TMpvClient::Wakeup(void *self)
{
    // Called on an mpv thread: only queue a drain onto the GUI thread, and only one at a time.
    auto *client = static_cast<TMpvClient *>(self);
    if (!client->FDrainQueued.exchange(true))
        QMetaObject::invokeMethod(client, &TMpvClient::QueuedDrain, Qt::QueuedConnection);
}

void TMpvClient::QueuedDrain()
{
    try {
        Drain();
    } catch (const std::exception &e) {
        // The events after the one that failed still wait in mpv's queue.
        if (!FDrainQueued.exchange(true))
            QMetaObject::invokeMethod(this, &TMpvClient::QueuedDrain, Qt::QueuedConnection);
        if (FRefused)
            FRefused(std::string("Player: ") + e.what());
    } catch (...) {
    }
}

void TMpvClient::Drain()
{
    FDrainQueued = false;
    for (;;) {
        const mpv_event *event = mpv_wait_event(FHandle.get(), 0);
        if (event->event_id == MPV_EVENT_NONE)
            break;
        Dispatch(*event);
    }
}

void TMpvClient::Dispatch(const mpv_event &event)
{
    ++FEventDepth;
    struct TLeave {
        int &Depth;
        ~TLeave() { --Depth; }
    } leave{FEventDepth};
    if (FOnEvent)
        FOnEvent(event);
}

uint64_t TMpvClient::Register(TMpvRequest request)
{
    const uint64_t id = FLastReply == 0 ? FirstReply : FLastReply + 1;
    FLastReply = id;
    FRequests.emplace(id, std::move(request));
    return id;
}

std::optional<TMpvRequest> TMpvClient::Take(uint64_t reply)
{
    const auto found = FRequests.find(reply);
    if (found == FRequests.end())
        return std::nullopt;
    TMpvRequest request = std::move(found->second);
    FRequests.erase(found);
    return request;
}

void TMpvClient::Unsent(uint64_t id, int error)
{
    // Only when mpv is shutting down, out of memory or already holding about a thousand
    // unanswered requests: nothing will reply.
    const std::optional<TMpvRequest> request = Take(id);
    if (request && !request->What.empty() && FRefused)
        FRefused("Player: " + request->What + " failed: " + mpv_error_string(error));
}

uint64_t TMpvClient::Command(std::initializer_list<const char *> args, TMpvRequest request)
{
    std::vector<const char *> argv(args);
    argv.push_back(nullptr);
    const uint64_t id = Register(std::move(request));
    if (const int rc = mpv_command_async(FHandle.get(), id, argv.data()); rc < 0) {
        Unsent(id, rc);
        return 0;
    }
    return id;
}

int TMpvClient::SetPropertyAsync(uint64_t id, const char *name, int format, void *data)
{
    return mpv_set_property_async(FHandle.get(), id, name, static_cast<mpv_format>(format), data);
}

int TMpvClient::GetPropertyAsync(uint64_t id, const char *name, int format)
{
    return mpv_get_property_async(FHandle.get(), id, name, static_cast<mpv_format>(format));
}

void TMpvClient::AwaitReplies()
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
            Dispatch(*event);
    }
}

int64_t TMpvClient::GetInt64(const char *name, int64_t fallback)
{
    ++FSyncCalls;
    int64_t value = 0;
    return mpv_get_property(FHandle.get(), name, MPV_FORMAT_INT64, &value) >= 0 ? value : fallback;
}

int TMpvClient::SetString(const char *name, const std::string &value)
{
    ++FSyncCalls;
    return mpv_set_property_string(FHandle.get(), name, value.c_str());
}
