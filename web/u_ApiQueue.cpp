// The remote's routes for the queue and the controls beyond the command table: speed, the audio
// and subtitle delays, chapters and repeat. Each checks its argument on the request's thread and
// leaves the change to the command routine on the main thread.
#include "playback/u_SleepTimer.h"
#include "web/u_ApiCommon.h"
#include "web/u_ApiHandler.h"

using namespace api;

namespace
{

/// A decimal number in [low, high]; anything else is refused with 400.
double ReadNumber(std::string_view text, double low, double high, const char *what)
{
    // from_chars ignores the locale and skips no leading blanks. The test on end refuses a tail:
    // for "1.5x" the value is 1.5, but end points at the x. It also reads "nan" and "inf"; a NaN
    // compares false with both bounds, so isfinite has to catch it. Both bounds themselves are
    // allowed.
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
        !std::isfinite(value) || value < low || value > high)
        throw TApiError(400, std::string("Bad ") + what + ": \"" + std::string(text) + "\"");
    return value;
}

/// A delay in seconds within the controller's limit, or "reset" for none.
double ReadDelay(std::string_view text)
{
    return text == "reset" ? 0
                           : ReadNumber(text, -TPlaybackController::MaxDelay,
                                        TPlaybackController::MaxDelay, "delay");
}

/// "<n>" as an index of the queue; one the queue does not have is refused with 404.
void CheckItem(IPlayer &player, int index)
{
    // Tests the upper bound only; callers have already refused negatives through ReadInteger. It
    // must run inside the action, as the queue belongs to the main thread and may have changed
    // since the request came. The message counts from 1: index 4 in a queue of three gives "no
    // item 5".
    if (index >= static_cast<int>(player.PlaylistItems().size()))
        throw TApiError(404, "The queue has no item " + std::to_string(index + 1));
}

// Null stands for no failed run, so a remote need not look at a count of 0.
void FailedRunJson(TJsonWriter &json, const IPlayer::TFailedRun &run)
{
    if (run.Count == 0) {
        json.Null();
        return;
    }
    json.BeginObject().Member("count", run.Count).Key("names").BeginArray();
    for (const std::string &name : run.Names)
        json.String(name);
    json.EndArray().EndObject();
}

/// The scan's factor, signed: forward, back, or 0 while none runs.
double ScanJson(EPlayState state)
{
    return state == EPlayState::ScanForward   ? IPlayer::ScanFactor
           : state == EPlayState::ScanReverse ? -IPlayer::ScanFactor
                                              : 0;
}

// Gives the same words that PostQueueRepeat accepts, so a remote can send back what it read.
const char *RepeatWord(IPlayer::ERepeat value)
{
    return value == IPlayer::ERepeat::One ? "one" : value == IPlayer::ERepeat::All ? "all" : "off";
}

} // namespace

// Asks the player and the sleep timer directly, so it belongs on the main thread; the result is a
// copy that no longer refers to them.
TJsonMembers TApiHandler::ControlsJson()
{
    const bool loaded = FPlayer.PlayState() != EPlayState::Nothing;
    const std::vector<IPlayer::TChapter> chapters = FPlayer.Chapters();
    TJsonMembers more;
    more.Reserve(256 + 48 * chapters.size(), 11);
    more.Add("repeat").String(RepeatWord(FPlayer.Repeat()));
    more.Add("speed").Number(FPlayer.Rate());
    more.Add("audioDelay").Number(FPlayer.AudioDelay());
    more.Add("subDelay").Number(FPlayer.SubDelay());
    TJsonWriter chapterList = more.Add("chapters");
    chapterList.BeginArray();
    for (const IPlayer::TChapter &c : chapters)
        chapterList.BeginObject().Member("time", c.Time).Member("title", c.Title).EndObject();
    chapterList.EndArray();
    // Chapters are numbered from 0, as PostChapter takes them; -1 is given while nothing is
    // loaded.
    more.Add("chapter").Number(loaded ? FPlayer.Chapter() : -1);
    TJsonWriter sleep = more.Add("sleep");
    SleepJson(sleep);
    TJsonWriter failedRun = more.Add("failedRun");
    FailedRunJson(failedRun, FPlayer.FailedRun());
    // The sign carries the direction: ScanFactor while scanning forward, its negative while
    // scanning back, and 0 in any other state.
    more.Add("scan").Number(ScanJson(FPlayer.PlayState()));
    return more;
}

