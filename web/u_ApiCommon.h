// What the remote's JSON routes share: reading a request's values and served names, writing
// JSON answers and errors. Used by the u_Api*.cpp units only.
#pragma once

#include "base/u_JsonWriter.h"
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
#include "web/u_HttpMessages.h"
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

namespace api
{

inline constexpr std::string_view ApiPrefix = "/api/";

/// A request that is refused: its status and the words for the page.
struct TApiError : std::runtime_error {
    TApiError(int status, const std::string &text) : std::runtime_error(text), Status(status) {}
    int Status;
};

inline THttpResponse JsonResponse(int status, std::string json)
{
    THttpResponse response;
    response.Status = status;
    response.ContentType = "application/json";
    response.Body = std::move(json);
    response.Headers = {{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}};
    return response;
}

inline THttpResponse ErrorResponse(int status, std::string_view text)
{
    std::string json;
    json.reserve(text.size() + 16);
    TJsonWriter(json).BeginObject().Member("error", text).EndObject();
    return JsonResponse(status, std::move(json));
}

/// A whole decimal number in [low, high]; anything else is refused with 400.
inline int64_t ReadInteger(std::string_view text, int64_t low, int64_t high, const char *what)
{
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < low ||
        value > high)
        throw TApiError(400, std::string("Bad ") + what + ": \"" + std::string(text) + "\"");
    return value;
}

inline double ReadSeconds(std::string_view text)
{
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
        !std::isfinite(value) || value < 0)
        throw TApiError(400, "Bad position: \"" + std::string(text) + "\"");
    return value;
}

inline bool IsDirectory(const std::string &path)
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

inline TServedName ReadServedName(std::string_view text, const TSettings &settings)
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
inline TServedName ReadServedDir(std::string_view text, const TSettings &settings)
{
    TServedName name = ReadServedName(text, settings);
    name.RelPath = WithTrailingSlash(std::move(name.RelPath));
    const TVideoDirectory &dir = settings.Dirs(name.Index);
    if (!name.RelPath.empty() &&
        (!dir.Descend || !IsDirectory(WithTrailingSlash(dir.Dir) + name.RelPath)))
        throw TApiError(404, "There is no folder \"" + name.RelPath + "\"");
    return name;
}

/// The tracks of one kind as an array.
inline void WriteTracks(TJsonWriter &json, const std::vector<IPlayer::TTrack> &tracks,
                        bool subtitles)
{
    json.BeginArray();
    for (const IPlayer::TTrack &t : tracks)
        if (t.IsSubtitle == subtitles)
            json.BeginObject()
                .Member("id", t.Id)
                .Member("language", t.Language)
                .Member("selected", t.Selected)
                .Member("title", t.Title)
                .EndObject();
    json.EndArray();
}

/// Where a file lies as the remote names it.
struct TServedPlace {
    int32_t Dir = 0;
    std::string_view Path;
    std::string_view Title;
};

/// What the history knows of a file as the remote reads it (nothing known: not started), as an
/// object; with `place`, its place's members among them, all in name order.
inline void WriteProgress(TJsonWriter &json, const std::optional<TPlayProgress> &progress,
                          const TServedPlace *place = nullptr)
{
    json.BeginObject();
    if (place)
        json.Member("dir", place->Dir);
    json.Member("duration", progress ? progress->Duration : 0.0).Key("lastPlayed");
    if (progress && progress->LastPlayed)
        json.Number(static_cast<int64_t>(*progress->LastPlayed));
    else
        json.Null();
    if (place)
        json.Member("path", place->Path);
    json.Member("position", progress ? progress->ResumePoint : 0.0);
    if (place)
        json.Member("title", place->Title);
    json.Member("watched", progress && progress->Watched).EndObject();
}

/// A remembered file as the remote names it, with its progress; nothing written (false) when it
/// lies in no served directory (the remote never learns the host's paths) or is no longer the
/// file that was played (replaced, or gone).
inline bool WriteRememberedFile(TJsonWriter &json, const TSettings &settings,
                                const TPlayProgress &row)
{
    int32_t dirIndex = 0;
    std::string relPath;
    if (!TFileEntryList::FindServedPath(settings, row.File.Path, dirIndex, relPath) ||
        relPath.empty() || IdentityOfFile(row.File.Path) != std::optional(row.File))
        return false;
    const std::string title = TPlaybackController::TitleOf(row.File.Path);
    const TServedPlace place{dirIndex, relPath, title};
    WriteProgress(json, row, &place);
    return true;
}

/// ?watched=1 or 0.
inline bool ReadWatched(const THttpRequest &request)
{
    const std::string *text = request.Argument("watched");
    if (!text || (*text != "1" && *text != "0"))
        throw TApiError(400, "A mark is watched=1 or watched=0");
    return *text == "1";
}

} // namespace api
