// A player that records every call with the hand-over fields the routine saw at that moment and
// the thread it ran on, so tests can check that each routine ran with its own request's code and
// path, on the main thread.
#pragma once

#include "playback/u_Playback.h"
#include "playback/u_Player.h"

#include <QCoreApplication>
#include <QThread>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

struct TPlayerCall {
    std::string Op;  ///< "Play", "SetURL", ...
    std::string Arg; ///< the argument as text, empty for calls without one
    int32_t RequestCommand = 0;
    std::string RequestPath;
    bool OnMainThread = false;
    std::string FileText; ///< SetURL: the content of the named file at that moment

    /// "Op" or "Op Arg".
    [[nodiscard]] std::string Text() const { return Arg.empty() ? Op : Op + " " + Arg; }
};

class TRecordingPlayer : public IPlayer
{
public:
    /// The controller whose hand-over fields are recorded with each call.
    void Watch(const TPlaybackController *controller) { FController = controller; }
    /// SetURL throws for a path that contains `text`.
    void FailOn(std::string text) { FFailOn = std::move(text); }
    /// Every call sleeps this long: widens the window in which a mixed-up hand-over would show.
    void SetDelay(std::chrono::microseconds delay) { FDelay = delay; }

    [[nodiscard]] std::vector<TPlayerCall> Calls() const
    {
        std::lock_guard lock(FLock);
        return FCalls;
    }
    [[nodiscard]] std::vector<std::string> CallTexts() const
    {
        std::vector<std::string> texts;
        for (const auto &c : Calls())
            texts.push_back(c.Text());
        return texts;
    }

    void SetAutoStart(bool value) override { Record("SetAutoStart", value ? "1" : "0"); }
    int Volume() override { return FVolume; }
    void SetVolume(int value) override
    {
        Record("SetVolume", std::to_string(value));
        FVolume = value;
    }
    void SetRate(double value) override { Record("SetRate", std::to_string(value)); }
    bool Mute() override { return FMute; }
    void SetMute(bool value) override
    {
        Record("SetMute", value ? "1" : "0");
        FMute = value;
    }
    double CurrentPosition() override { return FPosition; }
    void SetCurrentPosition(double seconds) override
    {
        Record("SetCurrentPosition", std::to_string(static_cast<int>(seconds)));
        FPosition = seconds;
    }
    void Play() override
    {
        Record("Play");
        FState = psPlaying;
    }
    void Stop() override
    {
        Record("Stop");
        FState = 1;
    }
    void Pause() override
    {
        Record("Pause");
        FState = 2;
    }
    void FastForward() override { Record("FastForward"); }
    void FastReverse() override { Record("FastReverse"); }
    void Next() override { Record("Next"); }
    void Previous() override { Record("Previous"); }
    void SetURL(const std::string &path) override
    {
        std::string text;
        std::error_code ec;
        if (std::filesystem::is_regular_file(path, ec)) {
            std::ifstream in(path, std::ios::binary);
            text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        Record("SetURL", path, std::move(text));
        if (!FFailOn.empty() && path.find(FFailOn) != std::string::npos)
            throw std::runtime_error("Cannot open " + path);
    }
    int PlayState() override { return FState; }
    void SetFocus() override { Record("SetFocus"); }

private:
    void Record(std::string op, std::string arg = {}, std::string fileText = {})
    {
        TPlayerCall call{std::move(op), std::move(arg), 0, {}, false, std::move(fileText)};
        if (FController) {
            call.RequestCommand = FController->FRequestCommand;
            call.RequestPath = FController->FRequestPath;
        }
        call.OnMainThread = QCoreApplication::instance() &&
                            QThread::currentThread() == QCoreApplication::instance()->thread();
        if (FDelay.count() > 0)
            std::this_thread::sleep_for(FDelay);
        std::lock_guard lock(FLock);
        FCalls.push_back(std::move(call));
    }

    const TPlaybackController *FController = nullptr;
    std::string FFailOn;
    std::chrono::microseconds FDelay{0};
    mutable std::mutex FLock;
    std::vector<TPlayerCall> FCalls;
    int FVolume = 100;
    bool FMute = false;
    double FPosition = 10;
    int FState = 0;
};