// Null covers both a player without a timer and a timer that is off. A running timer always has
// "left" and "mode", but "left" is null when its state holds no remaining time.
void TApiHandler::SleepJson(TJsonWriter &json)
{
    const std::optional<TSleepTimer::TState> state = FSleep ? FSleep->State() : std::nullopt;
    if (!state) {
        json.Null();
        return;
    }
    json.BeginObject().Key("left");
    if (state->Left)
        json.Number(*state->Left);
    else
        json.Null();
    json.Member("mode", state->Word).EndObject();
}

// The word is checked here and refused with 400; whether there is a timer is tested in the action,
// which answers 409. The action keeps its own copy of the word because `how` only points at text
// owned elsewhere.
TApiHandler::TAction TApiHandler::PostSleep(std::string_view how)
{
    // Stays 0 for the three words, which is how the action tells them from a time. "45" calls
    // After(45), "off" calls Cancel, "queue" calls AtEnd(true) and "item" calls AtEnd(false).
    int minutes = 0;
    if (how == "15" || how == "30" || how == "45" || how == "60" || how == "90")
        minutes = static_cast<int>(ReadInteger(how, 15, 90, "minutes"));
    else if (how != "item" && how != "queue" && how != "off")
        throw TApiError(400, "Sleep is 15, 30, 45, 60 or 90 minutes, item, queue or off");
    TSleepTimer *timer = FSleep;
    return [timer, minutes, word = std::string(how)] {
        if (!timer)
            throw TApiError(409, "This player has no sleep timer");
        if (minutes > 0)
            timer->After(minutes);
        else if (word == "off")
            timer->Cancel();
        else
            timer->AtEnd(word == "queue");
    };
}

// Takes a file or a folder under the same route: the name is tried as a file first, and only if
// none is served there is it read as a folder. The disk is read here, so the main thread receives
// finished paths. Without "at" the items go to the end.
TApiHandler::TAction TApiHandler::PostQueueAdd(std::string_view text, const THttpRequest &request)
{
    const std::string *at = request.Argument("at");
    if (at && *at != "next" && *at != "end")
        throw TApiError(400, "An item is added at=next or at=end");
    const TSettings &settings = FSettings();
    const TServedName name = ReadServedName(text, settings);
    std::vector<std::string> paths;
    if (std::string file = TFileEntryList::ServedFile(settings, name.Index, name.RelPath);
        !file.empty()) {
        paths.push_back(std::move(file));
    } else {
        // A folder: its video files in name order, as an enqueue lists them, read here.
        const TServedName dir = ReadServedDir(text, settings);
        const std::string folder = WithTrailingSlash(settings.Dirs(dir.Index).Dir) + dir.RelPath;
        for (const std::string &video : TPlaybackController::VideoFilesOf(folder, settings))
            paths.push_back(folder + video);
        if (paths.empty())
            throw TApiError(404, "There are no video files in \"" + dir.RelPath + "\"");
    }
    // The lambda captures what this local reference refers to, the controller itself, so it stays
    // valid after the method returns. `next` is worked out now because `at` points into the
    // request.
    TPlaybackController &controller = FController;
    return [&controller, paths = std::move(paths), next = at && *at == "next"] {
        controller.AddToQueue(paths, next);
    };
}

// The number's form is checked now, but whether the item exists is asked on the main thread,
// directly before the removal, so nothing can change the queue in between.
TApiHandler::TAction TApiHandler::PostQueueRemove(std::string_view text)
{
    const int index = static_cast<int>(ReadInteger(text, 0, INT32_MAX, "item"));
    TPlaybackController &controller = FController;
    IPlayer &player = FPlayer;
    return [&controller, &player, index] {
        CheckItem(player, index);
        controller.RemoveFromQueue(index);
    };
}

// The text is "<from>/<to>", both counted from 0: "3/0" brings the fourth item to the front. Both
// must name existing items, so in a queue of four the last place is 3, and 4 is refused with 404.
TApiHandler::TAction TApiHandler::PostQueueMove(std::string_view text)
{
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos)
        throw TApiError(400, "An item moves with /api/queue/move/<from>/<to>");
    const int from = static_cast<int>(ReadInteger(text.substr(0, slash), 0, INT32_MAX, "item"));
    const int to = static_cast<int>(ReadInteger(text.substr(slash + 1), 0, INT32_MAX, "item"));
    TPlaybackController &controller = FController;
    IPlayer &player = FPlayer;
    // Both checks come before the move, so a refusal leaves the order as it was.
    return [&controller, &player, from, to] {
        CheckItem(player, from);
        CheckItem(player, to);
        controller.MoveInQueue(from, to);
    };
}

