// Answers made from a folder's listing; see u_ListingAnswer.h.
#include "web/u_ListingAnswer.h"

#include "web/u_HttpLater.h"

#include <exception>
#include <memory>
#include <utility>

// Leaves a routine in response.PoolThreadLater that, handed the parked request's `later`, submits
// the scan and completes `later` from the scan's callback. The routine keeps its own path, client
// and answer but refers to `share` and `settings`, so both must outlive it. The answer's two
// functions sit behind a shared_ptr, so that copies of the callbacks share one pair.
void AnswerFromListing(TListingShare &share, const THttpRequest &request, int32_t dirIndex,
                       std::string relPath, const TSettings &settings, std::size_t readmeLimit,
                       TListingAnswer answer, THttpResponse &response)
{
    // No pool thread waits for the disk: the connection is parked while the folder is scanned.
    response.PoolThreadLater =
        [&share, &settings, client = request.PeerAddress, dirIndex, relPath = std::move(relPath),
         readmeLimit, stop = request.Stop,
         answer = std::make_shared<const TListingAnswer>(std::move(answer))](THttpLater later) {
            share.Submit(
                client, dirIndex, relPath, settings, readmeLimit,
                [answer, later](const TListingShare::TResult &result) {
                    if (later.Done())
                        return; // the server stopped
                    try {
                        // Tested before List, so that a stopped scan gets 503 and not the 500 of a
                        // scan without a list.
                        if (result.Stopped)
                            later.Complete(answer->Failed(503, ListingStoppedText));
                        else if (!result.List)
                            later.Complete(answer->Failed(500, result.Error));
                        else
                            later.Complete(answer->Made(result.List));
                    } catch (const TListingStopped &) {
                        // Handlers are tried in order: a stop raised inside Made must be caught
                        // here, ahead of the general handler's 500.
                        later.Complete(answer->Failed(503, ListingStoppedText));
                    } catch (const std::exception &e) {
                        later.Complete(answer->Failed(500, e.what()));
                    }
                },
                [later] { return !later.Done(); }, stop);
        };
}
