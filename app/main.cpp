// Lumbrel's entry point: the single-instance guard, then the main window with its player and
// HTTP server, wired together here; the end of the program stops the server and saves.
#include "app/u_CommandLine.h"
#include "app/u_HttpServerControl.h"
#include "app/u_NetworkPresence.h"
#include "app/u_PlayRecorder.h"
#include "app/u_PrevInstance.h"
#include "app/u_SignalWatcher.h"
#include "app/u_StartGate.h"
#include "app/u_StatusWiring.h"
#include "config/const_General.h"
#include "config/u_Settings.h"
#include "desktop/u_MprisService.h"
#include "forms/f_Main.h"
#include "forms/res_Main.h"
#include "forms/u_ErrorBox.h"
#include "history/u_HistoryPlace.h"
#include "history/u_PlayHistory.h"
#include "playback/u_MpvPlayer.h"
#include "playback/u_Playback.h"
#include "playback/u_PlayerPanel.h"
#include "playback/u_SleepTimer.h"
#include "playback/u_VideoWidget.h"
#include "search/u_LibraryIndex.h"
#include "thumbs/u_ThumbNames.h"
#include "thumbs/u_Thumbnailer.h"
#include "web/u_ApiHandler.h"
#include "web/u_HttpServer.h"
#include "web/u_MainThreadInvoker.h"
#include "web/u_RequestHandler.h"

