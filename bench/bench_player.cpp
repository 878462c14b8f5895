// The player's start-up costs: time from Play to mpv's first frame
// (playback-restart), without video output and with the OpenGL video widget, beside its peer
// that starts playing only once the file has opened (as loading did when it waited on the main
// thread); the longest stall of the main thread while a file opens slowly (a FUSE file whose
// first read waits 2 s); and the resident memory of a process holding a shown, idle player panel.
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
#include <QTimer>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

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

/// Times Play until the first playback-restart, alternating the two clips.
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
        const std::string clip = Clips().Dir.File(i++ % 2 ? "b.mp4" : "a.mp4");
        const int before = restarts;
        QElapsedTimer clock;
        clock.start();
        controller.Play(clip);
        if (!WaitUntil([&] { return restarts > before; }, 5000)) {
            state.SkipWithError("no first frame within 5 s");
            break;
        }
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
    }
}

/// The peer: Play only after the file has opened, as when loading waited for it.
void TimeFirstFramesWaitingForOpen(benchmark::State &state, TMpvPlayer &player)
{
    player.SetAutoStart(false);
    int restarts = 0;
    QObject::connect(&player, &TMpvPlayer::PlaybackRestarted, [&] { ++restarts; });
    int i = 0;
    for (auto _ : state) {
        const std::string file = Clips().Dir.File(i++ % 2 ? "b.mp4" : "a.mp4");
        const int before = restarts;
        QElapsedTimer clock;
        clock.start();
        player.Stop();
        player.SetURL(file);
        bool opened = false;
        player.WhenLoaded([&](const std::string &) { opened = true; });
        WaitUntil([&] { return opened; }, 5000);
        player.Play();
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

/// A player panel on the screen whose video area has drawn; null (and the benchmark skipped)
/// without a display.
std::unique_ptr<TPlayerPanel> ShownPanel(benchmark::State *state = nullptr)
{
    if (qgetenv("DISPLAY").isEmpty()) {
        if (state)
            state->SkipWithError("needs a display (run under xvfb-run)");
        return nullptr;
    }
    auto panel = std::make_unique<TPlayerPanel>(nullptr, "null");
    panel->resize(640, 480);
    panel->show();
    WaitUntil([&] { return panel->Video()->FramesRendered() > 0; }, 5000);
    return panel;
}

void BM_FirstFrameVideoWidget(benchmark::State &state)
{
    if (const auto panel = ShownPanel(&state))
        TimeFirstFrames(state, panel->Player());
}
BENCHMARK(BM_FirstFrameVideoWidget)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_FirstFrameVideoWidgetWaitingForOpen(benchmark::State &state)
{
    if (const auto panel = ShownPanel(&state))
        TimeFirstFramesWaitingForOpen(state, panel->Player());
}
BENCHMARK(BM_FirstFrameVideoWidgetWaitingForOpen)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(40);

/// The longest gap between the ticks of a 5 ms timer on the main thread from a click on a file
/// until its first frame, for a file whose first read waits `delayMs` (a FUSE file system); at
/// each tick the remote's status questions are asked, and the longest answer is timed.
void PrintStallDuringSlowLoad(int delayMs)
{
#ifdef LUMBREL_SLOW_FS
    TTempDir dir;
    const std::string mountPoint = dir.File("mnt");
    std::filesystem::create_directories(mountPoint);
    const std::string delay = std::to_string(delayMs);
    const pid_t pid = fork();
    if (pid == 0) {
        execl(LUMBREL_SLOW_FS, LUMBREL_SLOW_FS, Clips().Dir.File("a.mp4").c_str(),
              mountPoint.c_str(), delay.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    const std::string file = mountPoint + "/slow.mp4";
    if (!WaitUntil([&] { return std::filesystem::exists(file); }, 10000)) {
        std::printf("Slow load: no FUSE file system here\n");
    } else {
        const auto shown = ShownPanel();
        TPlayerPanel &panel = *shown;
        TSettings settings(Clips().Dir.File("lumbrel.ini"));
        TPlaybackController controller(
            panel.Player(), [&]() -> const TSettings & { return settings; },
            Clips().Dir.File("lbpl.wpl"));
        int restarts = 0;
        QObject::connect(&panel.Player(), &TMpvPlayer::PlaybackRestarted, [&] { ++restarts; });
        QElapsedTimer clock;
        clock.start();
        qint64 last = 0, longest = 0, longestStatusNs = 0;
        TMpvPlayer &player = panel.Player();
        const uint64_t syncCalls = player.SyncCalls();
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] {
            longest = std::max(longest, clock.elapsed() - last);
            last = clock.elapsed();
            const qint64 asked = clock.nsecsElapsed();
            (void)player.PlayState();
            (void)player.CurrentPosition();
            (void)player.PlaylistItems();
            (void)player.Tracks();
            longestStatusNs = std::max(longestStatusNs, clock.nsecsElapsed() - asked);
        });
        timer.start(5);
        last = clock.elapsed();
        controller.Play(file);
        const qint64 routine = clock.elapsed();
        WaitUntil([&] { return restarts > 0; }, 30000);
        std::printf("Slow load (first read waits %d ms): routine %lld ms, first frame after %lld "
                    "ms, longest main-thread stall %lld ms, longest status answer %lld us, %llu "
                    "calls waiting for mpv\n",
                    delayMs, static_cast<long long>(routine),
                    static_cast<long long>(clock.elapsed()), static_cast<long long>(longest),
                    static_cast<long long>(longestStatusNs / 1000),
                    static_cast<unsigned long long>(player.SyncCalls() - syncCalls));
        panel.Player().Stop();
        panel.Player().SetURL(Clips().Dir.File("b.mp4"));
        Pump(500);
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
#else
    (void)delayMs;
    std::printf("Slow load: built without FUSE (libfuse3-dev)\n");
#endif
}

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
    if (auto panel = ShownPanel()) {
        Pump(1000);
        std::printf("Idle, shown player panel: %s\n", MemoryText().c_str());
        panel.reset();
    }
    if (!qgetenv("DISPLAY").isEmpty())
        PrintStallDuringSlowLoad(2000);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
