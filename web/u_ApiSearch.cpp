// GET /api/search: names of the served folders from the search index, each checked against the
// settings now in force before it is answered.
#include "search/u_LibraryIndex.h"
#include "search/u_NameFold.h"
#include "web/u_ApiCommon.h"
#include "web/u_ApiHandler.h"

using namespace api;

namespace
{

// Answers a search over the names in the index. GetSearch checks the arguments, asks the index for
// more hits than wanted and passes them through StillListed, since the index can lag behind the
// settings; hits that fail are left out and later ones take their places. The answer also carries
// the index's progress, written by IndexJson, so a client can tell a short result from an
// unfinished index.
constexpr int DefaultLimit = 50;
constexpr int MaxLimit = 500;
constexpr std::size_t MaxQueryChars = 200;

/// Whether `hit` is still something a listing shows: the same folder served under its index,
/// and the file or folder there as the listing's rules let it be listed.
bool StillListed(const TSettings &settings, const TSearchHit &hit)
{
    // The bound is tested first because Dirs() is indexed with hit.Dir right after. The root is
    // compared as well, since an index number can come to stand for another folder when the
    // settings change.
    if (hit.Dir >= settings.DirCount() || hit.Root.empty() ||
        WithTrailingSlash(settings.Dirs(hit.Dir).Dir) != hit.Root)
        return false;
    const std::string name = std::to_string(hit.Dir) + "/" + hit.Path;
    try {
        if (hit.Folder) {
            (void)ReadServedDir(name, settings);
            return true;
        }
        const TServedName served = ReadServedName(name, settings);
        // Without Descend only files directly in the served folder count: "a.mkv" passes,
        // "sub/a.mkv" does not.
        return (settings.Dirs(hit.Dir).Descend || served.RelPath.find('/') == std::string::npos) &&
               settings.IsVideoFile(hit.Name) &&
               !TFileEntryList::ServedFile(settings, served.Index, served.RelPath).empty();
    } catch (const TApiError &) {
        return false;
    }
}

} // namespace

void TApiHandler::IndexJson(TJsonWriter &json) const
{
    // Without a search index a default TIndexProgress is reported instead of an error.
    const TIndexProgress progress = FSearch ? FSearch->Progress() : TIndexProgress{};
    json.BeginObject()
        .Member("done", progress.Done)
        .Member("files", static_cast<int64_t>(progress.Files))
        .EndObject();
}

void TApiHandler::GetSearch(std::string_view arg, const THttpRequest &request,
                            THttpResponse &response)
{
    if (!arg.empty())
        throw TApiError(404, "Unknown request");
    const std::string *query = request.Argument("q");
    if (!query || query->empty())
        throw TApiError(400, "Nothing to search for: q is empty");
    if (CharCount(*query) > MaxQueryChars)
        throw TApiError(400, "A search is at most " + std::to_string(MaxQueryChars) +
                                 " characters long");
    int limit = DefaultLimit;
    if (const std::string *text = request.Argument("limit"))
        limit = static_cast<int>(ReadInteger(*text, 1, MaxLimit, "limit"));
    if (!FSearch)
        throw TApiError(503, "Search is not available now");

    // The default limit of 50 asks for 116 hits and the maximum of 500 for 1016. When more fall
    // away than that surplus covers, the answer holds fewer than the limit.
    std::vector<TSearchHit> hits;
    try {
        // More than asked for: some may no longer be listed.
        hits = FSearch->Search(*query, limit * 2 + 16);
    } catch (const TSearchUnavailable &) {
        throw TApiError(503, "Search is not available now");
    }
    const TSettings &settings = FSettings();
    std::string out;
    out.reserve(128 + query->size() + 200 * std::min(hits.size(), static_cast<std::size_t>(limit)));
    TJsonWriter json(out);
    json.BeginObject().Key("index");
    IndexJson(json);
    json.Member("query", *query).Key("results").BeginArray();
    int written = 0;
    for (const TSearchHit &hit : hits) {
        if (written >= limit)
            break;
        if (!StillListed(settings, hit))
            continue;
        ++written;
        json.BeginObject()
            .Member("dir", hit.Dir)
            .Member("dirName", settings.Dirs(hit.Dir).Name)
            .Member("folder", hit.Folder)
            .Member("name", hit.Name)
            .Member("path", hit.Folder ? hit.Path + "/" : hit.Path)
            .Member("title", hit.Title)
            .EndObject();
    }
    json.EndArray().EndObject();
    // Set only once the JSON is whole, so an exception on the way leaves the response untouched.
    response = JsonResponse(200, std::move(out));
}
