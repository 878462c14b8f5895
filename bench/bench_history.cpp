// The progress of a folder's files against the floor of listing that folder: ProgressOfFolder for
// a folder of 10,000 files of which 2,000 are remembered, beside a bare readdir + fstatat scan of
// the same folder, in the same run. Build and run:
//   cmake -S . -B build -DLUMBREL_BENCH=ON && cmake --build build -j2 --target bench_history
//   build/bench/bench_history --benchmark_repetitions=5
// The last line gives the ratio of the least times; the goal is 0.2 or less, so that a listing
// with progress takes at most 1.2 times one without.
#include "BenchFloor.h"
#include "history/u_PlayHistory.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{

constexpr int Files = 10000;
constexpr int Remembered = 2000;

/// A folder of 10,000 files, every fifth remembered, and a history of them; made once.
class TBenchLibrary
{
public:
    TBenchLibrary()
    {
        std::string tmpl = (fs::temp_directory_path() / "lumbrel-bench-XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        Root = tmpl;
        Folder = Root + "/Series/Season 1";
        fs::create_directories(Folder);
        // Files of a neighbouring folder too, so the query has rows to pass over.
        fs::create_directories(Root + "/Series/Season 10");
        History = std::make_unique<TPlayHistory>(THistoryOptions{Root + "/library.sqlite3", true});
        for (int i = 0; i < Files; ++i) {
            const std::string name = "Episode " + std::to_string(i) + " - a longer title.mkv";
            const std::string path = Folder + "/" + name;
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || ::ftruncate(fd, i * 4099) != 0)
                throw std::runtime_error("cannot create " + path);
            ::close(fd);
            if (i % (Files / Remembered) == 0) {
                const auto file = IdentityOfFile(path);
                History->Record({*file, 120.0 + i, 2700, false});
                History->Record({{Root + "/Series/Season 10/" + name, i, 1}, 300, 2700, false});
            }
        }
        History->Flush();
        if (History->ProgressOfFolder(Folder).size() != Remembered)
            throw std::runtime_error("the history does not hold the folder's files");
    }
    ~TBenchLibrary()
    {
        History.reset();
        std::error_code ec;
        fs::remove_all(Root, ec);
    }

    std::string Root;
    std::string Folder;
    std::unique_ptr<TPlayHistory> History;
};

TBenchLibrary &Library()
{
    static TBenchLibrary library;
    return library;
}

/// The floor: every entry read with readdir and stat'ed relative to the folder.
void BM_BareScan(benchmark::State &state)
{
    const std::string &folder = Library().Folder;
    for (auto _ : state) {
        benchmark::DoNotOptimize(BareScan(folder));
    }
}
BENCHMARK(BM_BareScan)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Min);

/// The progress of the folder's files, as a listing would ask for it.
void BM_ProgressOfFolder(benchmark::State &state)
{
    const TPlayHistory &history = *Library().History;
    const std::string &folder = Library().Folder;
    for (auto _ : state) {
        const std::vector<TPlayProgress> rows = history.ProgressOfFolder(folder);
        benchmark::DoNotOptimize(rows.data());
    }
    state.counters["rows"] = static_cast<double>(history.ProgressOfFolder(folder).size());
}
BENCHMARK(BM_ProgressOfFolder)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Min);

/// Prints as usual and keeps each benchmark's least time per iteration, for the ratio.
class TRatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration || run.iterations == 0)
                continue;
            const double perIteration =
                run.real_accumulated_time / static_cast<double>(run.iterations);
            const std::string name = run.benchmark_name();
            auto [at, added] = Least.emplace(name, perIteration);
            if (!added)
                at->second = std::min(at->second, perIteration);
        }
    }
    std::map<std::string, double> Least;
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto scan = reporter.Least.find("BM_BareScan");
    const auto progress = reporter.Least.find("BM_ProgressOfFolder");
    if (scan != reporter.Least.end() && progress != reporter.Least.end() && scan->second > 0)
        std::printf("ProgressOfFolder / bare scan (least times): %.3f (goal: 0.2 or less)\n",
                    progress->second / scan->second);
    benchmark::Shutdown();
    return 0;
}
