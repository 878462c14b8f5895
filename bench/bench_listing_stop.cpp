// What looking at the stop costs a listing: the sort of 100,000 names with the listing's checking
// comparison against the same sort without any check, and the whole scan of a 100,000-file folder
// with a stop that can come against one that cannot; each as the least of the repetitions, and
// the ratios printed (the goal: under 2 % more).
#include "base/u_Text.h"
#include "bench/BenchFloor.h"
#include "config/u_Settings.h"
#include "library/u_FileListClasses.h"
#include "tests/support/TempDir.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

namespace
{

constexpr int Names = 100000;
constexpr int Rounds = 41;

using TClock = std::chrono::steady_clock;

/// Names like a folder's, in the scrambled order a directory hands them out (a fixed
/// permutation: every run sorts the same input).
std::vector<std::string> Keys()
{
    std::vector<std::string> keys;
    keys.reserve(Names);
    for (int i = 0; i < Names; ++i) {
        const auto n = static_cast<unsigned>((static_cast<uint64_t>(i) * 48271u) % Names);
        keys.push_back(
            NaturalKey("Episode " + std::to_string(n) + " part " + std::to_string(n % 7) + ".mkv"));
    }
    return keys;
}

template <class Less> double SortOnce(const std::vector<std::string> &input, Less less)
{
    std::vector<std::string> keys = input;
    const auto start = TClock::now();
    std::sort(keys.begin(), keys.end(), less);
    return std::chrono::duration<double>(TClock::now() - start).count();
}

double ScanSeconds(const TSettings &settings, const std::stop_token &stop)
{
    std::vector<double> times;
    for (int round = 0; round < Rounds / 8; ++round) {
        const auto start = TClock::now();
        const TFileEntryList list(0, "", settings, 0, stop);
        times.push_back(std::chrono::duration<double>(TClock::now() - start).count());
        if (list.FileCount() != Names)
            std::fprintf(stderr, "listed %d of %d files\n", list.FileCount(), Names);
    }
    return Min(times);
}

} // namespace

int main()
{
    const std::vector<std::string> keys = Keys();
    // The listing's comparison, as SortInto in library/u_FileListClasses.cpp makes it.
    std::stop_source source;
    const std::stop_token stop = source.get_token();
    std::atomic<bool> stopped{false};
    const std::stop_callback onStop(stop, [&stopped] { stopped = true; });
    const auto checkingLess = [flag = &stopped](const std::string &a, const std::string &b) {
        if (flag->load(std::memory_order_relaxed))
            throw TListingStopped(0);
        return a < b;
    };
    const auto plainLess = [](const std::string &a, const std::string &b) { return a < b; };
    // In turns, so that the machine's other work falls on both alike.
    std::vector<double> checkingTimes, plainTimes;
    for (int round = 0; round < Rounds; ++round) {
        checkingTimes.push_back(SortOnce(keys, checkingLess));
        plainTimes.push_back(SortOnce(keys, plainLess));
    }
    const double checking = Min(checkingTimes);
    const double plain = Min(plainTimes);
    std::printf("sort of %d names: %.2f ms plain, %.2f ms looking at the stop: %.3f (goal < "
                "1.02)\n",
                Names, plain * 1e3, checking * 1e3, checking / plain);

    TTempDir dir;
    const std::string folder = dir.File("many");
    std::filesystem::create_directory(folder);
    char name[32];
    for (int i = 0; i < Names; ++i) {
        std::snprintf(name, sizeof name, "/f%06d.mkv",
                      static_cast<int>((static_cast<uint64_t>(i) * 48271u) % Names));
        std::fclose(std::fopen((folder + name).c_str(), "w"));
    }
    TSettings settings(dir.File("lumbrel.ini"));
    settings.ClearDirs();
    settings.AddDir().Dir = folder;
    const double never = ScanSeconds(settings, std::stop_token());
    const double live = ScanSeconds(settings, stop);
    std::printf("scan of %d files: %.1f ms without a stop, %.1f ms with one that can come: %.3f "
                "(goal < 1.02)\n",
                Names, never * 1e3, live * 1e3, live / never);
    return 0;
}
