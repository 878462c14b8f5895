// Where a request comes from; see u_RequestOrigin.h.
#include "web/u_RequestOrigin.h"

#include "base/u_Text.h"

bool IsCrossSite(const THttpRequest &request)
{
    if (const std::string *site = request.Header("Sec-Fetch-Site"))
        if (!SameText(*site, "same-origin") && !SameText(*site, "none"))
            return true;
    const std::string *origin = request.Header("Origin");
    if (origin == nullptr)
        return false;
    // An opaque origin ("null": a sandboxed frame, a file page) is never this server.
    const std::string *host = request.Header("Host");
    return host == nullptr || host->empty() || !SameText(*origin, "http://" + *host);
}
