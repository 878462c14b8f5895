// Thumbnails per second: our pool (two low-priority threads, the cache's PNG with its chunks,
// written atomically) against the ffmpegthumbnailer command on the same 20 clips, one process at
// a time and two at a time (as many as our threads). Each round uses a fresh cache; the best of
// the rounds counts for each side, since other load on the machine only adds time. Run:
//   cmake -S . -B build -DLUMBREL_BENCH=ON && cmake --build build --target bench_thumbs
//   build/bench/bench_thumbs [rounds, default 3]
#include "tests/support/TempDir.h"
#include "tests/thumbs/ThumbSupport.h"
#include "thumbs/u_Thumbnailer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char **environ;

namespace
{

constexpr int Clips = 20;
using TClock = std::chrono::steady_clock;

double SecondsSince(TClock::time_point start)
{
    return std::chrono::duration<double>(TClock::now() - start).count();
}

/// Seconds for our pool to make the 20 normal thumbnails into an empty cache.
double TimeOurs(const std::vector<std::string> &clips, const std::string &root)
{
    const auto start = TClock::now();
    TThumbnailer thumbnailer(root, "bench");
    TAnswers answers;
    for (const std::string &clip : clips)
        thumbnailer.Request(clip, TThumbSize::Normal, answers.Callback());
    if (!answers.WaitFor(clips.size()))
        throw std::runtime_error("the pool did not finish");
    const double seconds = SecondsSince(start);
    for (std::size_t i = 0; i < clips.size(); ++i)
        if (answers.At(i).Status != TThumbStatus::Ready)
            throw std::runtime_error("no thumbnail: " + answers.At(i).Reason);
    return seconds;
}

pid_t StartCommand(const std::string &clip, const std::string &png)
{
    std::vector<std::string> args = {"ffmpegthumbnailer", "-i" + clip, "-o" + png, "-s128",
                                     "-t10%"};
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "ffmpegthumbnailer", nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("ffmpegthumbnailer could not start (LUMBREL_WITH_BENCH=1 "
                                 "scripts/install-deps.sh installs it)");
    return pid;
}

void Finish(pid_t pid)
{
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("ffmpegthumbnailer failed");
}

/// Seconds for the command to make the same thumbnails, `parallel` processes at a time.
double TimeCommand(const std::vector<std::string> &clips, const std::string &folder, int parallel)
{
    std::filesystem::create_directories(folder);
    const auto start = TClock::now();
    std::vector<pid_t> running;
    for (std::size_t i = 0; i < clips.size(); ++i) {
        if (static_cast<int>(running.size()) == parallel) {
            Finish(running.front());
            running.erase(running.begin());
        }
        running.push_back(StartCommand(clips[i], folder + "/" + std::to_string(i) + ".png"));
    }
    for (const pid_t pid : running)
        Finish(pid);
    return SecondsSince(start);
}

} // namespace

int main(int argc, char *argv[])
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    TTempDir dir;
    std::vector<std::string> clips;
    for (int i = 0; i < Clips; ++i) {
        clips.push_back(dir.File("clip " + std::to_string(i) + ".mp4"));
        MakeFadedClip(clips.back(), 10, "640x360");
    }
    double ours = 1e9, one = 1e9, two = 1e9;
    for (int round = 0; round < rounds; ++round) {
        const std::string r = std::to_string(round);
        ours = std::min(ours, TimeOurs(clips, dir.File("ours" + r + "/thumbnails")));
        one = std::min(one, TimeCommand(clips, dir.File("one" + r), 1));
        two = std::min(two, TimeCommand(clips, dir.File("two" + r), 2));
    }
    std::printf("%d clips 640x360, 10 s, best of %d rounds\n", Clips, rounds);
    std::printf("our pool (2 threads):                %6.1f thumbnails/s\n", Clips / ours);
    std::printf("ffmpegthumbnailer, one at a time:    %6.1f thumbnails/s\n", Clips / one);
    std::printf("ffmpegthumbnailer, two at a time:    %6.1f thumbnails/s\n", Clips / two);
    std::printf("ratio ours / command one at a time:  %6.2f\n", one / ours);
    std::printf("ratio ours / command two at a time:  %6.2f\n", two / ours);
    return 0;
}
