// The remote's routes of the program's memory and of its neighbours: what was played and what
// comes next, watched marks, thumbnails, and the other players on the network.
#include "web/u_ApiCommon.h"
#include "web/u_ApiHandler.h"

using namespace api;

// Nothing is read on the request's thread: the list is built by PlayersJson only when the parked
// answer runs on the main thread, because FSeen may be asked only there.
void TApiHandler::GetPlayers(std::string_view, const THttpRequest &, THttpResponse &response)
{
    // The players change on the main thread, where the announcement lives.
    response.MainThreadLater = [this](THttpLater later) {
        later.Complete(JsonResponse(200, PlayersJson()));
    };
}

// Answers straight from the request's thread, since it needs the history, the settings and the
// disk but not the player. Without a history both arrays are still written, empty, so a remote can
// rely on the keys. "upNext" gets at most one entry for each finished file, and none when its
// folder has no later unwatched file.
void TApiHandler::GetRecent(std::string_view, const THttpRequest &, THttpResponse &response)
{
    constexpr int RecentCount = 20;
    const TSettings &settings = FSettings();
    std::string out;
    TJsonWriter json(out);
    json.BeginObject().Key("recent").BeginArray();
    if (FHistory)
        for (const TPlayProgress &row : FHistory->Recent(RecentCount))
            (void)WriteRememberedFile(json, settings, row);
    json.EndArray().Key("upNext").BeginArray();
    if (FHistory) {
        for (const TPlayProgress &finished : FHistory->UpNext(RecentCount)) {
            int32_t dirIndex = 0;
            std::string relPath;
            // A remembered file can lie outside the directories served now; it is left out, since
            // a remote could not name it.
            if (!TFileEntryList::FindServedPath(settings, finished.File.Path, dirIndex, relPath))
                continue;
            // Keeps the folder with its slash: "Shows/S1/e1.mkv" has its last slash at 8, so the
            // first 9 characters, "Shows/S1/", remain. For "film.mkv" rfind gives npos, npos + 1
            // wraps to 0, and relDir is empty, meaning the served directory itself.
            const std::string relDir = relPath.substr(0, relPath.rfind('/') + 1);
            // A subfolder counts only where the directory is served with its subfolders.
            if (!relDir.empty() && !settings.Dirs(dirIndex).Descend)
                continue;
            const std::string folder = WithTrailingSlash(settings.Dirs(dirIndex).Dir) + relDir;
            std::map<std::string, TPlayProgress, std::less<>> rows;
            for (TPlayProgress &row : FHistory->ProgressOfFolder(folder))
                rows.emplace(row.File.Path, std::move(row));
            // The listing's own order; the next file after the finished one not yet watched.
            const TFileEntryList list(dirIndex, relDir, settings, 0);
            // Becomes true at the finished file itself, so the search starts with the one behind
            // it. If the finished file is no longer in the listing it stays false and nothing is
            // suggested. With e1 to e4 listed, e2 finished and e3 watched, the loop passes e1,
            // sets the flag at e2, skips e3 and writes e4.
            bool after = false;
            for (int i = 0; i < list.FileCount(); ++i) {
                const std::string path = folder + std::string(list.Files(i).Name());
                if (!after) {
                    after = path == finished.File.Path;
                    continue;
                }
                const auto row = rows.find(path);
                // A remembered row counts only if the file now at that path has the same identity.
                // A file replaced under the same name is thus treated as not yet watched. The
                // identity is looked up only when there is a row to compare it with.
                const std::optional<TPlayProgress> progress =
                    row != rows.end() && IdentityOfFile(path) == std::optional(row->second.File)
                        ? std::optional(row->second)
                        : std::nullopt;
                if (progress && progress->Watched)
                    continue;
                const TServedPlace place{dirIndex, list.Files(i).RelPath, list.Files(i).Title};
                // Progress may be empty here, for a file never started; the place still tells the
                // remote which file it is.
                WriteProgress(json, progress, &place);
                break;
            }
        }
    }
    json.EndArray().EndObject();
    response = JsonResponse(200, std::move(out));
}

// Refusals come first, as thrown errors: 400 for a bad size, 404 for a name that is no served
// video or when no thumbnailer is set. After that the slot carries the answer, whether the
// callback runs before Request returns or later on another thread.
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
    // IsVideoFile is given the bare file name: "Shows/e1.mkv" is cut after the slash to "e1.mkv".
    // A missing file and one that is no video get the same 404.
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
    // The callback can run after this method has returned, so it owns a copy of the If-None-Match
    // text and a share of the slot instead of pointing into the request.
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
                // Leaves the switch for the 500 below; the other cases return with their own
                // answer.
                case TThumbStatus::Error:
                    break;
                }
                slot->Decide(ErrorResponse(500, "The thumbnail could not be made"));
            } catch (...) {
                // Out of memory: the slot's promise, dropped unanswered, answers 500.
            }
        });
    // If the callback has already decided, the answer goes out from this thread without a trip
    // through the main thread. Otherwise the request is parked in the slot, and Decide and Park
    // meet there in either order.
    if (std::optional<THttpResponse> now = slot->TakeDecided()) {
        response = std::move(*now);
        return;
    }
    response.MainThreadLater = [slot](THttpLater later) { slot->Park(std::move(later)); };
}

// The name, the flag and the file's identity are settled on the request's thread, so the main
// thread does no disk work. The action holds the identity by value because the request is gone
// when it runs. An unknown file answers 404 even when there is no history, which answers 409.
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

// Without FSeen the list is empty and the version 0. The "version" inside a player is that
// player's own; the outer one is the counter that moves with the list, which a remote compares to
// know when to ask again.
std::string TApiHandler::PlayersJson() const
{
    std::string out;
    TJsonWriter json(out);
    json.BeginObject().Key("players").BeginArray();
    if (FSeen)
        for (const TPlayerSeen &p : FSeen->Players()) {
            json.BeginObject().Key("addresses").BeginArray();
            for (const std::string &a : p.Addresses)
                json.String(a);
            json.EndArray()
                .Member("host", p.HostName)
                .Member("name", p.Name)
                .Member("port", p.Port)
                .Key("remote");
            // Only the first of a player's remote addresses is given, and null when it has none,
            // so the key is present for each player.
            if (p.RemoteUrls.empty())
                json.Null();
            else
                json.String(p.RemoteUrls[0]);
            json.Member("version", p.Version).EndObject();
        }
    json.EndArray()
        .Member("version", static_cast<int64_t>(FSeen ? FSeen->PlayersVersion() : 0))
        .EndObject();
    return out;
}
