// The one road of an answer made from a folder's listing: the request is parked while the folder
// is scanned on the listing share's threads, each client with one scan at a time, and requests
// for a folder being scanned share that scan. The folder pages and GET /api/dir both go this way.
#pragma once

#include "library/u_ListingShare.h"
#include "web/u_HttpMessages.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

class TSettings;

/// How an answer is made of a scan's result, on a scanning thread.
struct TListingAnswer {
    /// The answer of the listing; an exception it throws is answered by Failed (500 with its
    /// message, 503 for TListingStopped).
    std::function<THttpResponse(const TListingShare::TList &list)> Made;
    /// The answer of a failure: 500 with the scan's message, or 503 when a stop ended it.
    std::function<THttpResponse(int status, const std::string &message)> Failed;
};

/// The message of the 503 that a request whose scan was stopped gets.
inline constexpr const char *ListingStoppedText = "The server is stopping";

/// Parks `request` (response.PoolThreadLater) until `share` has listed `relPath` of served
/// directory `dirIndex` with `readmeLimit` bytes of its readme, as the client at
/// request.PeerAddress, and answers it with `answer`. The scan gives up once request.Stop is
/// requested; a request answered meanwhile (by a stop) is not scanned for.
void AnswerFromListing(TListingShare &share, const THttpRequest &request, int32_t dirIndex,
                       std::string relPath, const TSettings &settings, std::size_t readmeLimit,
                       TListingAnswer answer, THttpResponse &response);