// Whatever follows the route's path is ignored, and an empty queue is not refused here.
TApiHandler::TAction TApiHandler::PostQueueClear(std::string_view)
{
    TPlaybackController &controller = FController;
    return [&controller] { controller.ClearQueue(); };
}

TApiHandler::TAction TApiHandler::PostQueueShuffle(std::string_view)
{
    TPlaybackController &controller = FController;
    return [&controller] { controller.ShuffleQueue(); };
}

// Off is the starting value, so the last branch only has to refuse unknown words.
TApiHandler::TAction TApiHandler::PostQueueRepeat(std::string_view how)
{
    IPlayer::ERepeat value = IPlayer::ERepeat::Off;
    if (how == "one")
        value = IPlayer::ERepeat::One;
    else if (how == "all")
        value = IPlayer::ERepeat::All;
    else if (how != "off")
        throw TApiError(400, "Repeat is off, one or all");
    TPlaybackController &controller = FController;
    return [&controller, value] { controller.SetRepeat(value); };
}

// The words are steps relative to the present speed and go to StepSpeed as 1, -1, or 0 for reset.
// Anything else must be a number from MinSpeed to MaxSpeed, which is set as it stands.
TApiHandler::TAction TApiHandler::PostSpeed(std::string_view text)
{
    TPlaybackController &controller = FController;
    if (text == "up" || text == "down" || text == "reset")
        return [&controller, direction = text == "up"     ? 1
                                         : text == "down" ? -1
                                                          : 0] { controller.StepSpeed(direction); };
    const double speed =
        ReadNumber(text, TPlaybackController::MinSpeed, TPlaybackController::MaxSpeed, "speed");
    return [&controller, speed] { controller.SetSpeed(speed); };
}

// The value is absolute, not added to the present delay. Negative seconds are allowed down to
// -MaxDelay, and "reset" sets 0.
TApiHandler::TAction TApiHandler::PostAudioDelay(std::string_view text)
{
    const double seconds = ReadDelay(text);
    TPlaybackController &controller = FController;
    return [&controller, seconds] { controller.SetAudioDelay(seconds); };
}

TApiHandler::TAction TApiHandler::PostSubDelay(std::string_view text)
{
    const double seconds = ReadDelay(text);
    TPlaybackController &controller = FController;
    return [&controller, seconds] { controller.SetSubDelay(seconds); };
}

// The chapters are those of the item loaded when the action runs, so the upper bound is tested
// there. An item without chapters refuses each index with 404; the message counts from 1.
TApiHandler::TAction TApiHandler::PostChapter(std::string_view text)
{
    const int index = static_cast<int>(ReadInteger(text, 0, INT32_MAX, "chapter"));
    TPlaybackController &controller = FController;
    IPlayer &player = FPlayer;
    return [&controller, &player, index] {
        if (index >= static_cast<int>(player.Chapters().size()))
            throw TApiError(404, "The item has no chapter " + std::to_string(index + 1));
        controller.JumpToChapter(index);
    };
}

// Refusals come in a fixed order: 400 for a wrong kind of file, judged by the name before the disk
// is asked, then 404 for one that is not served, and last 409 when nothing is loaded. The last is
// tested in the action, since only the main thread may ask for the play state.
TApiHandler::TAction TApiHandler::PostSubtitleFile(std::string_view text)
{
    const TSettings &settings = FSettings();
    const TServedName name = ReadServedName(text, settings);
    if (!TFileEntryList::IsSubtitleFile(name.RelPath))
        throw TApiError(400, "A subtitle file is .srt, .ass, .vtt or .sub");
    std::string file = TFileEntryList::ServedFile(settings, name.Index, name.RelPath);
    if (file.empty())
        throw TApiError(404, "There is no file \"" + name.RelPath + "\"");
    TPlaybackController &controller = FController;
    IPlayer &player = FPlayer;
    return [&controller, &player, file = std::move(file)] {
        if (player.PlayState() == EPlayState::Nothing)
            throw TApiError(409, "Nothing is loaded");
        controller.AddSubtitleFile(file);
    };
}
