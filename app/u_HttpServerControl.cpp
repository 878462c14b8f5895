// The server control as the program wires it; see u_HttpServerControl.h.
#include "app/u_HttpServerControl.h"

#include "app/u_NetworkPresence.h"
#include "config/u_Settings.h"
#include "search/u_LibraryIndex.h"
#include "web/u_RequestHandler.h"

// Ties the server's starts and stops to the settings, the request handler, the network
// announcement and the search index, through callbacks that the control runs. Each callback asks
// `settings` anew, while the handler, `presence` and `search` are only referred to and must
// outlive the control.
std::unique_ptr<THttpServerControl> MakeServerControl(std::unique_ptr<THttpServer> server,
                                                      TRequestHandler &handler,
                                                      std::function<TSettings &()> settings,
                                                      TNetworkPresence *presence,
                                                      TLibraryIndex *search)
{
    auto control = std::make_unique<THttpServerControl>(
        std::move(server), [&handler, settings](THttpServer &s) {
            TSettings &current = settings();
            // Has to precede the next line, which takes the listen address from what was just
            // read.
            current.ReloadAccess();
            s.SetListenAddress(current.Access.ListenAddress);
            handler.Prepare();
        });
    if (presence || search)
        control->SetActivity(
            [presence, search, settings](THttpServer &s) {
                const TSettings &current = settings();
                if (presence)
                    presence->Activate(current.Network, current.PlayerName(), s.BoundPort(),
                                       current.Access.ListenAddress);
                if (search)
                    search->Serve(current.ListingSnapshot());
            },
            [presence] {
                // Only the announcement is withdrawn at a stop; the index is not told.
                if (presence)
                    presence->Deactivate();
            });
    return control;
}

void StartSavedServer(THttpServerControl &control, const TSettings &settings)
{
    // A start that fails with a std::exception does not throw here: StartEarly catches it.
    if (settings.AutoStart && settings.LoadProblem().empty())
        control.StartEarly(settings.Port);
}
