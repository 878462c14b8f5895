// The remote's JSON interface; see u_ApiHandler.h.
#include "web/u_ApiHandler.h"

#include "base/u_JsonWriter.h"
#include "base/u_Text.h"
#include "config/u_Settings.h"
#include "history/u_PlayHistory.h"
#include "library/u_FileListClasses.h"
#include "library/u_ListingShare.h"
#include "playback/u_Commands.h"
#include "playback/u_Playback.h"
#include "playback/u_Player.h"
#include "search/u_LibraryIndex.h"
#include "search/u_NameFold.h"
#include "thumbs/u_Thumbnailer.h"
#include "web/res_HTML.h"
#include "web/u_AnswerSlot.h"
#include "web/u_ApiCommon.h"
#include "web/u_ListingAnswer.h"
#include "web/u_ListingViews.h"
#include "web/u_PlayerRequest.h"
#include "web/u_RequestOrigin.h"
#include "web/u_Route.h"
#include "web/u_ThumbAnswer.h"
#include "web/u_VidPageProd.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>

using namespace api;

// Answers the JSON requests below /api/ by looking the path up in Routes and calling the handler
// found there. A GET handler fills the response or, for the status and the queue, goes through
// FromFeed, which shares one captured status among requests and may park them. A POST handler only
// checks its argument and returns an action; Serve hands that to MainThreadLater, tells FFeed of
// the change and answers with a new status. CaptureStatus reads the player into a snapshot, and
// BuildStatus turns the snapshot into text without touching the player. Refusals travel as
// TApiError.
TApiHandler::TApiHandler(TPlaybackController &controller, IPlayer &player,
                         std::function<const TSettings &()> settings, IFullScreen *screen)
    : FController(controller), FPlayer(player), FSettings(std::move(settings)), FScreen(screen),
      FFeed([this] { return CaptureStatus(); }, &TApiHandler::BuildStatus)
{
}

bool TApiHandler::Handles(std::string_view path)
{
    // The prefix without its last slash counts too, so "/api" and "/api/status" are taken but
    // "/apis" is not. Serve then answers the bare "/api" with 404, as no route is empty.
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
    // Needs a route with Post or PostAsked, as it calls through the pointer unchecked. Serve keeps
    // to this: it comes here only after Get proved null or Posts() true, and a row of Routes
    // without a Get has one of the two.
    [[nodiscard]] TAction Action(TApiHandler &api, std::string_view arg,
                                 const THttpRequest &request) const
    {
        return PostAsked ? (api.*PostAsked)(arg, request) : (api.*Post)(arg);
    }
};

// The columns are the path, Get, Post and PostAsked. The first match wins, so a new path ending in
// "/" must not be the beginning of a later row's path. The slash belongs to the comparison, which
// is why "audio/" does not catch "audio-delay/".
const TApiHandler::TApiRoute TApiHandler::Routes[] = {
    {"status", &TApiHandler::GetStatus},
    {"queue", &TApiHandler::GetQueue},
    {"dirs", &TApiHandler::GetDirs},
    {"dir/", &TApiHandler::GetDir},
    {"players", &TApiHandler::GetPlayers},
    {"thumb/", &TApiHandler::GetThumb},
    {"cmd/", nullptr, &TApiHandler::PostCommand},
    {"recent", &TApiHandler::GetRecent},
    {"search", &TApiHandler::GetSearch},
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
    {"open", nullptr, nullptr, &TApiHandler::PostOpen},
};

// Never returns null: an unmatched route throws 404, so callers dereference the result at once.
// `arg` is a view into `route` and lives no longer than the text behind it.
const TApiHandler::TApiRoute *TApiHandler::FindRoute(std::string_view route, std::string_view &arg)
{
    for (const TApiRoute &r : Routes) {
        if (r.Path.ends_with('/') ? route.starts_with(r.Path) : route == r.Path) {
            // For "seek/12.5" the argument is "12.5"; for a route matched whole, such as "status",
            // it is empty.
            arg = route.substr(r.Path.size());
            return &r;
        }
    }
    throw TApiError(404, "Unknown request");
}

