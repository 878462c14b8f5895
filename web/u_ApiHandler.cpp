// The remote's JSON interface; see u_ApiHandler.h.
#include "web/u_ApiHandler.h"

#include "base/u_Text.h"
#include "config/u_Settings.h"
#include "history/u_PlayHistory.h"
#include "library/u_FileListClasses.h"
#include "playback/u_Commands.h"
#include "playback/u_Playback.h"
#include "playback/u_Player.h"
#include "thumbs/u_Thumbnailer.h"
#include "web/res_HTML.h"
#include "web/u_AnswerSlot.h"
#include "web/u_PlayerRequest.h"
#include "web/u_RequestOrigin.h"
#include "web/u_Route.h"
#include "web/u_ThumbAnswer.h"
#include "web/u_VidPageProd.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>

namespace
{

const std::string_view ApiPrefix = "/api/";

/// A request that is refused: its status and the words for the page.
struct TApiError : std::runtime_error {
    TApiError(int status, const std::string &text) : std::runtime_error(text), Status(status) {}
    int Status;
};

QString Q(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

THttpResponse JsonResponse(int status, const std::string &json)
{
    THttpResponse response;
    response.Status = status;
    response.ContentType = "application/json";
    response.Body = json;
    response.Headers = {{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}};
    return response;
}

std::string JsonText(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

THttpResponse ErrorResponse(int status, std::string_view text)
{
    return JsonResponse(status, JsonText(QJsonObject{{"error", Q(text)}}));
}

/// A whole decimal number in [low, high]; anything else is refused with 400.
int64_t ReadInteger(std::string_view text, int64_t low, int64_t high, const char *what)
{
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < low ||
        value > high)
        throw TApiError(400, std::string("Bad ") + what + ": \"" + std::string(text) + "\"");
    return value;
}

double ReadSeconds(std::string_view text)
{
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
        !std::isfinite(value) || value < 0)
        throw TApiError(400, "Bad position: \"" + std::string(text) + "\"");
    return value;
}

bool IsDirectory(const std::string &path)
{
    struct stat st {
    };
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

/// "<index>/<relpath>" split and checked against the served directories: the index must name
/// one that exists, and the path must stay inside it.
struct TServedName {
    int32_t Index = 0;
    std::string RelPath;
};

TServedName ReadServedName(std::string_view text, const TSettings &settings)
{
    const std::size_t slash = text.find('/');
    TServedName name;
    name.Index = static_cast<int32_t>(ReadInteger(text.substr(0, slash), 0, INT32_MAX, "index"));
    if (slash != std::string_view::npos)
        name.RelPath = std::string(text.substr(slash + 1));
    if (!ServedDir(settings, name.Index))
        throw TApiError(404, "There is no served directory " + std::to_string(name.Index));
    if (TFileEntryList::IsUnsafeRelPath(name.RelPath) ||
        (!name.RelPath.empty() && name.RelPath.front() == '/'))
        throw TApiError(403, "The path leaves the served directory");
    return name;
}

/// A directory below a served one as its listing names it (empty or ending in "/"); a
/// sub-directory of a directory that is not descended into counts as missing.
TServedName ReadServedDir(std::string_view text, const TSettings &settings)
{
    TServedName name = ReadServedName(text, settings);
    name.RelPath = WithTrailingSlash(std::move(name.RelPath));
    const TVideoDirectory &dir = settings.Dirs(name.Index);
    if (!name.RelPath.empty() &&
        (!dir.Descend || !IsDirectory(WithTrailingSlash(dir.Dir) + name.RelPath)))
        throw TApiError(404, "There is no folder \"" + name.RelPath + "\"");
    return name;
}

/// `message` with the host's path `path` replaced by the name the remote knows it by.
QJsonArray TrackArray(const std::vector<IPlayer::TTrack> &tracks, bool subtitles)
{
    QJsonArray array;
    for (const IPlayer::TTrack &t : tracks)
        if (t.IsSubtitle == subtitles)
            array.append(QJsonObject{{"id", static_cast<qint64>(t.Id)},
                                     {"language", Q(t.Language)},
                                     {"title", Q(t.Title)},
                                     {"selected", t.Selected}});
    return array;
}

/// What the history knows of a file as the remote reads it; nothing known: not started.
QJsonObject ProgressJson(const std::optional<TPlayProgress> &progress)
{
    if (!progress)
        return QJsonObject{
            {"position", 0}, {"duration", 0}, {"watched", false}, {"lastPlayed", QJsonValue()}};
    return QJsonObject{{"position", progress->ResumePoint},
                       {"duration", progress->Duration},
                       {"watched", progress->Watched},
                       {"lastPlayed", progress->LastPlayed
                                          ? QJsonValue(static_cast<qint64>(*progress->LastPlayed))
                                          : QJsonValue()}};
}

/// A remembered file as the remote names it, with its progress; nothing when it lies in no
/// served directory (the remote never learns the host's paths) or is no longer the file that
/// was played (replaced, or gone).
std::optional<QJsonObject> RememberedFile(const TSettings &settings, const TPlayProgress &row)
{
    int32_t dirIndex = 0;
    std::string relPath;
    if (!TFileEntryList::FindServedPath(settings, row.File.Path, dirIndex, relPath) ||
        relPath.empty() || IdentityOfFile(row.File.Path) != std::optional(row.File))
        return std::nullopt;
    QJsonObject file = ProgressJson(row);
    file.insert("dir", dirIndex);
    file.insert("path", Q(relPath));
    file.insert("title", Q(TPlaybackController::TitleOf(row.File.Path)));
    return file;
}

/// ?watched=1 or 0.
bool ReadWatched(const THttpRequest &request)
{
    const std::string *text = request.Argument("watched");
    if (!text || (*text != "1" && *text != "0"))
        throw TApiError(400, "A mark is watched=1 or watched=0");
    return *text == "1";
}

} // namespace

TApiHandler::TApiHandler(TPlaybackController &controller, IPlayer &player,
                         std::function<const TSettings &()> settings, IFullScreen *screen)
    : FController(controller), FPlayer(player), FSettings(std::move(settings)), FScreen(screen),
      FFeed([this] { return StatusResponse(); })
{
}

bool TApiHandler::Handles(std::string_view path)
{
    return path == ApiPrefix.substr(0, ApiPrefix.size() - 1) || path.starts_with(ApiPrefix);
}

/// One route below /api/: its path (one ending in "/" takes the rest of the request's path as
/// its argument) and what answers a GET (and HEAD) or makes a POST's action.
struct TApiHandler::TApiRoute {
    std::string_view Path;
    void (TApiHandler::*Get)(std::string_view arg, const THttpRequest &request,
                             THttpResponse &response) = nullptr;
    TAction (TApiHandler::*Post)(std::string_view arg) = nullptr;
    /// A POST that reads the request's arguments too, instead of Post.
    TAction (TApiHandler::*PostAsked)(std::string_view arg, const THttpRequest &request) = nullptr;

