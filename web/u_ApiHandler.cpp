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
#include "web/u_ApiCommon.h"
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

using namespace api;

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
    {"queue/add/", nullptr, nullptr, &TApiHandler::PostQueueAdd},
    {"queue/remove/", nullptr, &TApiHandler::PostQueueRemove},
    {"queue/move/", nullptr, &TApiHandler::PostQueueMove},
    {"queue/clear", nullptr, &TApiHandler::PostQueueClear},
    {"queue/shuffle", nullptr, &TApiHandler::PostQueueShuffle},
    {"queue/repeat/", nullptr, &TApiHandler::PostQueueRepeat},
    {"speed/", nullptr, &TApiHandler::PostSpeed},
    {"audio-delay/", nullptr, &TApiHandler::PostAudioDelay},
    {"sub-delay/", nullptr, &TApiHandler::PostSubDelay},
    {"chapter/", nullptr, &TApiHandler::PostChapter},
    {"sleep/", nullptr, &TApiHandler::PostSleep},
    {"subtitle-file/", nullptr, &TApiHandler::PostSubtitleFile},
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
    const QJsonObject controls = ControlsJson();
    for (auto it = controls.begin(); it != controls.end(); ++it)
        status.insert(it.key(), it.value());
    if (const std::string problem = FHistory ? FHistory->Problem() : ""; !problem.empty())
        status.insert("library", Q(problem));
    return JsonText(status);
}
