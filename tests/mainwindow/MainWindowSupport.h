// What the main window's tests share: the application object, a player that records its calls,
// a server control that fakes the server's state, and a window set up on a temporary INI file.
#pragma once

#include "config/u_Settings.h"
#include "forms/f_Main.h"
#include "forms/u_ErrorBox.h"
#include "forms/u_ServerControl.h"
#include "playback/u_Playback.h"
#include "support/HangGuard.h"
#include "support/TempDir.h"
#include "support/TestPlayer.h"

#include <QApplication>
#include <QTest>
#include <QWidget>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

/// The state of a fake server; it outlives the fake, which the window owns and destroys.
struct TFakeServerState {
    bool Active = false;
    int Port = -1;
    std::vector<std::string> Calls; ///< "SetPort 80", "Start 80", "Stop", "Released"
    std::string StartError;         ///< thrown by Start when not empty
    std::string StopError;          ///< thrown by Stop when not empty
    std::function<void()> OnStart;  ///< called by Start first, when set
};

class TFakeServer : public IServerControl
{
public:
    explicit TFakeServer(TFakeServerState &state) : FState(state) {}
    ~TFakeServer() override
    {
        FState.Calls.push_back(FState.Active ? "Released active" : "Released");
        FState.Active = false;
    }
    void SetPort(int port) override
    {
        FState.Port = port;
        FState.Calls.push_back("SetPort " + std::to_string(port));
    }
    void Start() override
    {
        if (FState.OnStart)
            FState.OnStart();
        if (!FState.StartError.empty())
            throw std::runtime_error(FState.StartError);
        FState.Active = true;
        FState.Calls.push_back("Start " + std::to_string(FState.Port));
    }
    void Stop() override
    {
        if (!FState.StopError.empty())
            throw std::runtime_error(FState.StopError);
        FState.Active = false;
        FState.Calls.push_back("Stop");
    }
    bool Active() const override { return FState.Active; }

private:
    TFakeServerState &FState;
};

/// A temporary INI file for the settings object, and the error boxes that appear.
class TMainWindowFixture
{
public:
    TMainWindowFixture()
    {
        TSettings::ReleaseInstance();
        IniFile = Dir.File("lumbrel.ini");
        TSettings::SetInstanceFileName(IniFile);
        SetErrorBoxHook([this](QWidget *, const char *text) { Errors.emplace_back(text); });
        Player.VolumeValue = 50;
    }
    ~TMainWindowFixture()
    {
        SetErrorBoxHook(nullptr);
        TSettings::ReleaseInstance();
        TSettings::SetInstanceFileName({});
    }

    /// The window with a plain widget in the video's place and the fake server.
    std::unique_ptr<TMainForm> MakeForm()
    {
        Video = new QWidget();
        auto form = std::make_unique<TMainForm>(Player, Playback, Video);
        form->SetServer(std::make_unique<TFakeServer>(Server));
        return form;
    }

    /// Shows the window and waits until it has the keyboard focus.
    static void ShowActive(QWidget &form)
    {
        form.show();
        form.activateWindow();
        if (!QTest::qWaitForWindowActive(&form, HangGuardMs))
            throw std::runtime_error("the window did not become active");
    }

    [[nodiscard]] std::string Ini() const { return TTempDir::Read(IniFile); }

    TTempDir Dir;
    std::string IniFile;
    TTestPlayer Player;
    /// The player routines of the window MakeForm makes, as the program owns them.
    TPlaybackController Playback{Player, SettingsInstance, Dir.File("lbpl.wpl")};
    TFakeServerState Server;
    QWidget *Video = nullptr;
    std::vector<std::string> Errors;
};