    [[nodiscard]] bool Posts() const { return Post || PostAsked; }
    [[nodiscard]] TAction Action(TApiHandler &api, std::string_view arg,
                                 const THttpRequest &request) const
    {
        return PostAsked ? (api.*PostAsked)(arg, request) : (api.*Post)(arg);
    }
};

const TApiHandler::TApiRoute TApiHandler::Routes[] = {
    {"status", &TApiHandler::GetStatus},
    {"dirs", &TApiHandler::GetDirs},
    {"dir/", &TApiHandler::GetDir},
    {"players", &TApiHandler::GetPlayers},
    {"thumb/", &TApiHandler::GetThumb},
    {"cmd/", nullptr, &TApiHandler::PostCommand},
    {"recent", &TApiHandler::GetRecent},
    {"play/", nullptr, nullptr, &TApiHandler::PostPlay},
    {"mark/", nullptr, nullptr, &TApiHandler::PostMark},
    {"history/", nullptr, &TApiHandler::PostHistory},
    {"enqueue/", nullptr, &TApiHandler::PostEnqueue},
    {"fullscreen/", nullptr, &TApiHandler::PostFullScreen},
    {"seek/", nullptr, &TApiHandler::PostSeek},
    {"volume/", nullptr, &TApiHandler::PostVolume},
    {"audio/", nullptr, &TApiHandler::PostAudio},
    {"subtitle/", nullptr, &TApiHandler::PostSubtitle},
    {"playlist/", nullptr, &TApiHandler::PostPlaylist},
};

const TApiHandler::TApiRoute *TApiHandler::FindRoute(std::string_view route, std::string_view &arg)
{
    for (const TApiRoute &r : Routes) {
        if (r.Path.ends_with('/') ? route.starts_with(r.Path) : route == r.Path) {
            arg = route.substr(r.Path.size());
            return &r;
        }
    }
    throw TApiError(404, "Unknown request");
}

void TApiHandler::Serve(const THttpRequest &request, THttpResponse &response)
{
    const std::string route =
        request.Path.size() > ApiPrefix.size() ? request.Path.substr(ApiPrefix.size()) : "";
    try {
        if (request.Method != "POST") {
            std::string_view arg;
            const TApiRoute &r = *FindRoute(route, arg);
            if (r.Get)
                return (this->*r.Get)(arg, request, response);
            // A command asked for with GET is checked as a POST would be, then refused: a link or
            // an image must not drive the player.
            (void)r.Action(*this, arg, request);
            throw TApiError(405, "Commands are sent with POST");
        }
        // Refused before anything is looked at, let alone carried out.
        if (IsCrossSite(request))
            throw TApiError(403, CrossSiteRefusal);
        std::string_view arg;
        const TApiRoute &r = *FindRoute(route, arg);
        if (!r.Posts())
            throw TApiError(404, "Unknown request");
        TAction action = r.Action(*this, arg, request);
        response.MainThreadLater = [this, action = std::move(action)](THttpLater later) {
            try {
                if (action.Later) {
                    action.Later([this, later](const std::string &error) {
                        FFeed.Changed();
                        later.Complete(error.empty() ? StatusResponse()
                                                     : ErrorResponse(500, error));
                    });
                    return;
                }
                action.Now();
            } catch (const TApiError &e) {
                later.Complete(ErrorResponse(e.Status, e.what()));
                return;
            } catch (const std::exception &e) {
                // Partly carried out, perhaps: the pages learn what there is now.
                FFeed.Changed();
                later.Complete(ErrorResponse(500, e.what()));
                return;
            }
            FFeed.Changed();
            later.Complete(StatusResponse());
        };
    } catch (const TApiError &e) {
        response = ErrorResponse(e.Status, e.what());
        if (e.Status == 405)
            response.Headers.emplace_back("Allow", "POST");
    }
}

void TApiHandler::GetStatus(std::string_view, const THttpRequest &request, THttpResponse &response)
{
    uint64_t since = 0;
    // HEAD is answered at once: it never waits for a change.
    if (const std::string *text = request.Argument("since"); text && request.Method == "GET")
        since = static_cast<uint64_t>(ReadInteger(*text, 0, INT64_MAX, "version"));
    response.MainThreadLater = [this, since](THttpLater later) { FFeed.Wait(since, later); };
}

void TApiHandler::GetDirs(std::string_view, const THttpRequest &, THttpResponse &response)
{
    const TSettings &settings = FSettings();
    QJsonArray dirs;
    for (int i = 0; i < settings.DirCount(); ++i)
        if (const TVideoDirectory *dir = ServedDir(settings, i))
            dirs.append(QJsonObject{{"index", i}, {"name", Q(dir->Name)}});
    response = JsonResponse(200, JsonText(QJsonObject{{"dirs", dirs}}));
}

void TApiHandler::GetDir(std::string_view arg, const THttpRequest &, THttpResponse &response)
{
    const TSettings &settings = FSettings();
    const TServedName name = ReadServedDir(arg, settings);
    const TFileEntryList list(name.Index, name.RelPath, settings, TVidPageProducer::MaxReadmeBytes);
    // One query for the folder; a file counts as the one remembered only with its size and time.
    const std::string folder = WithTrailingSlash(settings.Dirs(name.Index).Dir) + name.RelPath;
    std::map<std::string, TPlayProgress, std::less<>> remembered;
    if (FHistory)
        for (TPlayProgress &row : FHistory->ProgressOfFolder(folder)) {
            const std::size_t slash = row.File.Path.rfind('/');
            remembered.emplace(row.File.Path.substr(slash + 1), std::move(row));
        }
    QJsonArray dirs, files;
    for (int i = 0; i < list.SubDirCount(); ++i) {
        const TFileEntry &e = list.SubDirs(i);
        dirs.append(QJsonObject{{"name", Q(e.Title)}, {"path", Q(e.RelPath + "/")}});
    }
    for (int i = 0; i < list.FileCount(); ++i) {
        const TFileEntry &e = list.Files(i);
        const std::string fileName = e.RelPath.substr(e.RelDir.size());
        std::optional<TPlayProgress> progress;
        if (const auto row = remembered.find(fileName);
            row != remembered.end() &&
            IdentityOfFile(folder + fileName) == std::optional(row->second.File))
            progress = row->second;
        files.append(QJsonObject{{"title", Q(e.Title)},
                                 {"name", Q(fileName)},
                                 {"path", Q(e.RelPath)},
                                 {"size", static_cast<qint64>(e.Size)},
                                 {"sizeText", Q(e.SizeText)},
                                 {"progress", ProgressJson(progress)}});
    }
    response = JsonResponse(
        200, JsonText(QJsonObject{
                 {"index", name.Index},
                 {"name", Q(settings.Dirs(name.Index).Name)},
                 {"path", Q(name.RelPath)},
                 {"readme", Q(list.ReadmeText)},
                 {"readmeCut", list.ReadmeSize > static_cast<int64_t>(list.ReadmeText.size())},
                 {"dirs", dirs},
                 {"files", files}}));
}

void TApiHandler::GetPlayers(std::string_view, const THttpRequest &, THttpResponse &response)
{
    // The players change on the main thread, where the announcement lives.
    response.MainThreadLater = [this](THttpLater later) {
        later.Complete(JsonResponse(200, PlayersJson()));
    };
}

void TApiHandler::GetRecent(std::string_view, const THttpRequest &, THttpResponse &response)
{
    constexpr int RecentCount = 20;
    const TSettings &settings = FSettings();
    QJsonArray recent, upNext;
    if (FHistory) {
        for (const TPlayProgress &row : FHistory->Recent(RecentCount))
            if (const std::optional<QJsonObject> file = RememberedFile(settings, row))
                recent.append(*file);
        for (const TPlayProgress &finished : FHistory->UpNext(RecentCount)) {
            int32_t dirIndex = 0;
            std::string relPath;
            if (!TFileEntryList::FindServedPath(settings, finished.File.Path, dirIndex, relPath))
                continue;
            const std::string relDir = relPath.substr(0, relPath.rfind('/') + 1);
            if (!relDir.empty() && !settings.Dirs(dirIndex).Descend)
                continue;
            const std::string folder = WithTrailingSlash(settings.Dirs(dirIndex).Dir) + relDir;
            std::map<std::string, TPlayProgress, std::less<>> rows;
            for (TPlayProgress &row : FHistory->ProgressOfFolder(folder))
                rows.emplace(row.File.Path, std::move(row));
            // The listing's own order; the next file after the finished one not yet watched.
            const TFileEntryList list(dirIndex, relDir, settings, 0);
            bool after = false;
            for (int i = 0; i < list.FileCount(); ++i) {
                const std::string path = folder + list.Files(i).RelPath.substr(relDir.size());
                if (!after) {
                    after = path == finished.File.Path;
                    continue;
                }
                const auto row = rows.find(path);
                const std::optional<TPlayProgress> progress =
                    row != rows.end() && IdentityOfFile(path) == std::optional(row->second.File)
                        ? std::optional(row->second)
                        : std::nullopt;
                if (progress && progress->Watched)
                    continue;
                QJsonObject next = ProgressJson(progress);
                next.insert("dir", dirIndex);
                next.insert("path", Q(list.Files(i).RelPath));
                next.insert("title", Q(list.Files(i).Title));
                upNext.append(next);
                break;
            }
        }
    }
    response = JsonResponse(200, JsonText(QJsonObject{{"recent", recent}, {"upNext", upNext}}));
}

void TApiHandler::GetThumb(std::string_view arg, const THttpRequest &request,
                           THttpResponse &response)
{
    TThumbSize size = TThumbSize::Normal;
    if (const std::string *text = request.Argument("size"); text && *text != "normal") {
        if (*text != "large")
            throw TApiError(400, "A thumbnail's size is normal or large");
        size = TThumbSize::Large;
    }
    const TSettings &settings = FSettings();
    const TServedName name = ReadServedName(arg, settings);
    const std::string target = TFileEntryList::ServedFile(settings, name.Index, name.RelPath);
    // Only what a listing would show has a thumbnail.
    const std::size_t slash = name.RelPath.rfind('/');
    if (target.empty() ||
        !settings.IsVideoFile(slash == std::string::npos ? name.RelPath
                                                         : name.RelPath.substr(slash + 1)))
        throw TApiError(404, "There is no video \"" + name.RelPath + "\"");
    if (!FThumbnails)
        throw TApiError(404, "This player makes no thumbnails");

    // The answer is decided here when the cache knows it, else on the thumbnailer's thread once
    // the frame is decoded; either way the PNG is read there, never on the main thread, which
    // only hands over the parked request's promise.
    auto slot = std::make_shared<TAnswerSlot>();
    const std::string *ifNoneMatch = request.Header("If-None-Match");
    FThumbnails->Request(
        target, size,
        [slot, ifNoneMatch = ifNoneMatch ? std::optional<std::string>(*ifNoneMatch)
                                         : std::nullopt](const TThumbResult &result) {
            try {
                switch (result.Status) {
                case TThumbStatus::Ready:
                    if (auto answer =
                            ThumbFileAnswer(result.PngPath, ifNoneMatch ? &*ifNoneMatch : nullptr))
                        return slot->Decide(std::move(*answer));
                    return slot->Decide(ErrorResponse(500, "The thumbnail could not be read"));
                case TThumbStatus::Failed:
                case TThumbStatus::NoFile:
                    return slot->Decide(ErrorResponse(404, "This file has no thumbnail"));
                case TThumbStatus::Busy:
                case TThumbStatus::Cancelled: {
                    THttpResponse busy = ErrorResponse(503, "No thumbnail can be made now");
                    busy.Headers.emplace_back("Retry-After", "1");
                    return slot->Decide(std::move(busy));
                }
                case TThumbStatus::Error:
                    break;
                }
                slot->Decide(ErrorResponse(500, "The thumbnail could not be made"));
            } catch (...) {
                // Out of memory: the slot's promise, dropped unanswered, answers 500.
            }
        });
    if (std::optional<THttpResponse> now = slot->TakeDecided()) {
        response = std::move(*now);
        return;
    }
    response.MainThreadLater = [slot](THttpLater later) { slot->Park(std::move(later)); };
}

TApiHandler::TAction TApiHandler::Carry(TPlayerRequest request)
{
    TPlaybackController &controller = FController;
    if (request.Waits())
        return TAction::Waiting([&controller, request = std::move(request)](TAction::TDone done) {
            request.Run(controller, done);
        });
    return [&controller, request = std::move(request)] { request.Run(controller); };
}

TApiHandler::TAction TApiHandler::PostCommand(std::string_view word)
{
    const int32_t code = res_HTML::CommandOfWord(word);
    if (code == cmd::None)
        throw TApiError(404, "There is no command \"" + std::string(word) + "\"");
    if (code == cmd::EnqueueDir)
        throw TApiError(400, "A folder is enqueued with /api/enqueue/<index>/<path>");
    return Carry(TPlayerRequest::Command(code));
}

TApiHandler::TAction TApiHandler::PostPlay(std::string_view text, const THttpRequest &request)
{
    const TSettings &settings = FSettings();
    const TServedName name = ReadServedName(text, settings);
    const std::string *from = request.Argument("from");
    if (from && *from != "start" && *from != "resume")
        throw TApiError(400, "A file plays from=start or from=resume");
    std::string target = TFileEntryList::ServedFile(settings, name.Index, name.RelPath);
    if (target.empty())
        throw TApiError(404, "There is no file \"" + name.RelPath + "\"");
    double start = 0;
    if (from && *from == "resume" && FHistory)
        if (const std::optional<TFileIdentity> file = IdentityOfFile(target))
            if (const std::optional<TPlayProgress> progress = FHistory->Lookup(*file))
                start = progress->ResumePoint;
    // The player's words, but the remote never learns the host's paths.
    return Carry(TPlayerRequest::PlayFile(std::move(target), std::string(text), start));
}

TApiHandler::TAction TApiHandler::PostMark(std::string_view text, const THttpRequest &request)
{
    const TSettings &settings = FSettings();
    const TServedName name = ReadServedName(text, settings);
    const bool watched = ReadWatched(request);
    const std::string target = TFileEntryList::ServedFile(settings, name.Index, name.RelPath);
    const std::optional<TFileIdentity> file =
        target.empty() ? std::nullopt : IdentityOfFile(target);
    if (!file)
        throw TApiError(404, "There is no file \"" + name.RelPath + "\"");
    if (!FHistory)
        throw TApiError(409, "Nothing is remembered");
    // Only queued: the writer thread takes it to the disk.
    return [history = FHistory, file = *file, watched] { history->MarkWatched(file, watched); };
}

TApiHandler::TAction TApiHandler::PostHistory(std::string_view what)
{
    if (what != "clear")
        throw TApiError(404, "The history is cleared with /api/history/clear");
    if (!FHistory)
        throw TApiError(409, "Nothing is remembered");
    return [history = FHistory] { history->Clear(); };
}

TApiHandler::TAction TApiHandler::PostEnqueue(std::string_view text)
{
    const TSettings &settings = FSettings();
    const TServedName name = ReadServedDir(text, settings);
    return Carry(
        TPlayerRequest::Enqueue(WithTrailingSlash(settings.Dirs(name.Index).Dir) + name.RelPath,
                                settings, std::string(text)));
}

TApiHandler::TAction TApiHandler::PostFullScreen(std::string_view how)
{
    if (how != "on" && how != "off" && how != "toggle")
        throw TApiError(404, "Full screen is on, off or toggle");
    IFullScreen *screen = FScreen;
    return [screen, on = how == "on", toggle = how == "toggle"] {
        if (!screen)
            throw TApiError(409, "This player has no full screen");
        screen->SetFullScreen(toggle ? !screen->FullScreen() : on);
    };
}

TApiHandler::TAction TApiHandler::PostSeek(std::string_view text)
{
    IPlayer &player = FPlayer;
    const double seconds = ReadSeconds(text);
    return [&player, seconds] {
        if (player.PlayState() == EPlayState::Nothing)
            throw TApiError(409, "Nothing is loaded");
        player.SetCurrentPosition(seconds);
    };
}

TApiHandler::TAction TApiHandler::PostVolume(std::string_view text)
{
    IPlayer &player = FPlayer;
    const int volume = static_cast<int>(ReadInteger(text, 0, 100, "volume"));
    return [&player, volume] { player.SetVolume(volume); };
}

TApiHandler::TAction TApiHandler::PostAudio(std::string_view text)
{
    return TrackAction(false, text);
}

TApiHandler::TAction TApiHandler::PostSubtitle(std::string_view text)
{
    return TrackAction(true, text);
}

TApiHandler::TAction TApiHandler::TrackAction(bool subtitle, std::string_view text)
{
    IPlayer &player = FPlayer;
    const int64_t id = text == "none" ? 0 : ReadInteger(text, 1, INT64_MAX, "track");
    return [&player, subtitle, id] {
        if (id != 0) {
            const auto tracks = player.Tracks();
            if (std::none_of(tracks.begin(), tracks.end(), [&](const IPlayer::TTrack &t) {
                    return t.IsSubtitle == subtitle && t.Id == id;
                }))
                throw TApiError(404, "There is no such track");
        }
        player.SelectTrack(subtitle, id);
    };
}

TApiHandler::TAction TApiHandler::PostPlaylist(std::string_view text)
{
    IPlayer &player = FPlayer;
    const int index = static_cast<int>(ReadInteger(text, 0, INT32_MAX, "item"));
    return [&player, index] {
        if (index >= static_cast<int>(player.PlaylistItems().size()))
            throw TApiError(404, "The playlist has no item " + std::to_string(index + 1));
        player.SetPlaylistPos(index);
    };
}

THttpResponse TApiHandler::StatusResponse()
{
    return JsonResponse(200, StatusJson());
}

std::string TApiHandler::StatusJson()
{
    const EPlayState playState = FPlayer.PlayState();
    const char *state = playState == EPlayState::Nothing  ? "nothing loaded"
                        : playState == EPlayState::Paused ? "paused"
                        : playState == EPlayState::Stopped || playState == EPlayState::Ended
                            ? "stopped"
                            : "playing";
    const std::vector<std::string> items = FPlayer.PlaylistItems();
    const int pos = FPlayer.PlaylistPos();
    const bool hasItem =
        playState != EPlayState::Nothing && pos >= 0 && pos < static_cast<int>(items.size());

    QJsonArray titles;
    for (const std::string &item : items)
        titles.append(Q(TPlaybackController::TitleOf(item)));
    QJsonValue file = QJsonValue::Null;
    int32_t dirIndex = 0;
    std::string relPath;
    if (hasItem && TFileEntryList::FindServedPath(FSettings(), items[pos], dirIndex, relPath))
        file = QJsonObject{{"dir", dirIndex}, {"path", Q(relPath)}};

    std::string title;
    if (playState != EPlayState::Nothing)
        title = hasItem ? TPlaybackController::TitleOf(items[pos]) : FController.NowPlaying();
    const std::vector<IPlayer::TTrack> tracks = FPlayer.Tracks();
    QJsonObject status{
        {"version", static_cast<qint64>(FFeed.Version())},
        {"title", Q(title)},
        {"state", state},
        {"position", FPlayer.CurrentPosition()},
        {"duration", FPlayer.Duration()},
        {"volume", std::clamp(FPlayer.Volume(), 0, 100)},
        {"muted", FPlayer.Mute()},
        {"fullScreen", FScreen && FScreen->FullScreen()},
        {"file", file},
        {"playlist", QJsonObject{{"items", titles}, {"current", hasItem ? pos : -1}}},
        {"audio", TrackArray(tracks, false)},
        {"subtitles", TrackArray(tracks, true)},
        {"name", Q(FSeen ? FSeen->OwnName() : std::string())},
        {"players", FSeen ? static_cast<qint64>(FSeen->Players().size()) : 0},
        {"playersVersion", FSeen ? static_cast<qint64>(FSeen->PlayersVersion()) : 0}};
    if (const std::string problem = FHistory ? FHistory->Problem() : ""; !problem.empty())
        status.insert("library", Q(problem));
    return JsonText(status);
}

std::string TApiHandler::PlayersJson() const
{
    QJsonArray players;
    if (FSeen)
        for (const TPlayerSeen &p : FSeen->Players()) {
            QJsonArray addresses;
            for (const std::string &a : p.Addresses)
                addresses.append(Q(a));
            players.append(QJsonObject{
                {"name", Q(p.Name)},
                {"host", Q(p.HostName)},
                {"addresses", addresses},
                {"port", p.Port},
                {"version", Q(p.Version)},
                {"remote", p.RemoteUrls.empty() ? QJsonValue() : QJsonValue(Q(p.RemoteUrls[0]))}});
        }
    return JsonText(
        QJsonObject{{"version", static_cast<qint64>(FSeen ? FSeen->PlayersVersion() : 0)},
                    {"players", players}});
}
