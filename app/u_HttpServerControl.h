// The HTTP server as the main window controls it.
#pragma once

#include "forms/u_ServerControl.h"
#include "web/u_HttpServer.h"

#include <functional>
#include <memory>

class THttpServerControl : public IServerControl
{
public:
    /// `prepare` runs before each start (it takes the access settings); what it throws is the
    /// start's error, and the server stays inactive.
    explicit THttpServerControl(std::unique_ptr<THttpServer> server,
                                std::function<void(THttpServer &)> prepare = {})
        : FServer(std::move(server)), FPrepare(std::move(prepare))
    {
    }

    void SetPort(int port) override { FServer->SetPort(port); }
    void Start() override
    {
        if (FServer->Active())
            return;
        if (FPrepare)
            FPrepare(*FServer);
        FServer->Start();
    }
    void Stop() override { FServer->Stop(); }
    [[nodiscard]] bool Active() const override { return FServer->Active(); }

    [[nodiscard]] THttpServer &Server() { return *FServer; }

private:
    std::unique_ptr<THttpServer> FServer;
    std::function<void(THttpServer &)> FPrepare;
};
