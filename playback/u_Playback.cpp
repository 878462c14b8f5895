// The player routines: command codes to player calls, file playback with its now-playing title,
// and the directory playlist lbpl.wpl.
#include "playback/u_Playback.h"

#include "base/u_Text.h"
#include "config/u_Settings.h"
#include "playback/u_Commands.h"
#include "playback/u_Player.h"
#include "playback/u_WplFile.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{

const char *const EnqueuedTitle = "Enquequed Directory";

} // namespace

std::vector<std::string> TPlaybackController::VideoFilesOf(const std::string &dir,
                                                           const TSettings &settings)
{
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.')
            continue;
        std::error_code statError;
        if (!it->is_regular_file(statError) || statError)
            continue;
        if (settings.IsVideoFile(name))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end(),
              [](const std::string &a, const std::string &b) { return NaturalLess(a, b); });
    return names;
}

namespace
{

/// "4:05", "1:02:03": a position or a length.
std::string TimeText(double seconds)
{
    const auto total = static_cast<long long>(std::max(0.0, seconds));
    char text[32];
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60,
                      total % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
    return text;
}

/// The text on the picture after command `code`; empty for commands that show their own.
const char *CommandText(int32_t code)
{
    switch (code) {
    case cmd::Play:
        return "Playing";
    case cmd::Stop:
        return "Stopped";
    case cmd::Pause:
        return "Paused";
    case cmd::FastForward:
        return "Fast forward";
    case cmd::FastReverse:
        return "Fast reverse";
    case cmd::Next:
        return "Next";
    case cmd::Previous:
        return "Previous";
    default:
        return "";
    }
}

std::string VolumeText(int volume)
{
    return "Volume " + std::to_string(std::clamp(volume, 0, 100)) + "%";
}

} // namespace

TPlaybackController::TPlaybackController(IPlayer &player,
                                         std::function<const TSettings &()> settings,
                                         std::string playlistFileName)
    : FPlayer(player), FSettings(std::move(settings)),
      FPlaylistFileName(std::move(playlistFileName))
{
}

void TPlaybackController::ExecuteCommand()
{
    Execute(FRequestCommand, FRequestPath);
}

void TPlaybackController::ExecuteKeyCommand(int32_t code)
{
    FRequestCommand = code;
    FRequestFiles.reset();
    // A shortcut carries no path: enqueue the directory of the file now loaded, if any.
    std::string dir;
    if (!FCurrentPath.empty() && FCurrentPath != FPlaylistFileName) {
        const auto slash = FCurrentPath.rfind('/');
        if (slash != std::string::npos)
            dir = FCurrentPath.substr(0, slash + 1);
    }
    Execute(code, dir);
}

void TPlaybackController::Execute(int32_t code, const std::string &enqueuePath)
{
    // Asked only for the commands that use them: a question waits for the player, whose core
    // may be busy for a tenth of a second while it opens or closes a file.
    const bool seeks = code == cmd::Rewind5m || code == cmd::Rewind1m || code == cmd::Rewind30s ||
                       code == cmd::Forward30s || code == cmd::Forward1m ||
                       code == cmd::Forward5m || code == cmd::Back5s;
    const double p = seeks ? FPlayer.CurrentPosition() : 0;
    const int v = code == cmd::VolumeDown || code == cmd::VolumeUp ? FPlayer.Volume() : 0;
    switch (code) {
    case cmd::Play:
        FPlayer.Play();
        break;
    case cmd::Stop:
        FPlayer.Stop();
        break;
    case cmd::Pause:
        FPlayer.Pause();
        break;
    case cmd::FastForward:
        FPlayer.FastForward();
        break;
    case cmd::FastReverse:
        FPlayer.FastReverse();
        break;
    case cmd::Next:
        FPlayer.Next();
        break;
    case cmd::Previous:
        FPlayer.Previous();
        break;
    case cmd::Rewind5m:
        FPlayer.SetCurrentPosition(p - 300);
        break;
    case cmd::Rewind1m:
        FPlayer.SetCurrentPosition(p - 60);
        break;
    case cmd::Rewind30s:
        FPlayer.SetCurrentPosition(p - 30);
        break;
    case cmd::Forward30s:
        FPlayer.SetCurrentPosition(p + 30);
        break;
    case cmd::Forward1m:
        FPlayer.SetCurrentPosition(p + 60);
        break;
    case cmd::Forward5m:
        FPlayer.SetCurrentPosition(p + 300);
        break;
    case cmd::Mute:
        FMuteShown = !FPlayer.Mute();
        FPlayer.SetMute(FMuteShown);
        break;
    case cmd::Volume0:
        FPlayer.SetVolume(0);
        break;
    case cmd::Volume50:
        FPlayer.SetVolume(50);
        break;
    case cmd::Volume100:
        FPlayer.SetVolume(100);
        break;
    case cmd::VolumeDown:
        FPlayer.SetVolume(v - 10);
        break;
    case cmd::VolumeUp:
        FPlayer.SetVolume(v + 10);
        break;
    case cmd::EnqueueDir: {
        // Taken before the enqueue, which may throw: a listing is never used twice.
        const std::optional<std::vector<std::string>> files = std::move(FRequestFiles);
        FRequestFiles.reset();
        EnqueueDirectory(enqueuePath, files ? &*files : nullptr);
        break;
    }
    case cmd::Back5s:
        FPlayer.SetCurrentPosition(p - 5);
        break;
    default:
        break;
    }

    // Feedback on the picture for whoever sent it: the web, the keyboard or the desktop.
    switch (code) {
    case cmd::Rewind5m:
        ShowSeek(-300, p - 300);
        break;
    case cmd::Rewind1m:
        ShowSeek(-60, p - 60);
        break;
    case cmd::Rewind30s:
        ShowSeek(-30, p - 30);
        break;
    case cmd::Forward30s:
        ShowSeek(30, p + 30);
        break;
    case cmd::Forward1m:
        ShowSeek(60, p + 60);
        break;
    case cmd::Forward5m:
        ShowSeek(300, p + 300);
        break;
    case cmd::Back5s:
        ShowSeek(-5, p - 5);
        break;
    case cmd::Mute:
        FPlayer.ShowText(FMuteShown ? "Muted" : "Sound on");
        break;
    case cmd::Volume0:
        FPlayer.ShowText(VolumeText(0));
        break;
    case cmd::Volume50:
        FPlayer.ShowText(VolumeText(50));
        break;
    case cmd::Volume100:
        FPlayer.ShowText(VolumeText(100));
        break;
    case cmd::VolumeDown:
        FPlayer.ShowText(VolumeText(v - 10));
        break;
    case cmd::VolumeUp:
        FPlayer.ShowText(VolumeText(v + 10));
        break;
    default:
        if (const char *text = CommandText(code); *text != '\0')
            FPlayer.ShowText(text);
        break;
    }
}