#include <QApplication>
#include <QIcon>
#include <QTimer>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <malloc.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace
{

/// The window's full screen as the remote reaches it: the player panel's.
class TPanelFullScreen : public IFullScreen
{
public:
    explicit TPanelFullScreen(TPlayerPanel &panel) : FPanel(panel) {}
    [[nodiscard]] bool FullScreen() const override { return FPanel.IsFullScreen(); }
    void SetFullScreen(bool on) override { FPanel.SetFullScreen(on); }

private:
    TPlayerPanel &FPanel;
};

int Run(QApplication &app)
{
    // The name comes from the executable's file name, before the program sets its own title.
    TPrevInstance prevInstance(TPrevInstance::CurrentInstanceName());
    if (!prevInstance.Claim())
        return 0;

    QApplication::setApplicationName(QString::fromUtf8(res_Main::AppTitle));
    QApplication::setDesktopFileName(QStringLiteral("lumbrel"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/lumbrel/lumbrel-128.png")));

    // A signal ends the program as closing its window does: dialogs close, then the window.
    // Nobody is there to answer an error box from then on: errors go to stderr instead, and a
    // box already open closes with the windows.
    bool ending = false;
    TSignalWatcher signalWatcher({SIGINT, SIGTERM, SIGHUP}, [&ending](int) {
        ending = true;
        SetErrorBoxUnattended(true);
        QApplication::closeAllWindows();
        QCoreApplication::quit();
    });
    // So does the end of the desktop session.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &app,
                     [] { SetErrorBoxUnattended(true); });

    // Before the window and the player, so that it outlives what reports to it.
    const std::string databaseFile = HistoryFileName(SettingsInstance().IniFileName);
    // The index is no history: Remember=0 leaves it on. It outlives the history, which has it
    // made anew when the database was emptied: by the owner's clear (which forgets the names of
    // the served files too), or when a broken file was moved aside and a new one begun.
    TLibraryIndex search({databaseFile});
    TPlayHistory history(
        {databaseFile, SettingsInstance().Remember, [&search] { search.Reindex(); }});
    TPlayRecorder recorder(RecordInto(history));

    TMainThreadInvoker invoker;
    // Before the window: the server control it owns withdraws the announcement when it goes.
    TNetworkPresence presence;
    // Its mpv core is made once the server answers.
    auto panel = std::make_unique<TPlayerPanel>(nullptr, std::string(), true);
    TPlayerPanel &playerPanel = *panel;
    QObject::connect(
        panel.get(), &TPlayerPanel::PlayerError, panel.get(),
        [p = panel.get()](const QString &text) { ShowErrorBox(p, text.toUtf8().constData()); });
    TMpvPlayer &player = panel->Player();
    // The player routines that the window's keys, the server and the desktop all drive; they
    // outlive the window, whose end stops the server that may still wait for them.
    TPlaybackController playback(player, SettingsInstance,
                                 DataDir() + const_General::PlaylistFileName);
    auto form = std::make_unique<TMainForm>(player, playback, panel.get());
    panel.release(); // a child of the window's player panel from here on
    // After the window, so gone before the player it fades and stops.
    TSleepTimer sleepTimer(player, playback);
    TRequestHandler requestHandler(playback, SettingsInstance);
    TPanelFullScreen fullScreen(playerPanel);
    // Made before the interface and gone after the server it serves has stopped.
    TThumbnailer thumbnailer(DefaultThumbnailsRoot(), LUMBREL_VERSION);
    TApiHandler api(playback, playerPanel.Player(), SettingsInstance, &fullScreen);
    api.SetThumbnails(&thumbnailer);
    FeedPlayerChanges(playerPanel.Player(), api.Feed(), playerPanel);
    RecordPlays(playerPanel.Player(), recorder, playerPanel);
    QObject::connect(&playerPanel, &TPlayerPanel::FullScreenChanged, &playerPanel,
                     [&api] { api.Feed().Changed(); });
    api.SetHistory(&history);
    api.SetSearch(&search);
    api.SetSleepTimer(&sleepTimer);
    requestHandler.SetApi(&api);
    api.SetPlayersSeen(&presence);
    presence.SetChanged([&api] { api.Feed().Changed(); });
    // Before the server that answers through it.
    TStartGate startGate;
    auto server = std::make_unique<THttpServer>(startGate.Wrap(requestHandler.Handler()));
    server->SetInvoker(&invoker);
    auto control = MakeServerControl(
        std::move(server), requestHandler, []() -> TSettings & { return TSettings::Instance(); },
        &presence, &search);
    prevInstance.SetAddressSource([c = control.get()] { return c->RemoteAddresses(); });
    THttpServerControl &serverControl = *control;
    form->SetServer(std::move(control));
    prevInstance.SetMainWindow(form.get());
    // The server answers before mpv's core and the window are up; what needs the player waits
    // at the gate until the video's renderer has started (mpv's core made and the window's first
    // show having set the player up before), or, in a window never exposed, a while (media then
    // plays without its video).
    StartSavedServer(serverControl, SettingsInstance());
    playerPanel.OpenPlayer();
    QObject::connect(playerPanel.Video(), &TVideoWidget::RendererStarted, &playerPanel,
                     [&startGate] { startGate.Open(); });
    QTimer::singleShot(std::chrono::seconds(10), &playerPanel, [&startGate] { startGate.Open(); });

    // The desktop's media controls; without a session bus the program runs on without them.
    auto mpris = std::make_unique<TMprisService>(
        player, playback,
        [w = form.get()] {
            if (w->isMinimized())
                w->showNormal();
            w->raise();
            w->activateWindow();
        },
        [] {
            QApplication::closeAllWindows();
            QCoreApplication::quit();
        });
    mpris->Register();

    form->show();
    // A signal that came while the first show waited in an error box has ended the program
    // already; a quit before the loop runs would be lost.
    const int result = ending ? 0 : app.exec();
    // Where the file now playing was left; a disk that hangs does not hold the exit for ever.
    recorder.Finish();
    if (!history.Flush(std::chrono::seconds(5)))
        std::cerr << "lumbrel: the play history could not be written in time\n";
    else if (const std::string problem = history.Problem(); !problem.empty())
        std::cerr << "lumbrel: " << problem << '\n';

    // The bus goes before the player it reports on.
    mpris.reset();
    // The window goes first: it saves port and auto-start and stops the server while the
    // request handler and the hand-over are still there. The settings object saves last.
    form.reset();
    if (THttpServer::AbandonedRuns() != 0) {
        // A request's handler did not return within the stop's limit and may still use what
        // this function owns (the handlers, the history, the settings): nothing of it may go.
        // The history is written already; the settings are saved here and the program ends
        // without freeing anything.
        std::cerr << "lumbrel: a request still being answered was left behind at the exit\n";
        bool saved = true;
        try {
            SettingsInstance().Save();
        } catch (const std::exception &e) {
            std::cerr << "lumbrel: " << e.what() << '\n';
            saved = false;
        }
        std::fflush(stdout);
        std::cerr.flush();
        std::_Exit(saved ? result : 1);
    }
    return result;
}

} // namespace

int main(int argc, char *argv[])
{
    // mpv starts and ends decoder, demuxer and output threads for every file; glibc gives such
    // threads arenas of their own, up to eight per core, each keeping the memory freed in it.
    // With files opened back to back that held about 150 MiB more than two arenas do. Set
    // before any thread starts; MALLOC_ARENA_MAX in the environment still wins.
    if (std::getenv("MALLOC_ARENA_MAX") == nullptr)
        mallopt(M_ARENA_MAX, 2);
    // Before any window and before the single-instance guard: these options touch no running copy.
    {
        TCommandLineIo io{std::cout, std::cerr, ReadSecretLine,
                          DataDir() + const_General::IniFileName};
        if (const std::optional<int> status =
                RunCommandLine(std::vector<std::string>(argv, argv + argc), io))
            return *status;
    }
    QApplication app(argc, argv);
    // libmpv reads numbers with the C library; QApplication has set the user's locale.
    std::setlocale(LC_NUMERIC, "C");

    int result = 1;
    try {
        result = Run(app);
    } catch (const std::exception &e) {
        ShowErrorBox(nullptr, e.what());
    }
    // The settings object saves last; the exit status tells whether everything was saved.
    const bool saved = TSettings::ReleaseInstance();
    return saved ? result : 1;
}