// Everything that can be refused from the request alone is refused here, before the answer is put
// off. Only TApiError becomes an answer in the outer catch; another exception thrown while
// checking goes on to the caller.
void TApiHandler::Serve(const THttpRequest &request, THttpResponse &response)
{
    // A local copy that the handlers' `arg` points into. It is gone once Serve returns, so an
    // action, which runs later, must hold its own copies of what it needs from `arg`.
    const std::string route =
        request.Path.size() > ApiPrefix.size() ? request.Path.substr(ApiPrefix.size()) : "";
    WatchStop(request.Stop);
    try {
        if (request.Method != "POST") {
            std::string_view arg;
            const TApiRoute &r = *FindRoute(route, arg);
            // A route without Get is a command. Its action is made and dropped unrun, so only the
            // checks take place: GET of "seek/abc" gives 400 for the bad position, and "seek/10"
            // gives 405.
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
        // The opposite case, a POST to a route that only reads, such as "status", is answered as
        // if the route did not exist.
        if (!r.Posts())
            throw TApiError(404, "Unknown request");
        // The argument is checked here, so a malformed command is answered at once and never
        // reaches MainThreadLater.
        TAction action = r.Action(*this, arg, request);
        response.MainThreadLater = [this, action = std::move(action)](THttpLater later) {
            try {
                // An action has two forms. One with Later reports its end through a callback,
                // where an empty error text means success; one with Now is finished when the call
                // returns, and reports failure by throwing.
                if (action.Later) {
                    action.Later([this, later](const std::string &error) {
                        FFeed.Changed();
                        if (error.empty())
                            AnswerNewStatus(later);
                        else
                            later.Complete(ErrorResponse(500, error));
                    });
                    // The callback completes the request, now or later. Going on from here would
                    // run Now and answer a second time.
                    return;
                }
                action.Now();
            } catch (const TApiError &e) {
                // A refusal found only when the action ran, such as a seek with nothing loaded.
                // PostSeek throws before it touches the player, so this path announces no change
                // to the feed.
                later.Complete(ErrorResponse(e.Status, e.what()));
                return;
            } catch (const std::exception &e) {
                // Partly carried out, perhaps: the pages learn what there is now.
                FFeed.Changed();
                later.Complete(ErrorResponse(500, e.what()));
                return;
            }
            // The feed hears of the change before a new status is asked of it, so that the answer
            // describes the player after the action and not before it.
            FFeed.Changed();
            AnswerNewStatus(later);
        };
    } catch (const TApiError &e) {
        response = ErrorResponse(e.Status, e.what());
        // HTTP requires a 405 answer to name the methods that are allowed.
        if (e.Status == 405)
            response.Headers.emplace_back("Allow", "POST");
    }
}

// Ties the feed to the server's stop request: when the watched token is stopped, FFeed.Cancel()
// runs. Called for each request, it registers again only when the token differs from the one
// watched.
void TApiHandler::WatchStop(const std::stop_token &stop)
{
    std::lock_guard lock(FStopLock);
    // Tokens of one stop source compare equal, so the requests of one server run register a single
    // callback. A token that can never be stopped is ignored and leaves the earlier registration
    // in place.
    if (!stop.stop_possible() || stop == FWatchedStop)
        return;
    FWatchedStop = stop;
    // The earlier callback is destroyed before the new one is made. If the stop was already
    // requested, the new callback runs right here with FStopLock held, so Cancel must not lead
    // back into WatchStop.
    FOnStop.emplace(stop, [this] { FFeed.Cancel(); });
}

void TApiHandler::GetStatus(std::string_view, const THttpRequest &request, THttpResponse &response)
{
    // 0 stands for a request that names no version, and GetQueue passes the same. With since=7
    // while 7 is the current version, the request waits for a later one.
    uint64_t since = 0;
    // HEAD is answered at once: it never waits for a change.
    if (const std::string *text = request.Argument("since"); text && request.Method == "GET")
        since = static_cast<uint64_t>(ReadInteger(*text, 0, INT64_MAX, "version"));
    FromFeed(since, &StatusAnswer, response);
}

void TApiHandler::GetQueue(std::string_view, const THttpRequest &request, THttpResponse &response)
{
    const auto read = [&request](const char *name, int64_t high, int64_t otherwise) {
        const std::string *text = request.Argument(name);
        return text ? ReadInteger(*text, 0, high, name) : otherwise;
    };
    // Both numbers are bounded when read, so their sum below cannot overflow 64 bits. A missing
    // limit means a full page, and a limit above MaxQueuePage is refused with 400, not cut down.
    const int64_t offset = read("offset", INT32_MAX, 0);
    const int64_t limit = read("limit", MaxQueuePage, MaxQueuePage);
    // The shape may run after this call has returned, so it captures the two numbers by value and
    // nothing of the request.
    FromFeed(
        0,
        [offset, limit](const TStatusFeed::TBuilt &built) {
            const std::vector<std::string> &items = *built.Snapshot.Playlist;
            const auto length = static_cast<int64_t>(items.size());
            // An offset past the end gives an empty page, not an error: with 5 items, offset 10
            // and limit 20, `end` is 5 and the loop does not run. The reservation below clamps the
            // same negative difference to 0 before the unsigned cast.
            const int64_t end = std::min(length, offset + limit);
            std::string out;
            out.reserve(96 + 40 * static_cast<std::size_t>(std::max<int64_t>(0, end - offset)));
            TJsonWriter json(out);
            json.BeginObject().Key("items").BeginArray();
            // The current item shows the snapshot's title, which may come from the media itself;
            // the others are named from their playlist entry. With no current item, Current is -1
            // and matches no index.
            for (int64_t i = offset; i < end; ++i)
                json.String(i == built.Snapshot.Current ? std::string_view(built.Snapshot.Title)
                                                        : TPlaybackController::TitleView(
                                                              items[static_cast<std::size_t>(i)]));
            json.EndArray()
                .Member("length", length)
                .Member("offset", offset)
                .Member("version", static_cast<int64_t>(built.Snapshot.Version))
                .EndObject();
            return JsonResponse(200, std::move(out));
        },
        response);
}

// Answers from the status built last when it still holds, and otherwise puts the request off.
// `shape` turns the built status into the particular answer, so the status and the queue share one
// capture.
void TApiHandler::FromFeed(uint64_t since, TStatusFeed::TShape shape, THttpResponse &response)
{
    // The history tells of a problem, and the index of its progress, without a change of the
    // player's: the status built last holds only while it names the same.
    const std::string problem = FHistory ? FHistory->Problem() : std::string();
    // Without a search the default progress is used, exactly as in CaptureStatus. The two must
    // agree, or the comparison below would fail for a status that has not changed.
    const TIndexProgress index = FSearch ? FSearch->Progress() : TIndexProgress{};
    uint64_t after = 0;
    const TStatusFeed::TNext next =
        FFeed.Look(since, shape, response, after, [&problem, &index](const TStatusSnapshot &s) {
            return s.Library == problem && s.IndexFiles == static_cast<int64_t>(index.Files) &&
                   s.IndexDone == index.Done;
        });
    switch (next) {
    case TStatusFeed::TNext::Answered:
        return;
    case TStatusFeed::TNext::Park:
        // No new capture is needed, only the wait, so this goes to PoolThreadLater and leaves the
        // main thread alone. `after` was filled in by Look.
        response.PoolThreadLater = [this, after, shape = std::move(shape)](THttpLater later) {
            FFeed.Park(after, later, shape);
        };
        return;
    case TStatusFeed::TNext::Capture:
    case TStatusFeed::TNext::Retake:
        // A new status has to be read from the player, which is the main thread's work. The shape
        // is moved in because it must outlive this call.
        response.MainThreadLater = [this, since, shape = std::move(shape),
                                    retake = next == TStatusFeed::TNext::Retake](THttpLater later) {
            // Park waits for a version above the one it is given. If the capture gives version 8,
            // since=8 parks after 8 and waits for 9, while since=5 parks after 7 and version 8
            // answers it.
            const uint64_t version = FFeed.Capture(retake);
            // A long poll of the version now waits for the next; any other is answered by this.
            FFeed.Park(since == version ? since : version - 1, later, shape);
        };
        return;
    }
}

void TApiHandler::AnswerNewStatus(const THttpLater &later)
{
    // One less than the captured version, so that this very version answers: a capture of 12 is
    // parked after 11. Passing 12 would hold the answer back until the next change.
    FFeed.Park(FFeed.Capture() - 1, later, &StatusAnswer);
}

void TApiHandler::GetDirs(std::string_view, const THttpRequest &, THttpResponse &response)
{
    const TSettings &settings = FSettings();
    std::string out;
    TJsonWriter json(out);
    json.BeginObject().Key("dirs").BeginArray();
    // The index sent is the position in the settings, which ReadServedName expects back. Entries
    // that are not served are left out without renumbering, so the indexes may have gaps, such as
    // 0 and 2.
    for (int i = 0; i < settings.DirCount(); ++i)
        if (const TVideoDirectory *dir = ServedDir(settings, i))
            json.BeginObject().Member("index", i).Member("name", dir->Name).EndObject();
    json.EndArray().EndObject();
    response = JsonResponse(200, std::move(out));
}

namespace
{

/// What a listing request asks for beyond its folder: the slice, order and filter of its files.
struct TListingQuery {
    enum class ESort { Name, Newest, Size };
    int64_t Offset = 0;
    int64_t Limit = INT64_MAX;
    ESort Sort = ESort::Name;
    std::string Filter;     ///< folded as search folds names (FoldName); empty: every entry
    bool Subtitles = false; ///< the folder's subtitle files too, whatever the slice and filter
};

// A missing argument keeps its default, and the defaults together give the whole folder by name. A
// value out of range or unknown is refused with 400. A limit of 0 is allowed and gives no files,
// only their total.
TListingQuery ReadListingQuery(const THttpRequest &request)
{
    TListingQuery query;
    if (const std::string *text = request.Argument("offset"))
        query.Offset = ReadInteger(*text, 0, INT64_MAX, "offset");
    if (const std::string *text = request.Argument("limit"))
        query.Limit = ReadInteger(*text, 0, INT64_MAX, "limit");
    if (const std::string *text = request.Argument("sort")) {
        if (*text == "newest")
            query.Sort = TListingQuery::ESort::Newest;
        else if (*text == "size")
            query.Sort = TListingQuery::ESort::Size;
        else if (*text != "name")
            throw TApiError(400, "A listing is sorted by name, newest or size");
    }
    if (const std::string *text = request.Argument("filter"))
        query.Filter = FoldName(*text);
    if (const std::string *text = request.Argument("subtitles")) {
        if (*text != "0" && *text != "1")
            throw TApiError(400, "A listing has subtitles=1 or subtitles=0");
        query.Subtitles = *text == "1";
    }
    return query;
}

/// Whether the entry whose name folds to `folded` passes the query's filter; `folded` is asked
/// for only when there is a filter. The one folding of search (FoldName), so that a filter finds
/// what a search finds: case and accents aside.
bool Matches(const TListingQuery &query, const std::vector<std::string> *folded, int index)
{
    // With an empty filter the first test decides and `folded`, then null, is not touched. `index`
    // is the entry's index in the listing, not its place in the chosen order. The filter may match
    // anywhere in the name.
    return query.Filter.empty() ||
           (*folded)[static_cast<std::size_t>(index)].find(query.Filter) != std::string::npos;
}

/// The answer of a listing: members in the order of their names, as the answers have always had
/// them.
std::string ListingJson(const TFileEntryList &list, const TListingViews::TViews &views,
                        const TSettings &settings, const TListingQuery &query,
                        TPlayHistory *history)
{
    // One query for the folder; a file counts as the one remembered only with its size and time.
    const std::string folder = list.BasePath + list.RelPath;
    // Keyed by the bare file name; the transparent comparison lets the string_view of a listed
    // entry be looked up without making a string.
    std::map<std::string, TPlayProgress, std::less<>> remembered;
    if (history)
        for (TPlayProgress &row : history->ProgressOfFolder(folder)) {
            const std::size_t slash = row.File.Path.rfind('/');
            // The key is a string of its own, made before the row is moved into the map.
            remembered.emplace(row.File.Path.substr(slash + 1), std::move(row));
        }

    // The other orders and the folded names are the listing's own, made once for all its pages.
    const std::vector<int> *order = query.Sort == TListingQuery::ESort::Newest ? &views.Newest(list)
                                    : query.Sort == TListingQuery::ESort::Size
                                        ? &views.Largest(list)
                                        : nullptr;
    const std::vector<std::string> *foldedFiles =
        query.Filter.empty() ? nullptr : &views.FoldedFiles(list);
    const std::vector<std::string> *foldedDirs =
        query.Filter.empty() ? nullptr : &views.FoldedDirs(list);
    std::vector<const TFileEntry *> files;
    files.reserve(static_cast<std::size_t>(list.FileCount()));
    // Ordering and filtering come before slicing, so offset, limit and total all count matching
    // files in the chosen order. `order` maps a place to a file's index; without it the two are
    // the same.
    for (int k = 0; k < list.FileCount(); ++k) {
        const int i = order ? (*order)[static_cast<std::size_t>(k)] : k;
        if (Matches(query, foldedFiles, i))
            files.push_back(&list.Files(i));
    }
    const auto total = static_cast<int64_t>(files.size());
    // With 10 files, offset 8 and limit 5, `first` is 8 and `last` is 8 + min(5, 2) = 10.
    // Comparing the limit with what is left, and not adding it to the offset, keeps the default
    // limit of INT64_MAX from overflowing. An offset past the end gives an empty slice.
    const std::size_t first = static_cast<std::size_t>(std::min(query.Offset, total));
    const std::size_t last =
        first +
        static_cast<std::size_t>(std::min(query.Limit, total - static_cast<int64_t>(first)));

    std::string out;
    out.reserve(256 + 100 * static_cast<std::size_t>(list.SubDirCount()) + 300 * (last - first) +
                list.ReadmeText.size());
    TJsonWriter json(out);
    json.BeginObject().Key("dirs").BeginArray();
    std::string dirPath;
    // Folders are filtered but not sliced, so each page carries all that match.
    for (int i = 0; i < list.SubDirCount(); ++i) {
        const TFileEntry &e = list.SubDirs(i);
        if (!Matches(query, foldedDirs, i))
            continue;
        // The trailing slash is the form in which ReadServedDir keeps a folder's path. The buffer
        // is reused from one folder to the next.
        dirPath.assign(e.RelPath).append("/");
        json.BeginObject().Member("name", e.Title).Member("path", dirPath).EndObject();
    }
    // Most files have no progress: their one text, written once.
    std::string notStarted;
    TJsonWriter notStartedJson(notStarted);
    WriteProgress(notStartedJson, std::nullopt);
    json.EndArray().Key("files").BeginArray();
    for (std::size_t i = first; i < last; ++i) {
        const TFileEntry &e = *files[i];
        const std::string_view fileName = e.Name();
        std::optional<TPlayProgress> progress;
        // The file's identity is asked for only when the history has a row of that name. A file
        // replaced under the same name fails the comparison and is shown as not started.
        if (const auto row = remembered.find(fileName);
            row != remembered.end() &&
            IdentityOfFile(folder + std::string(fileName)) == std::optional(row->second.File))
            progress = row->second;
        // The time is divided down from nanoseconds to milliseconds: 1500000000 becomes 1500.
        json.BeginObject()
            .Member("mtime", e.MTimeNs / 1000000)
            .Member("name", fileName)
            .Member("path", e.RelPath)
            .Key("progress");
        if (progress)
            WriteProgress(json, progress);
        else
            json.Raw(notStarted);
        json.Member("size", e.Size).Member("sizeText", e.SizeText).Member("title", e.Title);
        json.EndObject();
    }
    json.EndArray()
        .Member("index", list.DirIndex)
        .Member("name", settings.Dirs(list.DirIndex).Name)
        .Member("offset", query.Offset)
        .Member("path", list.RelPath)
        .Member("readme", list.ReadmeText)
        .Member("readmeCut", list.ReadmeSize > static_cast<int64_t>(list.ReadmeText.size()));
    // Written only when asked for, and placed here because the members go out in name order,
    // between "readmeCut" and "total".
    if (query.Subtitles) {
        json.Key("subtitles").BeginArray();
        for (int i = 0; i < list.SubtitleCount(); ++i) {
            const TFileEntry &e = list.Subtitles(i);
            json.BeginObject().Member("name", e.Title).Member("path", e.RelPath).EndObject();
        }
        json.EndArray();
    }
    // Counts the files that pass the filter, not those in this slice, so a page can tell whether
    // more follow.
    json.Member("total", total).EndObject();
    return out;
}

} // namespace

void TApiHandler::GetDir(std::string_view arg, const THttpRequest &request, THttpResponse &response)
{
    const TSettings &settings = FSettings();
    // The folder is checked before the query, so a request wrong in both is refused for its
    // folder.
    TServedName name = ReadServedDir(arg, settings);
    TListingQuery query = ReadListingQuery(request);
    // The first function writes the listing, the second an error. The query is moved into the
    // first, but the settings are held by reference and must stay alive until the answer is
    // written.
    AnswerFromListing(
        FListings, request, name.Index, std::move(name.RelPath), settings,
        TVidPageProducer::MaxReadmeBytes,
        {[&settings, history = FHistory,
          query = std::move(query)](const TListingShare::TList &list) {
             return JsonResponse(
                 200, ListingJson(*list, *TListingViews::Of(*list), settings, query, history));
         },
         [](int status, const std::string &message) { return ErrorResponse(status, message); }},
        response);
}

// Turns a player request into an action of the fitting form: one that waits gets the callback that
// Serve supplies, any other is done when Run returns. The request is moved into the action, which
// runs after the handler has returned.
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
    // This command needs a folder, which a bare word cannot give, so it is sent to its own route.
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
    // An empty result means that the name leads to no servable file. The path is resolved here, so
    // a wrong name gets its 404 without troubling the player.
    std::string target = TFileEntryList::ServedFile(settings, name.Index, name.RelPath);
    if (target.empty())
        throw TApiError(404, "There is no file \"" + name.RelPath + "\"");
    // Stays 0 unless from=resume finds the file's present identity in the history. A file never
    // played, or replaced since, therefore starts at the beginning without an error.
    double start = 0;
    if (from && *from == "resume" && FHistory)
        if (const std::optional<TFileIdentity> file = IdentityOfFile(target))
            if (const std::optional<TPlayProgress> progress = FHistory->Lookup(*file))
                start = progress->ResumePoint;
    // Asked where from, the file already loaded plays from there instead of pausing.
    using EAgain = TPlaybackController::EAgain;
    const EAgain again = !from ? EAgain::Toggle : *from == "start" ? EAgain::Start : EAgain::Resume;
    // The player's words, but the remote never learns the host's paths.
    return Carry(TPlayerRequest::PlayFile(std::move(target), std::string(text), start, again));
}

