// The HTTP server as the main window controls it.
#pragma once

#include "forms/u_ServerControl.h"
#include "web/u_HttpServer.h"

#include <memory>

class THttpServerControl : public IServerControl
{
public:
    explicit THttpServerControl(std::unique_ptr<THttpServer> server) : FServer(std::move(server)) {}

    void SetPort(int port) override { FServer->SetPort(port); }
    void Start() override { FServer->Start(); }
    void Stop() override { FServer->Stop(); }
    [[nodiscard]] bool Active() const override { return FServer->Active(); }

    [[nodiscard]] THttpServer &Server() { return *FServer; }

private:
    std::unique_ptr<THttpServer> FServer;
};
