// The server control as the program wires it; see u_HttpServerControl.h.
#include "app/u_HttpServerControl.h"

#include "config/u_Settings.h"
#include "web/u_RequestHandler.h"

std::unique_ptr<THttpServerControl> MakeServerControl(std::unique_ptr<THttpServer> server,
                                                      TRequestHandler &handler,
                                                      std::function<TSettings &()> settings)
{
    return std::make_unique<THttpServerControl>(
        std::move(server), [&handler, settings = std::move(settings)](THttpServer &s) {
            TSettings &current = settings();
            current.ReloadAccess();
            s.SetListenAddress(current.Access.ListenAddress);
            handler.Prepare();
        });
}