TApiHandler::TAction TApiHandler::PostEnqueue(std::string_view text)
{
    const TSettings &settings = FSettings();
    const TServedName name = ReadServedDir(text, settings);
    // An empty relative path is allowed and enqueues the served directory itself. The request's
    // own text goes along as the name to use toward the remote.
    return Carry(
        TPlayerRequest::Enqueue(WithTrailingSlash(settings.Dirs(name.Index).Dir) + name.RelPath,
                                settings, std::string(text)));
}

TApiHandler::TAction TApiHandler::PostFullScreen(std::string_view how)
{
    if (how != "on" && how != "off" && how != "toggle")
        throw TApiError(404, "Full screen is on, off or toggle");
    IFullScreen *screen = FScreen;
    // The word is reduced to two flags because `how` is a view that does not outlive the request.
    return [screen, on = how == "on", toggle = how == "toggle"] {
        if (!screen)
            throw TApiError(409, "This player has no full screen");
        // A toggle reads the present state when the action runs, not when the request arrives, so
        // two toggles in a row each reverse what the one before left.
        screen->SetFullScreen(toggle ? !screen->FullScreen() : on);
    };
}

TApiHandler::TAction TApiHandler::PostSeek(std::string_view text)
{
    IPlayer &player = FPlayer;
    const double seconds = ReadSeconds(text);
    // The number was checked on arrival, but whether something is loaded is asked only now, as
    // that may change before the action runs.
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
    // Track ids start at 1, which leaves 0 free to mean no track. The text "0" is refused; only
    // "none" selects nothing.
    const int64_t id = text == "none" ? 0 : ReadInteger(text, 1, INT64_MAX, "track");
    return [&player, subtitle, id] {
        if (id != 0) {
            // Looked up when the action runs, against the tracks of that moment. The kind must
            // match as well as the id, so an audio track's id is not accepted for subtitles.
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
        // Items count from 0 in the request and from 1 in the message: asking for 3 in a playlist
        // of three is refused as item 4. The length is checked when the action runs, since the
        // playlist may have changed.
        if (index >= static_cast<int>(player.SharedPlaylistItems()->size()))
            throw TApiError(404, "The playlist has no item " + std::to_string(index + 1));
        player.SetPlaylistPos(index);
    };
}

THttpResponse TApiHandler::StatusAnswer(const TStatusFeed::TBuilt &built)
{
    return JsonResponse(200, built.Json);
}

// Gathers what a status tells in one pass over the player and its helpers, so that BuildStatus can
// work from the snapshot alone. The version is not set here; StatusJson, for one, adds it
// afterwards.
TStatusSnapshot TApiHandler::CaptureStatus()
{
    TStatusSnapshot s;
    const EPlayState playState = FPlayer.PlayState();
    s.State = playState == EPlayState::Nothing  ? "nothing loaded"
              : playState == EPlayState::Paused ? "paused"
              : playState == EPlayState::Stopped || playState == EPlayState::Ended ? "stopped"
                                                                                   : "playing";
    s.Playlist = FPlayer.SharedPlaylistItems();
    const std::vector<std::string> &items = *s.Playlist;
    const int pos = FPlayer.PlaylistPos();
    const int length = static_cast<int>(items.size());
    // Guards the uses of `pos` as an index below: the player may have something loaded with no
    // valid playlist position.
    const bool hasItem = playState != EPlayState::Nothing && pos >= 0 && pos < length;

    s.Current = hasItem ? pos : -1;
    s.Offset = TStatusSnapshot::WindowOffset(s.Current, length);
    const std::string mediaTitle = hasItem ? FPlayer.MediaTitle() : std::string();
    // Only a window of the playlist is titled here, which bounds the work for a long one; GetQueue
    // pages through the rest. The media's own title is given for the current item alone.
    for (int i = s.Offset; i < std::min(length, s.Offset + TStatusSnapshot::Window); ++i)
        s.WindowTitles.push_back(TPlaybackController::TitleOf(
            items[static_cast<std::size_t>(i)], i == s.Current ? mediaTitle : std::string()));
    int32_t dirIndex = 0;
    std::string relPath;
    // A file outside the served directories leaves File empty, which the status writes as null, so
    // its path on the host is not told.
    if (hasItem && TFileEntryList::FindServedPath(FSettings(), items[pos], dirIndex, relPath))
        s.File.emplace(dirIndex, std::move(relPath));

    // Something loaded without a playlist item takes the controller's name for it; with nothing
    // loaded the title stays empty.
    if (playState != EPlayState::Nothing)
        s.Title = hasItem ? TPlaybackController::TitleOf(items[pos], mediaTitle)
                          : FController.NowPlaying();
    s.Tracks = FPlayer.Tracks();
    s.Position = FPlayer.CurrentPosition();
    s.Duration = FPlayer.Duration();
    s.Volume = std::clamp(FPlayer.Volume(), 0, 100);
    s.Muted = FPlayer.Mute();
    s.FullScreen = FScreen && FScreen->FullScreen();
    s.Name = FSeen ? FSeen->OwnName() : std::string();
    s.Players = FSeen ? static_cast<int64_t>(FSeen->Players().size()) : 0;
    s.PlayersVersion = FSeen ? static_cast<int64_t>(FSeen->PlayersVersion()) : 0;
    // This and the index progress are what FromFeed compares to judge whether a built status still
    // holds, so both places must read them the same way.
    s.Library = FHistory ? FHistory->Problem() : std::string();
    s.More = ControlsJson();
    const TIndexProgress index = FSearch ? FSearch->Progress() : TIndexProgress{};
    s.IndexFiles = static_cast<int64_t>(index.Files);
    s.IndexDone = index.Done;
    return s;
}

// Builds a status directly, without parking or FFeed's built text, and labels it with the feed's
// version. The empty stop token can never be stopped, so BuildStatus does not give up here.
std::string TApiHandler::StatusJson()
{
    TStatusSnapshot s = CaptureStatus();
    s.Version = FFeed.Version();
    return BuildStatus(s, {}).value_or(std::string());
}

// Works from the snapshot alone and gives nullopt when the stop is requested before the text is
// complete.
std::optional<std::string> TApiHandler::BuildStatus(const TStatusSnapshot &s,
                                                    const std::stop_token &stop)
{
    // The members in any order; written in the order of their names with the other parts'.
    TJsonMembers status;
    // The 3 allows for a title's two quotes and its comma. The sizes reserved are estimates that
    // spare reallocations; a longer text still fits.
    std::size_t titleBytes = 0;
    for (const std::string &title : s.WindowTitles)
        titleBytes += title.size() + 3;
    status.Reserve(640 + titleBytes + s.Title.size() + s.Name.size() + s.Library.size() +
                       96 * s.Tracks.size(),
                   20);
    status.Add("version").Number(static_cast<int64_t>(s.Version));
    status.Add("title").String(s.Title);
    status.Add("state").String(s.State);
    status.Add("position").Number(s.Position);
    status.Add("duration").Number(s.Duration);
    status.Add("volume").Number(s.Volume);
    status.Add("muted").Bool(s.Muted);
    status.Add("fullScreen").Bool(s.FullScreen);
    if (s.File)
        status.Add("file")
            .BeginObject()
            .Member("dir", s.File->first)
            .Member("path", s.File->second)
            .EndObject();
    else
        status.Add("file").Null();
    TJsonWriter playlist = status.Add("playlist");
    playlist.BeginObject().Member("current", s.Current).Key("items").BeginArray();
    for (const std::string &title : s.WindowTitles) {
        // Asked for each title, so that a stop is noticed during the list and not only after it.
        if (stop.stop_requested())
            return std::nullopt;
        playlist.String(title);
    }
    // The length is that of the whole playlist while the items are only the window; the offset
    // says which playlist index the first item has.
    playlist.EndArray()
        .Member("length", static_cast<int64_t>(s.Playlist->size()))
        .Member("offset", s.Offset)
        .EndObject();
    TJsonWriter audio = status.Add("audio");
    WriteTracks(audio, s.Tracks, false);
    TJsonWriter subtitles = status.Add("subtitles");
    WriteTracks(subtitles, s.Tracks, true);
    status.Add("name").String(s.Name);
    status.Add("players").Number(s.Players);
    status.Add("playersVersion").Number(s.PlayersVersion);
    status.Add("index")
        .BeginObject()
        .Member("done", s.IndexDone)
        .Member("files", s.IndexFiles)
        .EndObject();
    // Present only while there is a problem to tell, unlike "file", which is written as null when
    // there is none.
    if (!s.Library.empty())
        status.Add("library").String(s.Library);
    if (stop.stop_requested())
        return std::nullopt;
    std::string out;
    out.reserve(status.SizeHint() + s.More.SizeHint());
    TJsonWriter json(out);
    // Merges the members gathered here with those of ControlsJson, in name order, into a single
    // object.
    status.WriteObject(json, &s.More);
    return out;
}
