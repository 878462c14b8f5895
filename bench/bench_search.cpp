// Search against a plain scan of the same names, and the first index of a library against a bare
// walk of its folders, in the same run. Build and run:
//   cmake -S . -B build -DLUMBREL_BENCH=ON && cmake --build build --target bench_search
//   build/bench/bench_search [rounds, default 3]
// For 10,000 and 100,000 files: the p50 of a search (three characters or more, and shorter) beside
// the p50 of `grep -F -i` over a file of the same names, and the time of the first full index
// beside a bare walk (readdir + fstatat) of the folders, and a second start with nothing changed
// (the kept index read back and rescanned by time) beside that first index; each line ends with
// the ratio. Goals: a search's p50 under 10 ms at 100,000 files, the first index of 100,000 files
// under 30 s.
#include "BenchFloor.h"
#include "config/u_Settings.h"
#include "search/u_LibraryIndex.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <spawn.h>
#include <stdexcept>
#include <stdlib.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace fs = std::filesystem;

namespace
{

using TClock = std::chrono::steady_clock;

constexpr const char *Words[] = {"night",  "river",  "office", "garden", "winter", "station",
                                 "letter", "empire", "shadow", "voyage", "island", "market",
                                 "signal", "harbor", "forest", "mirror", "castle", "desert"};
constexpr std::size_t WordCount = std::size(Words);

/// The name of file `i`: a show, a season and an episode title of three words, made from `i`
/// alone so that every run indexes the same names.
std::string NameOf(std::size_t i)
{
    const std::size_t a = (i * 7) % WordCount, b = (i * 13 + 3) % WordCount,
                      c = (i / WordCount + i * 5) % WordCount;
    return "Episode " + std::to_string(i % 100) + " - " + Words[a] + " " + Words[b] + " " +
           Words[c] + " " + std::to_string(i) + ".mkv";
}

/// A library of `files` files, 100 to a folder, in folders of ten seasons per show.
struct TLibrary {
    std::string Root;
    std::string NamesFile;
    explicit TLibrary(std::size_t files)
    {
        std::string tmpl = (fs::temp_directory_path() / "lumbrel-bench-XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        Root = tmpl + "/videos";
        NamesFile = tmpl + "/names.txt";
        std::ofstream names(NamesFile);
        for (std::size_t i = 0; i < files; ++i) {
            const std::string folder = Root + "/Show " + std::to_string(i / 1000) + "/Season " +
                                       std::to_string(i / 100 % 10);
            if (i % 100 == 0)
                fs::create_directories(folder);
            const std::string name = NameOf(i);
            const int fd = ::open((folder + "/" + name).c_str(), O_WRONLY | O_CREAT, 0644);
            if (fd < 0)
                throw std::runtime_error("cannot create " + name);
            ::close(fd);
            names << name << '\n';
        }
        // Stamped an hour ago, as a library is that was not copied a moment ago: the index
        // lists a folder changed within the last seconds again at its next rescan.
        const auto hourAgo = fs::file_time_type::clock::now() - std::chrono::hours(1);
        fs::last_write_time(Root, hourAgo);
        for (const auto &entry : fs::recursive_directory_iterator(Root))
            if (entry.is_directory())
                fs::last_write_time(entry.path(), hourAgo);
    }
    ~TLibrary()
    {
        std::error_code ec;
        fs::remove_all(fs::path(Root).parent_path(), ec);
    }
};

double MsSince(TClock::time_point start)
{
    return std::chrono::duration<double, std::milli>(TClock::now() - start).count();
}

double P50(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

std::int64_t BareWalk(const std::string &folder)
{
    std::int64_t total = BareScan(folder);
    for (const auto &entry : fs::directory_iterator(folder))
        if (entry.is_directory())
            total += BareWalk(entry.path().string());
    return total;
}

/// One `grep -F -i -c <query> <file>`, waited for.
void Grep(const std::string &query, const std::string &file)
{
    std::string a0 = "grep", a1 = "-F", a2 = "-i", a3 = "-c", a4 = query, a5 = file;
    char *argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data(), a5.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "grep", &actions, nullptr, argv, environ) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
}

void Measure(std::size_t files, int rounds)
{
    std::printf("-- %zu files: making the library...\n", files);
    std::fflush(stdout);
    TLibrary library(files);
    TSettings settings(fs::path(library.Root).parent_path().string() + "/lumbrel.ini");
    settings.ClearDirs();
    settings.AddDir().Dir = library.Root;

    std::vector<double> walks, builds;
    std::unique_ptr<TLibraryIndex> index;
    for (int r = 0; r < rounds; ++r) {
        auto start = TClock::now();
        const std::int64_t total = BareWalk(library.Root);
        walks.push_back(MsSince(start));
        if (total < 0)
            std::printf("?\n");
        const std::string db = fs::path(library.Root).parent_path().string() + "/library.sqlite3";
        index.reset();
        fs::remove(db);
        fs::remove(db + "-wal");
        fs::remove(db + "-shm");
        index = std::make_unique<TLibraryIndex>(TIndexOptions{db});
        start = TClock::now();
        index->Serve(settings.ListingSnapshot());
        while (!index->Progress().Done)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        builds.push_back(MsSince(start));
        if (index->Progress().Files != static_cast<std::int64_t>(files))
            throw std::runtime_error("the index holds " + std::to_string(index->Progress().Files) +
                                     " files");
    }
    std::printf("first index: %.0f ms, bare walk %.0f ms, ratio %.1f (goal at 100,000: < 30 s)\n",
                Min(builds), Min(walks), Min(builds) / Min(walks));

    // Starts with the index the last one kept, nothing changed: its rescan reads no folder.
    std::vector<double> restarts, answering;
    std::int64_t foldersRead = 0;
    for (int r = 0; r < rounds; ++r) {
        TIndexOptions options{fs::path(library.Root).parent_path().string() + "/library.sqlite3"};
        std::atomic<TClock::time_point::rep> readAt{0};
        options.StoredIndexRead = [&readAt] { readAt = TClock::now().time_since_epoch().count(); };
        index.reset();
        index = std::make_unique<TLibraryIndex>(std::move(options));
        const auto start = TClock::now();
        index->Serve(settings.ListingSnapshot());
        while (!index->Progress().Done)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        restarts.push_back(MsSince(start));
        if (readAt == 0)
            throw std::runtime_error("the second start did not read the kept index");
        answering.push_back(std::chrono::duration<double, std::milli>(
                                TClock::time_point(TClock::duration(readAt.load())) - start)
                                .count());
        const TIndexProgress progress = index->Progress();
        if (progress.Files != static_cast<std::int64_t>(files))
            throw std::runtime_error("the kept index holds " + std::to_string(progress.Files) +
                                     " files");
        foldersRead = std::max(foldersRead, progress.FoldersRead);
    }
    std::printf("second start to done: %.0f ms (answering from the kept index after %.0f ms, "
                "folders read: %lld), first index %.0f ms, ratio %.3f\n",
                Min(restarts), Min(answering), static_cast<long long>(foldersRead), Min(builds),
                Min(restarts) / Min(builds));

    const std::vector<std::string> longQueries = {
        "office", "river gar", "Episode 4", "mirror 123", "station night",
        "sert",   "Harbor",    "voyage 99", "emp",        "castle d"};
    const std::vector<std::string> shortQueries = {"o", "ri", "9", "ex", "Ca", "sh"};
    for (const auto *queries : {&longQueries, &shortQueries}) {
        std::vector<double> ours, greps;
        for (int r = 0; r < rounds; ++r)
            for (const std::string &q : *queries) {
                auto start = TClock::now();
                const auto hits = index->Search(q, 50);
                ours.push_back(MsSince(start));
                start = TClock::now();
                Grep(q, library.NamesFile);
                greps.push_back(MsSince(start));
                if (hits.empty())
                    std::printf("(no hit for %s)\n", q.c_str());
            }
        std::printf("search %s: p50 %.2f ms, grep -F -i p50 %.2f ms, ratio %.2f (goal at 100,000: "
                    "< 10 ms)\n",
                    queries == &longQueries ? "of 3+ characters" : "of 1-2 characters", P50(ours),
                    P50(greps), P50(ours) / P50(greps));
    }
}

} // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    try {
        Measure(10000, rounds);
        Measure(100000, rounds);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_search: %s\n", e.what());
        return 1;
    }
    return 0;
}
