// The player routines: command codes to player calls, file playback with its now-playing title,
// and the directory playlist lbpl.wpl.
#include "playback/u_Playback.h"

#include "base/u_StreamUrl.h"
#include "base/u_Text.h"
#include "config/u_Settings.h"
#include "playback/u_Commands.h"
#include "playback/u_Player.h"
#include "playback/u_WplFile.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <random>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{

// Turns requests into calls on the player and shows a short text on the picture for them. Command
// codes go through Execute, files through Play and Load, streams through OpenStream, and
// directories through a playlist file written for the purpose. FLoadedPath remembers what was
// loaded, which lets Play tell a toggle or a resume from a new load. FLoads numbers the loads, so
// that a late outcome leaves the title of a newer one alone. The title has its own lock, so
// NowPlaying can be asked from another thread.
const char *const EnqueuedTitle = "Enquequed Directory";

} // namespace

// Gives bare names, to which the caller adds the directory. A directory that cannot be opened
// gives an empty list, and an error on the way ends the scan with the names found so far; neither
// throws.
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
        // Kept apart from `ec`, which would end the whole scan: an entry whose type cannot be read
        // is merely skipped.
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
    // Fractions are cut and negative values become 0: 245.9 gives "4:05" and 3723 gives "1:02:03".
    // With 0.0 as the first argument a NaN gives 0 as well, since comparing with it is false.
    const auto total = static_cast<long long>(std::max(0.0, seconds));
    char text[32];
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60,
                      total % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
    return text;
}

// Limits the text only. A step of 5 from 98 goes to the player as 103 and is shown as 100%.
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

// Cuts the loaded path after its last slash, so "/media/show/e1.mkv" gives "/media/show/". The
// playlist file is left out because its folder is not that of the media. Without a path,
// EnqueueDirectory returns at once.
void TPlaybackController::ExecuteKeyCommand(int32_t code)
{
    TCommand command{code, {}, {}};
    // A shortcut carries no path: enqueue the directory of the file now loaded, if any.
    if (!FLoadedPath.empty() && FLoadedPath != FPlaylistFileName) {
        const auto slash = FLoadedPath.rfind('/');
        if (slash != std::string::npos)
            command.Path = FLoadedPath.substr(0, slash + 1);
    }
    Execute(command);
}

void TPlaybackController::Execute(const TCommand &command)
{
    const TCommandRow *row = CommandRow(command.Code);
    // An unknown code is dropped without a text or an error.
    if (!row)
        return;
    // Each kind asks the player only what it uses: a question waits for the player, whose core
    // may be busy for a tenth of a second while it opens or closes a file. The text on the
    // picture is for whoever sent the command: the web, the keyboard or the desktop.
    const TCommandAction &action = row->Action;
    switch (action.Kind) {
    case TCommandKind::None:
        break;
    // The table row holds a pointer to a member function, so a plain player call needs a row and
    // no case of its own here.
    case TCommandKind::Call:
        (FPlayer.*action.Call)();
        FPlayer.ShowText(std::string(action.Shown));
        break;
    case TCommandKind::Seek: {
        // The text is made from this target instead of a second question, so it shows where the
        // seek is going.
        const double target = FPlayer.CurrentPosition() + action.SeekStep;
        FPlayer.SetCurrentPosition(target);
        ShowSeek(action.SeekStep, target);
        break;
    }
    case TCommandKind::SetVolume:
        FPlayer.SetVolume(action.VolumeLevel);
        FPlayer.ShowText(VolumeText(action.VolumeLevel));
        break;
    case TCommandKind::StepVolume: {
        const int volume = FPlayer.Volume() + action.VolumeStep;
        FPlayer.SetVolume(volume);
        FPlayer.ShowText(VolumeText(volume));
        break;
    }
    case TCommandKind::ToggleMute:
        FMuteShown = !FPlayer.Mute();
        FPlayer.SetMute(FMuteShown);
        FPlayer.ShowText(FMuteShown ? "Muted" : "Sound on");
        break;
    case TCommandKind::EnqueueDir:
        // Null tells EnqueueDirectory to list the directory itself; a list that is present but
        // empty is still used as given.
        EnqueueDirectory(command.Path, command.Files ? &*command.Files : nullptr);
        break;
    }
}

