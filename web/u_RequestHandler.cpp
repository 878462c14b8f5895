// The request handler; see u_RequestHandler.h.
#include "web/u_RequestHandler.h"

#include "base/u_Text.h"
#include "config/u_Settings.h"
#include "playback/u_Commands.h"
#include "playback/u_Playback.h"
#include "web/u_ApiHandler.h"
#include "web/u_RemotePage.h"
#include "web/u_RequestOrigin.h"
#include "web/u_VidPageProd.h"

TRequestHandler::TRequestHandler(TPlaybackController &controller, TMainThreadInvoker &,
                                 std::function<const TSettings &()> settings)
    : FController(controller), FSettings(std::move(settings))
{
}

THttpHandler TRequestHandler::Handler()
{
    return [this](const THttpRequest &request, THttpResponse &response) {
        svrMainCommandGet(request, response);
    };
}

void TRequestHandler::svrMainCommandGet(const THttpRequest &request, THttpResponse &response)
{
    // The remote's interface and page, beside the frameset pages, which stay as they are.
    if (FApi && TApiHandler::Handles(request.Path))
        return FApi->Serve(request, response);
    if (IsRemotePagePath(request.Path))
        return ServeRemotePage(request, response);

    std::string html;
    std::string target;
    int32_t command = 0;
    {
        TVidPageProducer producer(request.Path, FController.NowPlaying(), FSettings());
        html = std::move(producer.Html);
        target = std::move(producer.Target);
        command = producer.Command;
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

    // The hand-over fields are written inside the main-thread routine: nothing else runs on the
    // main thread between them and the routine, so no other request or keystroke can mix in.
    TPlaybackController &controller = FController;
    std::function<void()> &routine = response.MainThreadRoutine;
    if (command == cmd::EnqueueDir) {
        routine = [&controller, target] {
            controller.FRequestCommand = cmd::EnqueueDir;
            controller.FRequestPath = target;
            controller.ExecuteCommand();
        };
    } else if (!target.empty()) {
        // A command code that came with a target is not carried out; FRequestCommand stays.
        routine = [&controller, target] {
            controller.FRequestPath = target;
            controller.PlayRequestedFile();
        };
    } else if (command != cmd::None) {
        routine = [&controller, command] {
            controller.FRequestCommand = command;
            controller.FRequestPath.clear();
            controller.ExecuteCommand();
        };
    }
}
