// Lumbrel's entry point: the single-instance guard, then the main window with its player and
// HTTP server, wired together here; the end of the program stops the server and saves.
#include "app/u_HttpServerControl.h"
#include "app/u_PrevInstance.h"
#include "app/u_SignalWatcher.h"
#include "config/const_General.h"
#include "config/u_Settings.h"
#include "forms/f_Main.h"
#include "forms/res_Main.h"
#include "forms/u_ErrorBox.h"
#include "playback/u_MpvPlayer.h"
#include "playback/u_PlayerPanel.h"
#include "web/u_HttpServer.h"
#include "web/u_MainThreadInvoker.h"
#include "web/u_RequestHandler.h"

#include <QApplication>
#include <QIcon>
#include <clocale>
#include <csignal>
#include <exception>
#include <memory>

namespace
{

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
    TSignalWatcher signalWatcher({SIGINT, SIGTERM}, [](int) {
        QApplication::closeAllWindows();
        QCoreApplication::quit();
    });

    TMainThreadInvoker invoker;
    auto panel = std::make_unique<TPlayerPanel>();
    QObject::connect(
        panel.get(), &TPlayerPanel::PlayerError, panel.get(),
        [p = panel.get()](const QString &text) { ShowErrorBox(p, text.toUtf8().constData()); });
    auto form = std::make_unique<TMainForm>(panel->Player(), panel.get(),
                                            DataDir() + const_General::PlaylistFileName);
    panel.release(); // a child of the window's player panel from here on
    TRequestHandler requestHandler(form->Playback(), invoker, SettingsInstance);
    auto server = std::make_unique<THttpServer>(requestHandler.Handler());
    server->SetInvoker(&invoker);
    form->SetServer(std::make_unique<THttpServerControl>(std::move(server)));
    prevInstance.SetMainWindow(form.get());

    form->show();
    const int result = app.exec();

    // The window goes first: it saves port and auto-start and stops the server while the
    // request handler and the hand-over are still there. The settings object saves last.
    form.reset();
    return result;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // libmpv reads numbers with the C library; QApplication has set the user's locale.
    std::setlocale(LC_NUMERIC, "C");

    int result = 1;
    try {
        result = Run(app);
    } catch (const std::exception &e) {
        ShowErrorBox(nullptr, e.what());
    }
    TSettings::ReleaseInstance();
    return result;
}