void TPlaybackController::ShowSeek(double delta, double target)
{
    const double length = FPlayer.Duration();
    target = std::max(0.0, target);
    if (length > 0)
        target = std::min(target, length);
    // Whole minutes are shown as minutes and everything else as seconds: 120 gives "2 min", 90
    // gives "90 s".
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

void TPlaybackController::Play(const std::string &path, TLoaded onLoaded)
{
    Play(path, 0, std::move(onLoaded));
}

// A file already loaded goes on playing, or is paused or resumed with Toggle; anything else is
// loaded anew. In the first two cases nothing has to open, so onLoaded is called before this
// returns. An empty path returns without calling it.
void TPlaybackController::Play(const std::string &path, double startSeconds, TLoaded onLoaded,
                               EAgain again)
{
    if (path.empty())
        return;
    // Unloaded by a stop before it opened, the file is loaded again as any other, from where
    // it was asked to start.
    if (path == FLoadedPath && again != EAgain::Toggle &&
        FPlayer.PlayState() != EPlayState::Nothing) {
        // Read before Play changes it, because the choice of position below depends on the earlier
        // state.
        const EPlayState state = FPlayer.PlayState();
        // Play first: at the end of the media it goes back to the start, which a seek after it
        // then moves from.
        FPlayer.Play();
        // startSeconds counts only for a file that had stopped or ended. One paused at 300 and
        // asked for with startSeconds 120 goes on from 300, while an ended one goes to 120.
        if (again == EAgain::Start)
            FPlayer.SetCurrentPosition(0);
        else if (state == EPlayState::Stopped || state == EPlayState::Ended)
            FPlayer.SetCurrentPosition(startSeconds);
        FPlayer.ShowText(again == EAgain::Start ? "Playing from the start" : "Playing");
        if (onLoaded)
            onLoaded({});
        return;
    }
    if (path == FLoadedPath && again == EAgain::Toggle) {
        // Every state but Playing leads to Play, so a toggle also restarts a file that was stopped
        // or has ended.
        const bool pause = FPlayer.PlayState() == EPlayState::Playing;
        if (pause)
            FPlayer.Pause();
        else
            FPlayer.Play();
        FPlayer.ShowText(pause ? "Paused" : "Playing");
        if (onLoaded)
            onLoaded({});
        return;
    }
    // The lambda may hold references to the parameters because Load runs it before returning;
    // onLoaded is moved along since it is needed later.
    Load(
        path,
        [&] {
            if (startSeconds > 0)
                FPlayer.SetURL(path, startSeconds);
            else
                FPlayer.SetURL(path);
        },
        ETitle::Path, std::move(onLoaded));
}

// Sets path and title first, then stops the player, opens, plays and asks for the outcome. The
// callback given to WhenLoaded holds `this`, so the controller must outlive a load that is still
// open.
void TPlaybackController::Load(const std::string &path, const std::function<void()> &open,
                               ETitle title, TLoaded onLoaded)
{
    FLoadedPath = path;
    std::string pathTitle = TitleOf(path);
    SetNowPlaying(pathTitle);

    FPlayer.Stop();
    // The callback keeps this number. If load 4 fails after load 5 has begun, 4 differs from
    // FLoads and the path and title of load 5 stay.
    const uint64_t load = ++FLoads;
    try {
        open();
    } catch (...) {
        // Nothing is loaded, so asking for the same file again must try again, not toggle.
        FLoadedPath.clear();
        // The exception goes on to the caller and onLoaded is not called, so the failure is told
        // once.
        SetNowPlaying({});
        throw;
    }
    FPlayer.Play();
    FPlayer.SetFocus();
    // Asked last, so that whoever waits for the outcome sees the player as the load left it.
    FPlayer.WhenLoaded([this, load, path, title, pathTitle = std::move(pathTitle),
                        done = std::move(onLoaded)](const std::string &error) {
        // A later load has taken over: its own outcome decides the title.
        if (load == FLoads) {
            if (!error.empty()) {
                FLoadedPath.clear();
                SetNowPlaying({});
            } else if (title == ETitle::Media) {
                // A site's page or the stream's tags may name it better than its address.
                const std::string shown = TitleOf(path, FPlayer.MediaTitle());
                SetNowPlaying(shown);
                FPlayer.ShowText(shown);
            } else if (!pathTitle.empty()) {
                FPlayer.ShowText(pathTitle);
            }
        }
        // Called for an overtaken load too, so whoever waits for it still gets an answer.
        if (done)
            done(error);
    });
}

namespace
{

/// True when an executable file `name` lies in a folder of PATH.
bool OnPath(const char *name)
{
    const char *path = std::getenv("PATH");
    std::string_view dirs = path ? path : "";
    while (!dirs.empty()) {
        const std::size_t colon = dirs.find(':');
        const std::string_view dir = dirs.substr(0, colon);
        // Without a further colon the rest becomes empty, which ends the loop after the last
        // folder.
        dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
        // To a shell an empty entry in PATH means the current directory; here it is passed over.
        if (dir.empty())
            continue;
        const std::string file = std::string(dir) + "/" + name;
        struct stat st {
        };
        // The test for a regular file is needed because a directory can pass the X_OK test as
        // well.
        if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            access(file.c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

} // namespace

void TPlaybackController::OpenStream(const std::string &url, EOpenAt at, TLoaded onLoaded)
{
    // Thrown before anything is touched, so what is playing goes on.
    if (const std::string refusal = StreamUrlRefusal(url); !refusal.empty())
        throw std::runtime_error(refusal);
    // With nothing loaded there is no queue to add to, so the stream is loaded even when Next or
    // the end was asked for.
    if (at != EOpenAt::Replace && FPlayer.PlayState() != EPlayState::Nothing) {
        const int count = static_cast<int>(FPlayer.PlaylistItems().size());
        // With item 2 of five playing, Next gives place 3 and the end gives 5. A position of -1
        // gives 0, the front.
        const int place =
            at == EOpenAt::Next ? std::clamp(FPlayer.PlaylistPos() + 1, 0, count) : count;
        FPlayer.AddStreamToPlaylist(url, place);
        FPlayer.ShowText("Added: " + TitleOf(url));
        if (onLoaded)
            onLoaded({});
        return;
    }
    Load(
        url, [&] { FPlayer.OpenStream(url); }, ETitle::Media,
        [url, done = std::move(onLoaded)](std::string error) {
            // The hint is added only when the load failed, the address does not look like media
            // itself and the program is not found, as then installing it may help.
            if (!error.empty() && !LooksLikeMediaAddress(url) && !OnPath("yt-dlp"))
                error += ". " + std::string(YtDlpHint);
            if (done)
                done(error);
        });
}

void TPlaybackController::EnqueueDirectory(const std::string &dir,
                                           const std::vector<std::string> *files)
{
    // Returns before Stop, so a command without a directory does not interrupt playback.
    if (dir.empty())
        return;
    FPlayer.Stop();
    const std::string d = WithTrailingSlash(dir);

    const std::vector<std::string> listed =
        files ? std::vector<std::string>() : VideoFilesOf(d, FSettings());
    std::vector<std::string> paths;
    // Both branches are const vectors of the same type, so the chosen one is walked without a
    // copy.
    for (const std::string &name : files ? *files : listed)
        paths.push_back(d + name);
    const std::size_t count = TWplFile::Write(FPlaylistFileName, paths);

    // The playlist file itself counts as the loaded path, which is what ExecuteKeyCommand compares
    // with.
    FLoadedPath = FPlaylistFileName;
    // Makes the outcome of a load still open outdated, so it cannot replace the title set below.
    ++FLoads;
    FPlayer.SetURL(FPlaylistFileName);
    SetNowPlaying(EnqueuedTitle);
    FPlayer.Play();

    // Drops the trailing slash so that the last part can be found: "/media/show/" is shown as
    // "show".
    const std::string_view folder = std::string_view(d).substr(0, d.size() - 1);
    const auto slash = folder.rfind('/');
    FPlayer.ShowText(
        "Enqueued: " +
        std::string(slash == std::string_view::npos ? folder : folder.substr(slash + 1)) + " (" +
        std::to_string(count) + (count == 1 ? " file)" : " files)"));
}

void TPlaybackController::AddToQueue(const std::vector<std::string> &paths, bool next)
{
    if (paths.empty())
        throw std::runtime_error("There is nothing to add");
    const bool loaded = FPlayer.PlayState() != EPlayState::Nothing;
    const int count = loaded ? static_cast<int>(FPlayer.PlaylistItems().size()) : 0;
    // With item 1 of four playing, `next` gives 2 and otherwise the end gives 4. With nothing
    // loaded the count is 0, and so is the place.
    int at = next && loaded ? FPlayer.PlaylistPos() + 1 : count;
    at = std::clamp(at, 0, count);
    if (!loaded) {
        // The first becomes the playlist, as a file played from the listing would.
        FLoadedPath.clear();
        ++FLoads;
        SetNowPlaying(TitleOf(paths.front()));
    }
    // The place moves on with every file; adding them all at one place would reverse their order.
    for (const std::string &path : paths)
        FPlayer.AddToPlaylist(path, at++);
    FPlayer.ShowText(paths.size() == 1 ? "Added: " + TitleOf(paths.front())
                                       : "Added " + std::to_string(paths.size()) + " files");
}

namespace
{

// An index outside the list gives an empty title instead of reading past the items.
std::string ItemTitle(IPlayer &player, int index)
{
    const std::vector<std::string> items = player.PlaylistItems();
    return index >= 0 && index < static_cast<int>(items.size())
               ? TPlaybackController::TitleOf(items[static_cast<std::size_t>(index)])
               : std::string();
}

} // namespace

void TPlaybackController::RemoveFromQueue(int index)
{
    // Asked before the removal, after which the index would name another item or none.
    const std::string title = ItemTitle(FPlayer, index);
    FPlayer.RemoveFromPlaylist(index);
    FPlayer.ShowText("Removed: " + title);
}

void TPlaybackController::MoveInQueue(int from, int to)
{
    const std::string title = ItemTitle(FPlayer, from);
    FPlayer.MovePlaylistItem(from, to);
    // Indices count from 0 and the text from 1, so place 0 is shown as 1.
    FPlayer.ShowText("Moved: " + title + " to " + std::to_string(to + 1));
}

void TPlaybackController::ClearQueue()
{
    FPlayer.ClearPlaylist();
    FPlayer.ShowText("Queue cleared");
}

// Puts the playing item first and the others after it in random order, or in the order `shuffle`
// gives them. `shuffle` may only reorder the indices it receives, because every one of them is
// looked up again below.
void TPlaybackController::ShuffleQueue(const std::function<void(std::vector<int> &)> &shuffle)
{
    const int count = static_cast<int>(FPlayer.PlaylistItems().size());
    const int pos = FPlayer.PlaylistPos();
    std::vector<int> others;
    for (int i = 0; i < count; ++i)
        if (i != pos)
            others.push_back(i);
    if (shuffle) {
        shuffle(others);
    } else {
        std::mt19937 random{std::random_device{}()};
        std::shuffle(others.begin(), others.end(), random);
    }
    std::vector<int> order;
    // With no valid position nothing is held at the front and all items are shuffled.
    if (pos >= 0 && pos < count)
        order.push_back(pos);
    order.insert(order.end(), others.begin(), others.end());
    // One move per place, from the front: `now` follows where each original item is.
    std::vector<int> now(static_cast<std::size_t>(count));
    std::iota(now.begin(), now.end(), 0);
    // With four items, item 2 playing and the others shuffled to 3, 0, 1, the order is 2, 3, 0, 1.
    // Moving 2 to 0 gives 2, 0, 1, 3, and moving 3 to 1 gives 2, 3, 0, 1. The last two places
    // already fit, so two moves are enough.
    for (int place = 0; place < static_cast<int>(order.size()); ++place) {
        const auto found =
            std::find(now.begin(), now.end(), order[static_cast<std::size_t>(place)]);
        const int from = static_cast<int>(found - now.begin());
        if (from == place)
            continue;
        FPlayer.MovePlaylistItem(from, place);
        // Copied first, because erase makes `found` invalid.
        const int item = *found;
        now.erase(found);
        now.insert(now.begin() + place, item);
    }
    FPlayer.ShowText("Shuffled");
}

void TPlaybackController::SetRepeat(IPlayer::ERepeat value)
{
    FPlayer.SetRepeat(value);
    FPlayer.ShowText(value == IPlayer::ERepeat::One   ? "Repeat this item"
                     : value == IPlayer::ERepeat::All ? "Repeat the playlist"
                                                      : "Repeat off");
}

std::string TPlaybackController::SpeedText(double speed)
{
    char text[32];
    // Rounded to hundredths, and %g drops trailing zeros: 1.256 gives "1.26" and 1.0 gives "1".
    std::snprintf(text, sizeof text, "%g", std::round(speed * 100) / 100);
    return "Speed " + std::string(text) + "\u00d7";
}

std::string TPlaybackController::DelayText(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%+.1f s", std::round(seconds * 10) / 10);
    // A value such as -0.04 rounds to a negative zero, which printf writes with a minus sign.
    return std::string(text) == "-0.0 s" ? "+0.0 s" : text;
}

void TPlaybackController::SetSpeed(double speed)
{
    // Checked before the clamp, which would let a NaN through unchanged.
    if (!std::isfinite(speed))
        throw std::runtime_error("A speed is a number");
    speed = std::clamp(speed, MinSpeed, MaxSpeed);
    FPlayer.SetRate(speed);
    FPlayer.ShowText(SpeedText(speed));
}

// Goes to the nearest step above or below the present rate; direction 0 gives normal speed.
// SpeedSteps must be in ascending order, since going up takes the first match and going down the
// last. The margin of 1e-6 lets a rate read back slightly off count as the step it stands for.
void TPlaybackController::StepSpeed(int direction)
{
    const double now = FPlayer.Rate();
    double speed = 1;
    if (direction > 0) {
        speed = MaxSpeed;
        for (const double step : SpeedSteps)
            if (step > now + 1e-6) {
                speed = step;
                break;
            }
    } else if (direction < 0) {
        speed = MinSpeed;
        for (const double step : SpeedSteps)
            if (step < now - 1e-6)
                speed = step;
    }
    SetSpeed(speed);
}

namespace
{

/// `seconds` to tenths within the limit.
double DelayOf(double seconds)
{
    // Thrown before the player is called. Finite values are rounded to tenths, so 0.26 becomes
    // 0.3.
    if (!std::isfinite(seconds))
        throw std::runtime_error("A delay is a number");
    // + 0.0: no "-0" from a small negative delay.
    return std::clamp(std::round(seconds * 10) / 10, -TPlaybackController::MaxDelay,
                      TPlaybackController::MaxDelay) +
           0.0;
}

} // namespace

void TPlaybackController::SetAudioDelay(double seconds)
{
    // The rounded value is both sent and shown, so the text matches what the player was given.
    seconds = DelayOf(seconds);
    FPlayer.SetAudioDelay(seconds);
    FPlayer.ShowText("Audio delay " + DelayText(seconds));
}

void TPlaybackController::SetSubDelay(double seconds)
{
    seconds = DelayOf(seconds);
    FPlayer.SetSubDelay(seconds);
    FPlayer.ShowText("Subtitle delay " + DelayText(seconds));
}

void TPlaybackController::JumpToChapter(int index)
{
    const std::vector<IPlayer::TChapter> chapters = FPlayer.Chapters();
    FPlayer.SetChapter(index);
    const std::string &title = chapters[static_cast<std::size_t>(index)].Title;
    FPlayer.ShowText("Chapter " + std::to_string(index + 1) + (title.empty() ? "" : ": " + title));
}

void TPlaybackController::AddSubtitleFile(const std::string &path)
{
    FPlayer.AddSubtitleFile(path);
    // Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole path is shown.
    FPlayer.ShowText("Subtitles: " + path.substr(path.rfind('/') + 1));
}

std::string TPlaybackController::TitleOf(const std::string &path, const std::string &mediaTitle)
{
    // A local file keeps the title from its name even when the media carries one of its own.
    return !mediaTitle.empty() && IsStreamUrl(path) ? mediaTitle : TitleOf(path);
}

std::string TPlaybackController::TitleOf(const std::string &path)
{
    return std::string(TitleView(path));
}

// For a file the result views the text of `path` and must not outlive it; TitleOf makes a copy.
// The folder is cut off first, so a dot in it does not count. "a.b.mkv" gives "a.b", and a name
// without a dot gives an empty title, for which Load shows no text.
std::string_view TPlaybackController::TitleView(std::string_view path)
{
    if (IsStreamUrl(path))
        return StreamAddressTitle(path);
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view() : name.substr(0, dot);
}

std::string TPlaybackController::NowPlaying() const
{
    // The copy to return is made while the lock is still held, so a title being replaced is not
    // read halfway.
    std::lock_guard lock(FNowPlayingLock);
    return FNowPlaying;
}

void TPlaybackController::SetNowPlaying(std::string title)
{
    std::lock_guard lock(FNowPlayingLock);
    FNowPlaying = std::move(title);
}
