// One measurement of the playback benchmark (bench/playback.sh runs it in rounds): a clip
// played either by Lumbrel's main window with its player panel, or by standalone mpv, on the
// X server of DISPLAY; after a warm-up, CPU of the player process and of the X server over a
// fixed time, frames dropped (mpv's frame-drop-count and vo-drop-frame-count) and memory.
//
//   bench_playback lumbrel <clip> panel|full <seconds> <X server pid>
//   bench_playback mpv <clip> <W>x<H>|full <seconds> <X server pid>
//
// Prints one line: "result <player %> <X server %> <drops> <vo drops> <RSS MiB> <W>x<H>"; the
// Lumbrel run's size is that of its video widget, for the mpv run that follows.
#include "config/u_Settings.h"
#include "forms/f_Main.h"
#include "forms/u_ServerControl.h"
#include "playback/u_MpvPlayer.h"
#include "playback/u_Playback.h"
#include "playback/u_PlayerPanel.h"
#include "playback/u_VideoWidget.h"
#include "tests/support/TempDir.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mpv/client.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace
{

using Clock = std::chrono::steady_clock;

/// CPU time (user + system) of a process in seconds.
double CpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Fields after the command name, which is in parentheses and may hold spaces.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; fields >> field && i <= 15; ++i)
        if (i == 14 || i == 15)
            ticks += std::stod(field);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double RssMiB(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

/// Runs the event loop for `ms` without polling: the program's own wakeups only.
void RunFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct TSample {
    double Player, Server;
    Clock::time_point At;
};

TSample Sample(pid_t player, pid_t server)
{
    return {CpuSeconds(player), CpuSeconds(server), Clock::now()};
}

void Report(const TSample &a, const TSample &b, long drops, long voDrops, double rss,
            const std::string &size)
{
    const double wall = std::chrono::duration<double>(b.At - a.At).count();
    std::printf("result %.1f %.1f %ld %ld %.1f %s\n", 100 * (b.Player - a.Player) / wall,
                100 * (b.Server - a.Server) / wall, drops, voDrops, rss, size.c_str());
}

/// The window's server, never started: the measurement is of playback alone.
class TIdleServer : public IServerControl
{
public:
    void SetPort(int) override {}
    void Start() override {}
    void Stop() override {}
    [[nodiscard]] bool Active() const override { return false; }
};

int RunLumbrel(const std::string &clip, bool full, int seconds, pid_t server)
{
    TTempDir dir;
    TSettings::SetInstanceFileName(dir.File("lumbrel.ini"));
    {
        auto panel = std::make_unique<TPlayerPanel>(nullptr, "null");
        TPlayerPanel *video = panel.get();
        TPlaybackController playback(panel->Player(), SettingsInstance, dir.File("lbpl.wpl"));
        TMainForm form(panel->Player(), playback, panel.get());
        panel.release(); // a child of the window from here on, as in the program
        form.SetServer(std::make_unique<TIdleServer>());
        form.show();
        RunFor(1000);
        TMpvPlayer &player = video->Player();
        playback.Play(clip);
        if (full)
            video->SetFullScreen(true);
        RunFor(3000);
        const auto get = [&](const char *name) {
            int64_t value = 0;
            mpv_get_property(player.Handle().get(), name, MPV_FORMAT_INT64, &value);
            return static_cast<long>(value);
        };
        const long drops = get("frame-drop-count"), voDrops = get("vo-drop-frame-count");
        const TSample a = Sample(getpid(), server);
        RunFor(seconds * 1000);
        const TSample b = Sample(getpid(), server);
        const QSize size = video->Video()->size() * video->Video()->devicePixelRatio();
        Report(a, b, get("frame-drop-count") - drops, get("vo-drop-frame-count") - voDrops,
               RssMiB(getpid()),
               std::to_string(size.width()) + "x" + std::to_string(size.height()));
        if (full)
            video->SetFullScreen(false);
    }
    // The window stores its settings as it goes: into the temporary directory, still there.
    TSettings::ReleaseInstance();
    return 0;
}

/// One JSON IPC request to mpv; the reply line.
std::string Ipc(const std::string &socketPath, const std::string &request)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath.c_str());
    std::string reply;
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
        const std::string line = request + "\n";
        (void)!write(fd, line.data(), line.size());
        char c;
        while (read(fd, &c, 1) == 1 && c != '\n')
            reply += c;
    }
    close(fd);
    return reply;
}

long IpcLong(const std::string &socketPath, const char *property)
{
    const std::string reply =
        Ipc(socketPath, std::string(R"({"command":["get_property",")") + property + "\"]}");
    const auto at = reply.find("\"data\":");
    return at == std::string::npos ? -1 : std::atol(reply.c_str() + at + 7);
}

int RunMpv(const std::string &clip, const std::string &size, int seconds, pid_t server)
{
    TTempDir dir;
    const std::string socketPath = dir.File("mpv.sock");
    // The player settings Lumbrel gives libmpv, with mpv's own window and GL output.
    std::vector<std::string> args = {"/usr/bin/mpv",
                                     "--no-config",
                                     "--vo=gpu",
                                     "--gpu-api=opengl",
                                     "--gpu-context=x11egl",
                                     "--hwdec=no",
                                     "--ao=null",
                                     "--keep-open=yes",
                                     "--osc=no",
                                     "--load-scripts=no",
                                     "--ytdl=no",
                                     "--input-default-bindings=no",
                                     "--really-quiet",
                                     "--input-ipc-server=" + socketPath};
    args.push_back(size == "full" ? "--fs" : "--geometry=" + size + "+0+0");
    args.push_back(clip);
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start mpv\n");
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(4));
    const long drops = IpcLong(socketPath, "frame-drop-count"),
               voDrops = IpcLong(socketPath, "vo-drop-frame-count");
    const TSample a = Sample(pid, server);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const TSample b = Sample(pid, server);
    const long w = IpcLong(socketPath, "osd-width"), h = IpcLong(socketPath, "osd-height");
    Report(a, b, IpcLong(socketPath, "frame-drop-count") - drops,
           IpcLong(socketPath, "vo-drop-frame-count") - voDrops, RssMiB(pid),
           std::to_string(w) + "x" + std::to_string(h));
    Ipc(socketPath, R"({"command":["quit"]})");
    int status = 0;
    waitpid(pid, &status, 0);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s lumbrel|mpv <clip> panel|full|WxH <seconds> <X pid>\n",
                     argv[0]);
        return 2;
    }
    const std::string mode = argv[1], clip = argv[2], size = argv[3];
    const int seconds = std::atoi(argv[4]);
    const pid_t server = std::atoi(argv[5]);
    if (mode == "mpv")
        return RunMpv(clip, size, seconds, server);
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    return RunLumbrel(clip, size == "full", seconds, server);
}
