// The player's start-up costs: time from PlayRequestedFile to mpv's first frame
// (playback-restart), without video output and with the OpenGL video widget, and the resident
// memory of a process holding a shown, idle player panel.
// Run (the widget cases need a display):
//   xvfb-run -a -s "-screen 0 1024x768x24" build/bench/bench_player
#include "config/u_Settings.h"
#include "playback/u_MpvPlayer.h"
#include "playback/u_Playback.h"
#include "playback/u_PlayerPanel.h"
#include "playback/u_VideoWidget.h"
#include "tests/playback/MediaSupport.h"
#include "tests/support/TempDir.h"

#include <QApplication>
#include <QElapsedTimer>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

namespace
{

/// The test clips: two of them, so that every request loads a file anew.
struct TClips {
    TClips()
    {
        MakeClip(Dir.File("a.mp4"), 10, "320x240");
        MakeClip(Dir.File("b.mp4"), 10, "320x240");
    }
    TTempDir Dir;
};

TClips &Clips()
{
    static TClips clips;
    return clips;
}

/// "RSS x MiB, PSS y MiB, anonymous z MiB" of this process. Under Xvfb, Mesa's software GL
/// maps its shader compiler (libLLVM) into the process; those file pages count in RSS and are
/// shared with the X server, which PSS accounts for.
std::string MemoryText()
{
    std::ifstream rollup("/proc/self/smaps_rollup");
    double rss = 0, pss = 0, anonymous = 0;
    for (std::string line; std::getline(rollup, line);) {
        const auto value = [&] { return std::stod(line.substr(line.find(':') + 1)) / 1024.0; };
        if (line.rfind("Rss:", 0) == 0)
            rss = value();
        else if (line.rfind("Pss:", 0) == 0)
            pss = value();
        else if (line.rfind("Anonymous:", 0) == 0)
            anonymous = value();
    }
    char text[128];
    std::snprintf(text, sizeof(text), "RSS %.1f MiB, PSS %.1f MiB, anonymous %.1f MiB", rss, pss,
                  anonymous);
    return text;
}

/// Times PlayRequestedFile until the first playback-restart, alternating the two clips.
void TimeFirstFrames(benchmark::State &state, TMpvPlayer &player)
{
    TSettings settings(Clips().Dir.File("lumbrel.ini"));
    TPlaybackController controller(
        player, [&]() -> const TSettings & { return settings; }, Clips().Dir.File("lbpl.wpl"));
    player.SetAutoStart(false);
    int restarts = 0;
    QObject::connect(&player, &TMpvPlayer::PlaybackRestarted, [&] { ++restarts; });
    int i = 0;
    for (auto _ : state) {
        controller.FRequestPath = Clips().Dir.File(i++ % 2 ? "b.mp4" : "a.mp4");
        const int before = restarts;
        QElapsedTimer clock;
        clock.start();
        controller.PlayRequestedFile();
        if (!WaitUntil([&] { return restarts > before; }, 5000)) {
            state.SkipWithError("no first frame within 5 s");
            break;
        }
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
    }
}

void BM_FirstFrameNoVideo(benchmark::State &state)
{
    TMpvPlayer player(TMpvConfig{false, "null"});
    TimeFirstFrames(state, player);
}
BENCHMARK(BM_FirstFrameNoVideo)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_FirstFrameVideoWidget(benchmark::State &state)
{
    if (qgetenv("DISPLAY").isEmpty()) {
        state.SkipWithError("needs a display (run under xvfb-run)");
        return;
    }
    TPlayerPanel panel(nullptr, "null");
    panel.resize(640, 480);
    panel.show();
    WaitUntil([&] { return panel.Video()->FramesRendered() > 0; }, 5000);
    TimeFirstFrames(state, panel.Player());
}
BENCHMARK(BM_FirstFrameVideoWidget)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Clips();
    // Idle memory first, before any media has been decoded in this process.
    std::printf("Idle, application only: %s\n", MemoryText().c_str());
    {
        TMpvPlayer player(TMpvConfig{false, "null"});
        Pump(500);
        std::printf("Idle, player without video: %s\n", MemoryText().c_str());
    }
    if (!qgetenv("DISPLAY").isEmpty()) {
        auto panel = std::make_unique<TPlayerPanel>(nullptr, "null");
        panel->resize(640, 480);
        panel->show();
        WaitUntil([&] { return panel->Video()->FramesRendered() > 0; }, 5000);
        Pump(1000);
        std::printf("Idle, shown player panel: %s\n", MemoryText().c_str());
        panel.reset();
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
