// The remote's page; see u_RemotePage.h. The files come from web/remote/ through
// cmake/EmbedFiles.cmake.
#include "web/u_RemotePage.h"

#include <string>

namespace
{

const std::string_view Prefix = "/remote/";

std::string TypeOf(std::string_view name)
{
    // The match is case-sensitive: "a.CSS" falls through to application/octet-stream.
    const auto ends = [&](std::string_view ext) { return name.ends_with(ext); };
    if (ends(".html"))
        return "text/html; charset=utf-8";
    if (ends(".css"))
        return "text/css; charset=utf-8";
    if (ends(".js"))
        return "text/javascript; charset=utf-8";
    if (ends(".svg"))
        return "image/svg+xml";
    if (ends(".png"))
        return "image/png";
    if (ends(".json") || ends(".webmanifest"))
        return "application/manifest+json";
    return "application/octet-stream";
}

} // namespace

bool IsRemotePagePath(std::string_view path)
{
    // Cutting the final slash leaves "/remote" for the exact match, while "/remotes" fails both
    // tests and is left to the other pages.
    return path == Prefix.substr(0, Prefix.size() - 1) || path.starts_with(Prefix);
}

void ServeRemotePage(const THttpRequest &request, THttpResponse &response)
{
    // Assigned before any branch, so that the 405, 301 and 404 answers carry these two as well;
    // later headers are appended, never assigned, or these would be lost.
    response.Headers = {{"X-Content-Type-Options", "nosniff"}, {"Cache-Control", "no-cache"}};
    if (request.Method != "GET" && request.Method != "HEAD") {
        response.Status = 405;
        response.ContentType = "text/plain; charset=utf-8";
        response.Body = "Method Not Allowed\n";
        response.Headers.emplace_back("Allow", "GET, HEAD");
        return;
    }
    // Relies on the caller having checked IsRemotePagePath: the only such path shorter than the
    // prefix is "/remote", 7 characters against 8. The redirect adds the slash, without which a
    // browser would resolve the page's relative links against "/".
    if (request.Path.size() < Prefix.size()) {
        response.Status = 301;
        response.ContentType = "text/plain; charset=utf-8";
        response.Body = "Moved to /remote/\n";
        response.Headers.emplace_back("Location", std::string(Prefix));
        return;
    }
    std::string_view name = std::string_view(request.Path).substr(Prefix.size());
    if (name.empty())
        name = "index.html";
    for (const TEmbeddedFile &file : EmbeddedFiles()) {
        // Names are compared whole against the embedded list and no disk is read, so a name such
        // as "../x" finds a file only if one is embedded under exactly that name.
        if (file.Name != name)
            continue;
        response.Status = 200;
        response.ContentType = TypeOf(name);
        response.Body = std::string(file.Data);
        // Only a found file gets this policy and the next header; the plain-text answers go
        // without.
        response.Headers.emplace_back("Content-Security-Policy",
                                      "default-src 'self'; frame-ancestors 'none'");
        response.Headers.emplace_back("Referrer-Policy", "no-referrer");
        return;
    }
    response.Status = 404;
    response.ContentType = "text/plain; charset=utf-8";
    response.Body = "Not Found\n";
}
