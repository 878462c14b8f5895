// Lumbrel's HTTP server with its real request handler and main-thread hand-over, serving given
// directories with a player that does nothing; bench/bench-server.sh drives it with wrk.
//   lumbrel_benchserver <work dir> <port> <served dir>...
// Prints "listening on <port>" once it serves; SIGINT or SIGTERM stops it cleanly.
#include "config/u_Settings.h"
#include "playback/u_Playback.h"
#include "tests/support/TestPlayer.h"
#include "web/u_ApiHandler.h"
#include "web/u_HttpServer.h"
#include "web/u_MainThreadInvoker.h"
#include "web/u_RequestHandler.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <unistd.h>

namespace
{

int signalPipe[2] = {-1, -1};

void OnSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(signalPipe[1], &byte, 1);
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <work dir> <port> <served dir>...\n", argv[0]);
        return 2;
    }
    QCoreApplication app(argc, argv);
    try {
        const std::string work = argv[1];
        TSettings settings(work + "/lumbrel.ini");
        settings.ClearDirs();
        for (int i = 3; i < argc; ++i) {
            TVideoDirectory &dir = settings.AddDir();
            dir.Dir = argv[i];
            dir.Name = "Dir " + std::to_string(i - 3);
        }
        const auto getSettings = [&settings]() -> const TSettings & { return settings; };

        // Keeps nothing per call, so the figures are those of the server and the pages.
        TTestPlayer player;
        player.KeepCalls = false;
        TPlaybackController controller(player, getSettings, work + "/lbpl.wpl");
        TMainThreadInvoker invoker;
        TRequestHandler handler(controller, getSettings);
        // The remote's interface too, with a status of ordinary size: a file of a served
        // directory in a playlist of three, two audio tracks and a subtitle track.
        player.State = EPlayState::Playing;
        player.DurationValue = 5400;
        player.Position = 1234.5;
        for (const char *name : {"Movie 01.avi", "Movie 02.avi", "Movie 03.avi"})
            player.Playlist.push_back(std::string(argv[3]) + "/" + name);
        player.PlaylistIndex = 1;
        player.TrackList = {{1, false, "eng", "English 5.1", true},
                            {2, false, "ger", "Deutsch", false},
                            {1, true, "eng", "English", false}};
        TApiHandler api(controller, player, getSettings, nullptr);
        handler.SetApi(&api);
        THttpServer server(handler.Handler());
        server.SetInvoker(&invoker);
        server.SetPort(std::stoi(argv[2]));
        server.Start();

        if (::pipe(signalPipe) != 0)
            return 1;
        QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
        QObject::connect(&notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
        std::signal(SIGINT, OnSignal);
        std::signal(SIGTERM, OnSignal);

        std::printf("listening on %d\n", server.BoundPort());
        std::fflush(stdout);
        app.exec();
        server.Stop();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "lumbrel_benchserver: %s\n", e.what());
        return 1;
    }
    return 0;
}
