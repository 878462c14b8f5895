// A thumbnail's PNG file as an HTTP answer that browsers may keep and revalidate.
#pragma once

#include "web/u_HttpMessages.h"

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

/// How long a browser may show a thumbnail without asking again: a thumbnail changes only with
/// its video, and a changed video is rare among those listed.
inline constexpr int ThumbMaxAgeSeconds = 3600;

/// The PNG file at `pngPath` as 200 "image/png" with ETag (from the file's modification time
/// and size, so a remade thumbnail gets a new one), Last-Modified and "Cache-Control: private,
/// max-age=ThumbMaxAgeSeconds"; 304 with the same headers and no body when `ifNoneMatch` (the
/// request's If-None-Match, nullptr without one) names that ETag. nullopt when the file cannot
/// be opened or read. Reads the file: call it off the main thread.
[[nodiscard]] std::optional<THttpResponse> ThumbFileAnswer(const std::string &pngPath,
                                                           const std::string *ifNoneMatch);

/// True when the If-None-Match value `ifNoneMatch` ("*", or a comma-separated list of entity
/// tags, weak or strong) names `etag`; compared weakly, as RFC 9110 asks for If-None-Match.
[[nodiscard]] bool EntityTagMatches(std::string_view ifNoneMatch, std::string_view etag);

/// `time` as an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT"), in English whatever the locale.
[[nodiscard]] std::string HttpDate(std::time_t time);
