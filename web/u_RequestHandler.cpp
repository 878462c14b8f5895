// The request handler; see u_RequestHandler.h.
#include "web/u_RequestHandler.h"

#include "base/u_Text.h"
#include "config/u_Settings.h"
#include "library/u_ListingShare.h"
#include "playback/u_Commands.h"
#include "playback/u_Playback.h"
#include "web/u_AccessControl.h"
#include "web/u_ApiHandler.h"
#include "web/u_ListingAnswer.h"
#include "web/u_PlayerRequest.h"
#include "web/u_RemotePage.h"
#include "web/u_RequestOrigin.h"
#include "web/u_Route.h"
#include "web/u_VidPageProd.h"

TRequestHandler::TRequestHandler(TPlaybackController &controller,
                                 std::function<const TSettings &()> settings)
    : FController(controller), FSettings(std::move(settings)),
      FAccess(std::make_unique<TAccessControl>(TAccessSettings{}, MachineNames())),
      FOwnListings(std::make_unique<TListingShare>())
{
}

TRequestHandler::~TRequestHandler() = default;

void TRequestHandler::Prepare(TCheckLimits checks)
{
    FAccess = std::make_unique<TAccessControl>(FSettings().Access, MachineNames(), checks);
}

void TRequestHandler::SetApi(TApiHandler *api)
{
    FApi = api;
    if (FApi)
        FOwnListings.reset();
    else if (!FOwnListings)
        FOwnListings = std::make_unique<TListingShare>();
}

TListingShare &TRequestHandler::Listings()
{
    return FApi ? FApi->Listings() : *FOwnListings;
}

THttpHandler TRequestHandler::Handler()
{
    return [this](const THttpRequest &request, THttpResponse &response) {
        svrMainCommandGet(request, response);
    };
}

void TRequestHandler::svrMainCommandGet(const THttpRequest &request, THttpResponse &response)
{
    // Before any routing, so that no page and no later interface is served past it.
    if (!FAccess->Admit(request, response))
        return;
    // The remote's interface and page, beside the frameset pages, which stay as they are.
    if (FApi && TApiHandler::Handles(request.Path))
        return FApi->Serve(request, response);
    if (IsRemotePagePath(request.Path))
        return ServeRemotePage(request, response);

    const TSettings &settings = FSettings();
    const TRoute route = Route(request.Path, settings);
    const int32_t command = route.Command;
    const std::string &target = route.Target;
    response.Status = 200;
    response.ContentType = "text/html";
    if (route.Page == TPageKind::Dir && command == cmd::None && target.empty() &&
        request.Method == "GET" && ServedDir(settings, route.DirIndex)) {
        // Scanned as GET /api/dir scans, shared with it. The page goes out as it is made, so
        // that a large one never sits whole in memory; a page of one part goes whole, with its
        // length.
        AnswerFromListing(Listings(), request, route.DirIndex, route.RelPath, settings,
                          TVidPageProducer::MaxReadmeBytes,
                          {[&settings, fileName = route.FileName,
                            stop = request.Stop](const TListingShare::TList &list) {
                               std::function<std::string()> parts =
                                   TVidPageProducer(settings).DirPageParts(list, fileName, stop);
                               THttpResponse page;
                               page.ContentType = "text/html";
                               page.Body = parts();
                               if (std::string second = parts(); !second.empty()) {
                                   page.Body += second;
                                   page.BodyParts = std::move(parts);
                               }
                               return page;
                           },
                           &PlainAnswer},
                          response);
        return;
    }
    response.Body = TVidPageProducer(route, FController.NowPlaying(), settings).Html;
    // The server sends HEAD's headers with the page's length but without the page.
    if (SameText(request.Method, "HEAD"))
        return;
    // Another site's page may show our pages but not drive the player.
    if ((command != cmd::None || !target.empty()) && IsCrossSite(request)) {
        response.Status = 403;
        response.ContentType = "text/plain; charset=utf-8";
        response.Body = CrossSiteRefusal;
        return;
    }

    // A word with a target other than "enqdir" is not carried out: the target is played.
    TPlayerRequest action;
    if (command == cmd::EnqueueDir)
        action = TPlayerRequest::Enqueue(target, settings);
    else if (!target.empty())
        action = TPlayerRequest::PlayFile(target, ShownPath(settings, target));
    else if (command != cmd::None)
        action = TPlayerRequest::Command(command);
    if (!action)
        return;
    TPlaybackController &controller = FController;
    if (!action.Waits()) {
        response.AnswerAfter([&controller, action] { action.Run(controller); });
        return;
    }
    // The main thread only starts the load; the answer waits, holding no thread, until the file
    // has opened (the page) or failed (500 with the player's message, which names the file as the
    // pages do, never by its path on the host).
    response.MainThreadLater = [&controller, action,
                                page = response.Body](const THttpLater &later) {
        const auto answer = [later, page](const std::string &error) {
            THttpResponse reply;
            if (error.empty()) {
                reply.ContentType = "text/html";
                reply.Body = page;
            } else {
                reply.Status = 500;
                reply.ContentType = "text/plain; charset=utf-8";
                reply.Body = error;
            }
            later.Complete(std::move(reply));
        };
        try {
            action.Run(controller, answer);
        } catch (const std::exception &e) {
            answer(e.what());
        }
    };
}
