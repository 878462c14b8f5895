// The player's start-up costs: time from Play to mpv's first frame
// (playback-restart), without video output and with the OpenGL video widget, beside its peer
// that starts playing only once the file has opened (as loading did when it waited on the main
// thread); a remote's request to the first frame through the program's server, against
// standalone mpv sent loadfile over its JSON IPC in the same run (in turns, three rounds of ten),
// with the ratio last (Lumbrel timed in a running event loop, as the program runs); the longest
// stall of the main thread while a file opens slowly (a FUSE file whose first read waits 2 s); and
// the resident memory of a process holding a shown, idle player panel. Run (the widget cases need a
// display):
//   xvfb-run -a -s "-screen 0 1024x768x24" build/bench/bench_player
#include "config/u_Settings.h"
#include "playback/u_MpvPlayer.h"
#include "playback/u_Playback.h"
#include "playback/u_PlayerPanel.h"
#include "playback/u_VideoWidget.h"
#include "tests/playback/MediaSupport.h"
#include "tests/support/TempDir.h"
#include "web/u_ApiHandler.h"
#include "web/u_HttpServer.h"
#include "web/u_MainThreadInvoker.h"
#include "web/u_RequestHandler.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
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

/// Times `start` to the first playback-restart after a file-loaded (a restart of the item before
/// does not count), with the event loop running as the program's own does: woken by mpv's event,
/// not by a poll, so the time is when the player learns of the frame. Negative when nothing came
/// within 5 s.
double TimeToFirstFrame(TMpvPlayer &player, const std::function<void()> &start)
{
    QEventLoop loop;
    QElapsedTimer clock;
    bool loaded = false;
    double seconds = -1;
    const QMetaObject::Connection onLoaded =
        QObject::connect(&player, &TMpvPlayer::FileLoaded, [&] { loaded = true; });
    const QMetaObject::Connection onRestart =
        QObject::connect(&player, &TMpvPlayer::PlaybackRestarted, [&] {
            if (!loaded || seconds >= 0)
                return;
            seconds = clock.nsecsElapsed() / 1e9;
            loop.quit();
        });
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    clock.start();
    start();
    if (seconds < 0)
        loop.exec();
    QObject::disconnect(onLoaded);
    QObject::disconnect(onRestart);
    return seconds;
}

/// Times Play until the first frame, alternating the two clips.
void TimeFirstFrames(benchmark::State &state, TMpvPlayer &player)
{
    TSettings settings(Clips().Dir.File("lumbrel.ini"));
    TPlaybackController controller(
        player, [&]() -> const TSettings & { return settings; }, Clips().Dir.File("lbpl.wpl"));
    player.SetAutoStart(false);
    int i = 0;
    for (auto _ : state) {
        const std::string clip = Clips().Dir.File(i++ % 2 ? "b.mp4" : "a.mp4");
        const double seconds = TimeToFirstFrame(player, [&] { controller.Play(clip); });
        if (seconds < 0) {
            state.SkipWithError("no first frame within 5 s");
            break;
        }
        state.SetIterationTime(seconds);
    }
}

/// The peer: Play only after the file has opened, as when loading waited for it.
void TimeFirstFramesWaitingForOpen(benchmark::State &state, TMpvPlayer &player)
{
    player.SetAutoStart(false);
    int i = 0;
    for (auto _ : state) {
        const std::string file = Clips().Dir.File(i++ % 2 ? "b.mp4" : "a.mp4");
        const double seconds = TimeToFirstFrame(player, [&] {
            player.Stop();
            player.SetURL(file);
            // Told while an event is handled: Play is called from the event loop after it.
            player.WhenLoaded([&](const std::string &) {
                QMetaObject::invokeMethod(
                    &player, [&] { player.Play(); }, Qt::QueuedConnection);
            });
        });
        if (seconds < 0) {
            state.SkipWithError("no first frame within 5 s");
            break;
        }
        state.SetIterationTime(seconds);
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

/// Sends `request` to 127.0.0.1:`port` and reads the answer to its end.
void Ask(int port, const std::string &request)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) > 0) {
        char buffer[4096];
        while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
    }
    ::close(fd);
}

std::vector<double> LumbrelTimes, MpvTimes;

