// Media handed to mpv, and the outcome of opening it.
#include "playback/u_MediaLoader.h"

#include "base/u_StreamUrl.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <mpv/client.h>
#include <stdexcept>
#include <string_view>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

/// "start=<seconds>" with a point, whatever the locale, and no comma that would end the option.
std::string StartOption(double seconds)
{
    char text[64];
    const auto [end, ec] =
        std::to_chars(text, text + sizeof text, seconds, std::chars_format::fixed, 3);
    return ec == std::errc() ? "start=" + std::string(text, end) : std::string();
}

} // namespace

std::string TMediaLoader::LocalPath(const std::string &path)
{
    if (path.empty())
        throw std::runtime_error("Cannot play an empty path");
    // Starting with "/", it can never be read as a protocol.
    std::string result = fs::absolute(fs::path(path)).string();
    if (result.empty() || result[0] != '/')
        throw std::runtime_error("Cannot play " + path + ": not a local file");
    return result;
}

void TMediaLoader::CheckReadable(const std::string &path)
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

void TMediaLoader::Replace()
{
    FFailedRun = {};
    FLoads.Finish({});
    FFeeder.Reset();
}

void TMediaLoader::OpenPlaylist(const std::vector<std::string> &items)
{
    FFeeder.Begin(items);
    LoadFile(items.front(), "replace", 0, false);
    SendQueued();
}

void TMediaLoader::OpenFile(const std::string &file, double startSeconds)
{
    FFeeder.ForgetEntries();
    // Opening may take long (a disk that spins up, a network mount): mpv opens it on its own
    // thread, and the main thread learns the outcome from mpv's events.
    LoadFile(file, "replace", 0, true, startSeconds);
}

void TMediaLoader::LoadFile(const std::string &path, const char *mode, int index, bool waited,
                            double startSeconds, bool edit)
{
    // An absolute path, or a link that the stream rule has passed: nothing mpv could read as
    // an option, another protocol or a path relative to somewhere.
    if ((path.empty() || path[0] != '/') && !IsStreamUrl(path))
        throw std::runtime_error("Cannot play " + path + ": not an absolute local path");
    TMpvRequest request;
    request.Kind = TMpvRequest::Load;
    request.Path = path;
    request.Index = index;
    request.Waited = waited;
    request.EditsPlaylist = edit;
    // mpv 0.35 takes the options of this one load as loadfile's third argument.
    const std::string options =
        startSeconds > 0 && std::isfinite(startSeconds) ? StartOption(startSeconds) : "";
    const uint64_t id =
        std::string_view(mode) != "replace"
            ? FTarget.LoadCommand({"loadfile", path.c_str(), mode}, request)
        : options.empty()
            ? FTarget.LoadStart({"loadfile", path.c_str(), mode}, request, index)
            : FTarget.LoadStart({"loadfile", path.c_str(), mode, options.c_str()}, request, index);
    if (id != 0)
        FFeeder.LoadSent();
    else if (waited) // no reply will come, so no waiter may be told it opened
        throw std::runtime_error("Cannot play " + path + ": the player took no request");
    if (waited)
        FLoads.Sent(id, path);
}

void TMediaLoader::SendQueued()
{
    FFeeder.SendQueued([this](const TPlaylistFeeder::TEntry &item) {
        // The first item may fail before the rest is handed over, leaving mpv idle: then the
        // next one must start, or the playlist stops after one item. After a stop, it must not.
        try {
            LoadFile(item.Path, FTarget.LoadStopped() ? "append" : "append-play", item.Index,
                     false);
        } catch (const std::exception &e) {
            FTarget.LoadError(e.what());
        }
    });
}

void TMediaLoader::Answered(const mpv_event &event, const TMpvRequest &request)
{
    const bool ok = event.error >= 0;
    int64_t entry = -1;
    if (ok && event.event_id == MPV_EVENT_COMMAND_REPLY) {
        const mpv_node &result = static_cast<const mpv_event_command *>(event.data)->result;
        if (result.format == MPV_FORMAT_NODE_MAP)
            for (int i = 0; i < result.u.list->num; ++i)
                if (std::string_view(result.u.list->keys[i]) == "playlist_entry_id" &&
                    result.u.list->values[i].format == MPV_FORMAT_INT64)
                    entry = result.u.list->values[i].u.int64;
    }
    FFeeder.LoadAnswered(entry, {request.Path, request.Index});
    const bool waited = request.Waited && FLoads.Answered(event.reply_userdata, ok, entry);
    if (!ok) {
        const std::string text =
            "Cannot play " + request.Path + ": " + mpv_error_string(event.error);
        if (waited) {
            FTarget.LoadUnload();
            FLoads.Finish(text);
        } else {
            FTarget.LoadError(text);
        }
    }
    SendQueued();
}

const TPlaylistFeeder::TEntry *TMediaLoader::ItemStarted(int64_t entry)
{
    FLoads.Started(entry);
    return FFeeder.Entry(entry);
}

void TMediaLoader::ItemLoaded()
{
    FFailedRun = {};
    FFeeder.ItemOpened();
    if (FLoads.StartedWatched())
        FLoads.Finish({});
}

void TMediaLoader::ItemEnded(const mpv_event_end_file &end)
{
    if (FLoads.Watches(end.playlist_entry_id)) {
        if (end.reason != MPV_END_FILE_REASON_ERROR) {
            FLoads.Finish({}); // stopped or replaced before it opened
            return;
        }
        const std::string error =
            "Cannot play " + FLoads.Path() + ": " + mpv_error_string(end.error);
        FTarget.LoadUnload();
        FLoads.Finish(error);
        return;
    }
    // Items mpv had tried before the stop of a run reached it are not told, nor counted.
    if (end.reason != MPV_END_FILE_REASON_ERROR || FFailedRun.Count >= MaxFailedRun)
        return;
    FTarget.LoadError(std::string("Cannot play an item: ") + mpv_error_string(end.error));
    if (FFailedRun.Names.size() < FailedRunNames) {
        const TPlaylistFeeder::TEntry *item = FFeeder.Entry(end.playlist_entry_id);
        const std::string path = item ? item->Path : std::string();
        FFailedRun.Names.push_back(path.substr(path.rfind('/') + 1));
    }
    if (++FFailedRun.Count >= MaxFailedRun) {
        // mpv would go on through the rest, which is most likely as broken.
        FFeeder.Reset();
        FTarget.LoadUnload();
        FTarget.LoadRunStopped(std::to_string(FFailedRun.Count) +
                               " files could not be played; playback stopped");
        return;
    }
    if (const std::size_t items = FFeeder.ItemFailed(); items > 0)
        FTarget.LoadError("None of the " + std::to_string(items) +
                          " items of the playlist can be played");
}
