// Where a request comes from as the browser tells it: requests that change anything are refused
// when another site's page made the browser send them.
#pragma once

#include "web/u_HttpServer.h"

/// True when the browser marks the request as sent by another site's page: `Sec-Fetch-Site`
/// other than "same-origin" or "none", or an `Origin` that is not this server (as the request's
/// `Host` names it). Requests without either header (older browsers, scripts, typed addresses)
/// are not cross-site.
[[nodiscard]] bool IsCrossSite(const THttpRequest &request);

/// The plain-text answer to a cross-site request that would change something.
inline constexpr const char *CrossSiteRefusal =
    "Forbidden: this request came from another site's page, so it was not carried out.\n"
    "Open this server's own page to control the player.\n";