/// A remote's POST /api/play to the first frame (playback-restart) of the shown panel, through
/// the program's own server, request handler and hand-over to the main thread.
void BM_FirstFrameOverHttp(benchmark::State &state)
{
    const auto panel = ShownPanel(&state);
    if (!panel)
        return;
    Clips().Dir.Write("http.ini", "[Settings]\nVidDirs=1\n[VidDir1]\nDir=" +
                                      Clips().Dir.Path().string() + "\nName=Clips\n");
    TSettings settings(Clips().Dir.File("http.ini"));
    settings.Load();
    const auto current = [&]() -> const TSettings & { return settings; };
    TPlaybackController controller(panel->Player(), current, Clips().Dir.File("lbpl.wpl"));
    panel->Player().SetAutoStart(false);
    TApiHandler api(controller, panel->Player(), current, nullptr);
    TRequestHandler handler(controller, current);
    handler.SetApi(&api);
    handler.Prepare();
    TMainThreadInvoker invoker;
    THttpServer server(handler.Handler());
    server.SetInvoker(&invoker);
    server.SetListenAddress("127.0.0.1");
    server.SetPort(0);
    server.Start();
    // The request's time to the first frame; negative when none came.
    const auto requestPlay = [&](const std::string &clip) {
        const std::string request = "POST /api/play/0/" + clip + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                    std::to_string(server.BoundPort()) +
                                    "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        // The answer comes once the file has opened; the next request waits for it.
        QEventLoop answerLoop;
        bool answered = false;
        std::thread client;
        const double seconds = TimeToFirstFrame(panel->Player(), [&] {
            client = std::thread([&] {
                Ask(server.BoundPort(), request);
                QMetaObject::invokeMethod(
                    &answerLoop,
                    [&] {
                        answered = true;
                        answerLoop.quit();
                    },
                    Qt::QueuedConnection);
            });
        });
        QTimer::singleShot(5000, &answerLoop, &QEventLoop::quit);
        if (!answered)
            answerLoop.exec();
        client.join();
        return seconds;
    };
    // Not timed: the first file after the start also sets up the decoders.
    (void)requestPlay("b.mp4");
    int i = 0;
    for (auto _ : state) {
        const double seconds = requestPlay(i++ % 2 ? "b.mp4" : "a.mp4");
        if (seconds < 0) {
            state.SkipWithError("no first frame within 5 s");
            break;
        }
        state.SetIterationTime(seconds);
        LumbrelTimes.push_back(seconds);
    }
    server.Stop();
}

/// The peer: standalone mpv in a window of the panel's size, sent `loadfile` over its JSON IPC,
/// to its playback-restart event, for the same clips in the same run; playing, as a file asked
/// for by the remote plays.
void BM_FirstFrameMpvIpc(benchmark::State &state)
{
    if (qgetenv("DISPLAY").isEmpty()) {
        state.SkipWithError("needs a display (run under xvfb-run)");
        return;
    }
    const std::string socketPath = Clips().Dir.File("mpv.sock");
    const std::string ipc = "--input-ipc-server=" + socketPath;
    const pid_t pid = fork();
    if (pid == 0) {
        execlp("mpv", "mpv", "--no-config", "--idle=yes", "--keep-open=yes", "--force-window=yes",
               "--geometry=640x480", "--vo=gpu", "--gpu-api=opengl", "--gpu-context=x11egl",
               "--hwdec=no", "--ao=null", "--really-quiet", ipc.c_str(),
               static_cast<char *>(nullptr));
        _exit(127);
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath.c_str());
    const bool connected = WaitUntil(
        [&] { return ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0; },
        10000);
    std::string pending;
    // Reads event lines until one contains `word`; false when mpv went away.
    const auto readUntil = [&](const std::string &word) {
        for (;;) {
            const auto end = pending.find('\n');
            if (end != std::string::npos) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                if (line.find(word) != std::string::npos)
                    return true;
                continue;
            }
            char buffer[4096];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return false;
            pending.append(buffer, static_cast<std::size_t>(n));
        }
    };
    // The load's time to the first frame; negative when mpv went away.
    const auto load = [&](const std::string &clip) {
        const std::string command = "{\"command\":[\"loadfile\",\"" + clip + "\"]}\n";
        QElapsedTimer clock;
        clock.start();
        if (::send(fd, command.data(), command.size(), MSG_NOSIGNAL) <= 0 ||
            !readUntil("\"playback-restart\""))
            return -1.0;
        return clock.nsecsElapsed() / 1e9;
    };
    // Not timed, as for Lumbrel: the first file also sets up the decoders and the window.
    if (connected)
        (void)load(Clips().Dir.File("b.mp4"));
    int i = 0;
    for (auto _ : state) {
        if (!connected) {
            state.SkipWithError("mpv's IPC socket did not come up (is mpv installed?)");
            break;
        }
        const double seconds = load(Clips().Dir.File(i++ % 2 ? "b.mp4" : "a.mp4"));
        if (seconds < 0) {
            state.SkipWithError("mpv went away");
            break;
        }
        state.SetIterationTime(seconds);
        MpvTimes.push_back(seconds);
    }
    ::close(fd);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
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
    // Lumbrel and its peer in turns, a few rounds each, so that a change in the machine's load
    // meets both; the medians are over all rounds.
    for (int round = 1; round <= 3; ++round) {
        const std::string suffix = "/round:" + std::to_string(round);
        benchmark::RegisterBenchmark(("BM_FirstFrameOverHttp" + suffix).c_str(),
                                     BM_FirstFrameOverHttp)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(10);
        benchmark::RegisterBenchmark(("BM_FirstFrameMpvIpc" + suffix).c_str(), BM_FirstFrameMpvIpc)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(10);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!LumbrelTimes.empty() && !MpvTimes.empty())
        std::printf("Request to first frame: Lumbrel over HTTP %.1f ms, mpv's IPC loadfile %.1f "
                    "ms (medians), ratio %.2f (goal 1.10 or less)\n",
                    Median(LumbrelTimes) * 1e3, Median(MpvTimes) * 1e3,
                    Median(LumbrelTimes) / Median(MpvTimes));
    return 0;
}