void TPlaybackController::ShowSeek(double delta, double target)
{
    const double length = FPlayer.Duration();
    target = std::max(0.0, target);
    if (length > 0)
        target = std::min(target, length);
    const auto step = static_cast<long long>(std::abs(delta));
    std::string text = delta < 0 ? "-" : "+";
    text += step >= 60 && step % 60 == 0 ? std::to_string(step / 60) + " min"
                                         : std::to_string(step) + " s";
    text += " \u00b7 " + TimeText(target);
    if (length > 0)
        text += " / " + TimeText(length);
    FPlayer.ShowText(text);
}

void TPlaybackController::SeekBy(double seconds)
{
    const double p = FPlayer.CurrentPosition();
    FPlayer.SetCurrentPosition(p + seconds);
    ShowSeek(seconds, p + seconds);
}

void TPlaybackController::SeekTo(double seconds)
{
    FPlayer.SetCurrentPosition(seconds);
    const double length = FPlayer.Duration();
    FPlayer.ShowText(TimeText(seconds) + (length > 0 ? " / " + TimeText(length) : ""));
}

void TPlaybackController::SetVolumeLevel(int volume)
{
    FPlayer.SetVolume(volume);
    FPlayer.ShowText(VolumeText(volume));
}

void TPlaybackController::PlayRequestedFile(std::function<void(const std::string &error)> done)
{
    if (FRequestPath.empty())
        return;
    if (FRequestPath == FCurrentPath) {
        const bool pause = FPlayer.PlayState() == EPlayState::Playing;
        if (pause)
            FPlayer.Pause();
        else
            FPlayer.Play();
        FPlayer.ShowText(pause ? "Paused" : "Playing");
        if (done)
            done({});
        return;
    }
    FCurrentPath = FRequestPath;
    const std::string title = TitleOf(FCurrentPath);
    SetNowPlaying(title);

    FPlayer.Stop();
    const uint64_t load = ++FLoads;
    try {
        FPlayer.SetURL(FRequestPath);
    } catch (...) {
        // Nothing is loaded, so asking for the same file again must try again, not toggle.
        FCurrentPath.clear();
        SetNowPlaying({});
        throw;
    }
    FPlayer.Play();
    FPlayer.SetFocus();
    // Asked last, so that whoever waits for the outcome sees the player as the load left it.
    FPlayer.WhenLoaded(
        [this, load, title = std::move(title), done = std::move(done)](const std::string &error) {
            // A later load has taken over: its own outcome decides the title.
            if (load == FLoads) {
                if (!error.empty()) {
                    FCurrentPath.clear();
                    SetNowPlaying({});
                } else if (!title.empty()) {
                    FPlayer.ShowText(title);
                }
            }
            if (done)
                done(error);
        });
}

void TPlaybackController::EnqueueDirectory(const std::string &dir,
                                           const std::vector<std::string> *files)
{
    if (dir.empty())
        return;
    FPlayer.Stop();
    // `dir` may be FRequestPath itself, which is replaced below: only the copy is used.
    std::string d = dir;
    if (d.back() != '/')
        d += '/';

    const std::vector<std::string> listed =
        files ? std::vector<std::string>() : VideoFilesOf(d, FSettings());
    std::vector<std::string> paths;
    for (const std::string &name : files ? *files : listed)
        paths.push_back(d + name);
    const std::size_t count = TWplFile::Write(FPlaylistFileName, paths);

    FRequestPath = FPlaylistFileName;
    FCurrentPath = FPlaylistFileName;
    ++FLoads;
    FPlayer.SetURL(FPlaylistFileName);
    SetNowPlaying(EnqueuedTitle);
    FPlayer.Play();

    const std::string_view folder = std::string_view(d).substr(0, d.size() - 1);
    const auto slash = folder.rfind('/');
    FPlayer.ShowText(
        "Enqueued: " +
        std::string(slash == std::string_view::npos ? folder : folder.substr(slash + 1)) + " (" +
        std::to_string(count) + (count == 1 ? " file)" : " files)"));
}

std::string TPlaybackController::TitleOf(const std::string &path)
{
    const auto slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(0, dot);
}

std::string TPlaybackController::NowPlaying() const
{
    std::lock_guard lock(FNowPlayingLock);
    return FNowPlaying;
}

void TPlaybackController::SetNowPlaying(std::string title)
{
    std::lock_guard lock(FNowPlayingLock);
    FNowPlaying = std::move(title);
}
