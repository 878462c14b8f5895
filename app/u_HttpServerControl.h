// The HTTP server as the main window controls it.
#pragma once

#include "base/u_NetAddresses.h"
#include "forms/u_ServerControl.h"
#include "web/u_HttpServer.h"

#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TLibraryIndex;
class TNetworkPresence;
class TRequestHandler;
class TSettings;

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
    /// A server still active when the control goes tells `stopping` first.
    ~THttpServerControl() override
    {
        if (FServer->Active() && FStopping)
            FStopping();
    }
    THttpServerControl(const THttpServerControl &) = delete;
    THttpServerControl &operator=(const THttpServerControl &) = delete;

    /// `started` runs after every start, `stopping` before every stop of an active server.
    void SetActivity(std::function<void(THttpServer &)> started, std::function<void()> stopping)
    {
        FStarted = std::move(started);
        FStopping = std::move(stopping);
    }

    /// No effect while active, but after StartEarly: until the next Start, a port other than the
    /// one listened on stops the server, and that Start listens on the new one.
    void SetPort(int port) override
    {
        if (FEarly && FServer->Active() && port != FServer->Port())
            Stop();
        FServer->SetPort(port);
    }
    /// Starts the server on `port` before the window's first Start, which then finds it
    /// active; a failure is left for that Start to report.
    void StartEarly(int port)
    {
        FServer->SetPort(port);
        try {
            Start();
            FEarly = true;
        } catch (const std::exception &) {
        }
    }
    /// Starts the server and prints where a phone opens the remote, one line per LAN address
    /// (without any, the loopback address that works on this computer).
    void Start() override
    {
        FEarly = false;
        if (FServer->Active())
            return;
        if (FPrepare)
            FPrepare(*FServer);
        FServer->Start();
        const std::vector<std::string> urls = ::RemoteAddresses(FServer->BoundPort());
        for (const std::string &url : urls)
            std::printf("Remote: %s\n", url.c_str());
        if (urls.empty())
            std::printf("Remote (this computer only, no network address): %s\n",
                        LoopbackRemoteAddress(FServer->BoundPort()).c_str());
        std::fflush(stdout);
        if (FStarted)
            FStarted(*FServer);
    }
    void Stop() override
    {
        if (FServer->Active() && FStopping)
            FStopping();
        FServer->Stop();
    }
    /// Where a phone opens the remote now: one address per LAN address, without any the
    /// loopback one; none while the server is not active.
    [[nodiscard]] std::vector<std::string> RemoteAddresses() const
    {
        if (!FServer->Active())
            return {};
        std::vector<std::string> urls = ::RemoteAddresses(FServer->BoundPort());
        if (urls.empty())
            urls.push_back(LoopbackRemoteAddress(FServer->BoundPort()));
        return urls;
    }
    [[nodiscard]] bool Active() const override { return FServer->Active(); }

    [[nodiscard]] THttpServer &Server() { return *FServer; }

private:
    std::unique_ptr<THttpServer> FServer;
    std::function<void(THttpServer &)> FPrepare;
    std::function<void(THttpServer &)> FStarted;
    std::function<void()> FStopping;
    bool FEarly = false;
};

/// The server control as the program wires it: before each start the [Access] section is read
/// again from the settings file (the command line may have changed it), the listen address
/// taken and the handler's access rules prepared; what is wrong there is the start's error.
/// While the server is active, `presence` (when given) announces the player under its [Network]
/// name on the bound port. At every start `search` (when given) is handed the served folders to
/// index: they can change only while the server is stopped.
[[nodiscard]] std::unique_ptr<THttpServerControl>
MakeServerControl(std::unique_ptr<THttpServer> server, TRequestHandler &handler,
                  std::function<TSettings &()> settings, TNetworkPresence *presence = nullptr,
                  TLibraryIndex *search = nullptr);

/// Starts the server early (THttpServerControl::StartEarly) when the window's first show will
/// start it: auto-start is on and the settings file was read without a problem (whose box comes
/// first).
void StartSavedServer(THttpServerControl &control, const TSettings &settings);
