// The HTTP server as the main window controls it.
#pragma once

#include "base/u_NetAddresses.h"
#include "forms/u_ServerControl.h"
#include "web/u_HttpServer.h"

#include <cstdio>
#include <memory>

class THttpServerControl : public IServerControl
{
public:
    explicit THttpServerControl(std::unique_ptr<THttpServer> server) : FServer(std::move(server)) {}

    void SetPort(int port) override { FServer->SetPort(port); }
    /// Starts the server and prints where a phone opens the remote, one line per LAN address.
    void Start() override
    {
        FServer->Start();
        for (const std::string &url : RemoteAddresses(FServer->BoundPort()))
            std::printf("Remote: %s\n", url.c_str());
        std::fflush(stdout);
    }
    void Stop() override { FServer->Stop(); }
    [[nodiscard]] bool Active() const override { return FServer->Active(); }

    [[nodiscard]] THttpServer &Server() { return *FServer; }

private:
    std::unique_ptr<THttpServer> FServer;
};
