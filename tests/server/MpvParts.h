// The real libmpv player behind the player routines, the request handler and the interface, with
// the server over them on a port of its own: what the tests that drive mpv over real HTTP share.
// Each test's site adds what it drives, and its own way of asking.
#pragma once

#include "HttpClient.h"
#include "QtSupport.h"
#include "app/u_StatusWiring.h"
#include "config/u_Settings.h"
#include "playback/CoreProbe.h"
#include "playback/u_MpvPlayer.h"
#include "playback/u_Playback.h"
#include "support/TempDir.h"
#include "web/u_ApiHandler.h"
#include "web/u_HttpServer.h"
#include "web/u_MainThreadInvoker.h"
#include "web/u_RequestHandler.h"

#include <QJsonArray>
#include <QJsonObject>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

/// Serves the files of `fileTypes` in folder `videos` as served directory 0, "Videos", with the
/// player paused until asked and at full volume. A site sets up what it adds, then calls Start.
class TMpvParts
{
public:
    TMpvParts(const std::string &videos, std::vector<std::string> fileTypes)
    {
        FSettings.FileTypes = std::move(fileTypes);
        FSettings.ClearDirs();
        TVideoDirectory &dir = FSettings.AddDir();
        dir.Name = "Videos";
        dir.Dir = videos;
        FPlayer.SetAutoStart(false);
        FPlayer.SetVolume(100);
    }
    ~TMpvParts() { FServer.Stop(); }

    /// The request line of `method` `path` and the headers every request has; the caller ends
    /// the head.
    [[nodiscard]] std::string Head(std::string_view method, std::string_view path) const
    {
        return std::string(method) + " " + std::string(path) +
               " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(FServer.BoundPort()) +
               "\r\nConnection: close\r\n";
    }
    /// Sends the whole request `raw` while the main thread serves events; the answer.
    THttpReply Exchange(const std::string &raw)
    {
        THttpReply reply;
        ServeEventsWhile([&] { reply = SendRaw(FServer.BoundPort(), raw); });
        return reply;
    }

    /// Returns once the player has handled what mpv reported of everything sent so far: a
    /// volume change goes round through mpv and back after those reports.
    void Settle()
    {
        TCoreProbe(FPlayer).AfterRequestsSoFar();
        SettlePlayer(FPlayer);
    }

    TCoreAppFirst FApp;
    TTempDir FTemp;
    TSettings FSettings{FTemp.File("lumbrel.ini")};
    TMpvPlayer FPlayer{TMpvConfig{false, "null"}};
    TPlaybackController FController{FPlayer, [this]() -> const TSettings & { return FSettings; },
                                    FTemp.File("lbpl.wpl")};
    TMainThreadInvoker FInvoker;
    TRequestHandler FHandler{FController, [this]() -> const TSettings & { return FSettings; }};
    TApiHandler FApi{FController, FPlayer, [this]() -> const TSettings & { return FSettings; },
                     nullptr};
    QObject FContext;
    THttpServer FServer{FHandler.Handler()};

protected:
    /// Wires the status to the player's reports as the program does, and starts the server.
    void Start()
    {
        FeedPlayerChanges(FPlayer, FApi.Feed(), FContext);
        FHandler.SetApi(&FApi);
        FServer.SetInvoker(&FInvoker);
        FServer.SetPort(0);
        FServer.Start();
    }
};

/// The titles of the queue's window in a status answer.
inline std::vector<std::string> TitlesOf(const QJsonObject &status)
{
    std::vector<std::string> titles;
    for (const QJsonValue &item : status.value("playlist").toObject().value("items").toArray())
        titles.push_back(item.toString().toStdString());
    return titles;
}
