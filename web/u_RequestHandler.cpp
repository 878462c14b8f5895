// The request handler; see u_RequestHandler.h.
#include "web/u_RequestHandler.h"

#include "base/u_Text.h"
#include "config/u_Settings.h"
#include "playback/u_Commands.h"
#include "playback/u_Playback.h"
#include "web/u_AccessControl.h"
#include "web/u_ApiHandler.h"
#include "web/u_RemotePage.h"
#include "web/u_RequestOrigin.h"
#include "web/u_VidPageProd.h"

TRequestHandler::TRequestHandler(TPlaybackController &controller,
                                 std::function<const TSettings &()> settings)
    : FController(controller), FSettings(std::move(settings)),
      FAccess(std::make_unique<TAccessControl>(TAccessSettings{}, MachineNames()))
{
}

TRequestHandler::~TRequestHandler() = default;

void TRequestHandler::Prepare()
{
    FAccess = std::make_unique<TAccessControl>(FSettings().Access, MachineNames());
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

    std::string html;
    std::string target;
    std::string shownTarget;
    int32_t command = 0;
    {
        TVidPageProducer producer(request.Path, FController.NowPlaying(), FSettings());
        html = std::move(producer.Html);
        target = std::move(producer.Target);
        command = producer.Command;
        if (!target.empty())
            shownTarget = producer.ShownPath(target);
    }

    response.Status = 200;
    response.ContentType = "text/html";
    response.Body = std::move(html);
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

    TPlaybackController &controller = FController;
    std::function<void()> &routine = response.MainThreadRoutine;
    if (command == cmd::EnqueueDir) {
        // The folder is read here, on the request's thread: a slow disk does not hold up the
        // main thread.
        auto files = TPlaybackController::VideoFilesOf(WithTrailingSlash(target), FSettings());
        routine = [&controller, command = TCommand{cmd::EnqueueDir, target, std::move(files)}] {
            controller.Execute(command);
        };
    } else if (!target.empty()) {
        // A command code that came with a target is not carried out.
        // The main thread only starts the load; the answer waits, holding no thread, until the
        // file has opened (the page) or failed (500 with the player's message). The message
        // names the file as the pages do, never by its path on the host.
        response.MainThreadLater = [&controller, target, shownTarget,
                                    page = response.Body](const THttpLater &later) {
            const auto answer = [later, page, target, shownTarget](const std::string &error) {
                THttpResponse reply;
                if (error.empty()) {
                    reply.ContentType = "text/html";
                    reply.Body = page;
                } else {
                    reply.Status = 500;
                    reply.ContentType = "text/plain; charset=utf-8";
                    reply.Body = ReplaceAll(error, target, shownTarget);
                }
                later.Complete(std::move(reply));
            };
            try {
                controller.Play(target, answer);
            } catch (const std::exception &e) {
                answer(e.what());
            }
        };
    } else if (command != cmd::None) {
        routine = [&controller, command] { controller.Execute(TCommand{command, {}, {}}); };
    }
}
