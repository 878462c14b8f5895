// What the main window's tests share: the application object, a player that records its calls,
// a server control that fakes the server's state, and a window set up on a temporary INI file.
#pragma once

#include "config/u_Settings.h"
#include "forms/f_Main.h"
#include "forms/u_ErrorBox.h"
#include "forms/u_ServerControl.h"
#include "playback/u_Player.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QTest>
#include <QWidget>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

/// An IPlayer that records each call as a line ("Play", "SetVolume 100", ...).
class TRecordingPlayer : public IPlayer
{
public:
    std::vector<std::string> Calls;
    int FVolume = 50;
    bool FMute = false;
    double FPosition = 0;

    void SetAutoStart(bool value) override { Log("SetAutoStart " + std::to_string(value)); }
    int Volume() override { return FVolume; }
    void SetVolume(int value) override
    {
        FVolume = value;
        Log("SetVolume " + std::to_string(value));
    }
    void SetRate(double value) override { Log("SetRate " + std::to_string(value)); }
    bool Mute() override { return FMute; }
    void SetMute(bool value) override
    {
        FMute = value;
        Log("SetMute " + std::to_string(value));
    }
    double CurrentPosition() override { return FPosition; }
    void SetCurrentPosition(double seconds) override
    {
        Log("SetCurrentPosition " + std::to_string(static_cast<int>(seconds)));
    }
    void Play() override { Log("Play"); }
    void Stop() override { Log("Stop"); }
    void Pause() override { Log("Pause"); }
    void FastForward() override { Log("FastForward"); }
    void FastReverse() override { Log("FastReverse"); }
    void Next() override { Log("Next"); }
    void Previous() override { Log("Previous"); }
    void SetURL(const std::string &path) override { Log("SetURL " + path); }
    int PlayState() override { return 0; }
    void SetFocus() override { Log("SetFocus"); }

    /// The calls since the last Take, and forgets them.
    std::vector<std::string> Take() { return std::exchange(Calls, {}); }

private:
    void Log(std::string call) { Calls.push_back(std::move(call)); }
};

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
        auto form = std::make_unique<TMainForm>(Player, Video, Dir.File("lbpl.wpl"));
        form->SetServer(std::make_unique<TFakeServer>(Server));
        return form;
    }

    /// Shows the window and waits until it has the keyboard focus.
    static void ShowActive(QWidget &form)
    {
        form.show();
        form.activateWindow();
        if (!QTest::qWaitForWindowActive(&form))
            throw std::runtime_error("the window did not become active");
    }

    [[nodiscard]] std::string Ini() const { return TTempDir::Read(IniFile); }

    TTempDir Dir;
    std::string IniFile;
    TRecordingPlayer Player;
    TFakeServerState Server;
    QWidget *Video = nullptr;
    std::vector<std::string> Errors;
};
