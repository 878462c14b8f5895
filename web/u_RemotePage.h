// The remote's page under /remote/: plain HTML, CSS and JavaScript carried in the program.
#pragma once

#include "web/u_HttpServer.h"

#include <span>
#include <string_view>

/// One file of the page as the build put it into the program.
struct TEmbeddedFile {
    std::string_view Name;
    std::string_view Data;
};

/// Every file of the page, in no particular order.
[[nodiscard]] std::span<const TEmbeddedFile> EmbeddedFiles();

/// True for "/remote" and the paths below it, which ServeRemotePage answers.
[[nodiscard]] bool IsRemotePagePath(std::string_view path);
/// Answers GET and HEAD of the page's files ("/remote/" is index.html, "/remote" is sent there)
/// with their type and a Content-Security-Policy that allows this server alone; 404 for another
/// name, 405 for other methods.
void ServeRemotePage(const THttpRequest &request, THttpResponse &response);
