// The directory page of a large directory against the floor: a bare readdir + fstatat scan of the
// same directory. Build and run:
//   cmake -S . -B build -DLUMBREL_BENCH=ON && cmake --build build -j2 --target bench_pages
//   build/bench/bench_pages --benchmark_repetitions=5
// On a busy machine compare CPU times or the "_min" rows: other load only adds time.
#include "BenchFloor.h"
#include "config/u_Settings.h"
#include "library/u_FileListClasses.h"
#include "web/u_VidPageProd.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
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

constexpr int VideoFiles = 10000;
constexpr int OtherFiles = 2000;
constexpr int Entries = VideoFiles + OtherFiles;

/// A directory of 10,000 video files (sizes across all tiers) and 2,000 others, made once.
class TBenchTree
{
public:
    TBenchTree()
    {
        std::string tmpl = (fs::temp_directory_path() / "lumbrel-bench-XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        Root = tmpl;
        Served = Root + "/videos";
        fs::create_directories(Served);
        static const char *const Exts[] = {"avi", "mkv", "mpg", "WMV", "asf"};
        for (int i = 0; i < VideoFiles; ++i)
            Make("Episode " + std::to_string(i) + " - a longer title." + Exts[i % 5],
                 (static_cast<off_t>(i) * 7919 % 1048576) << (i % 24)); // up to 8 TiB, sparse
        for (int i = 0; i < OtherFiles; ++i)
            Make("notes " + std::to_string(i) + ".txt", i);
        Settings = std::make_unique<TSettings>(Root + "/lumbrel.ini");
        Settings->FileTypes = {"avi", "wmv", "mpg", "mpeg", "asf", "mkv"};
        TVideoDirectory &dir = Settings->AddDir();
        dir.Name = "Videos";
        dir.Dir = Served;
    }
    ~TBenchTree()
    {
        Settings.reset();
        std::error_code ec;
        fs::remove_all(Root, ec);
    }

    std::string Root;
    std::string Served;
    std::unique_ptr<TSettings> Settings;

private:
    void Make(const std::string &name, off_t size) const
    {
        const int fd = ::open((Served + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::ftruncate(fd, size) != 0)
            throw std::runtime_error("cannot create " + name);
        ::close(fd);
    }
};

TBenchTree &Tree()
{
    static TBenchTree tree;
    return tree;
}

void SetEntryCounters(benchmark::State &state)
{
    state.counters["per_entry"] = benchmark::Counter(static_cast<double>(Entries),
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

/// The floor: every entry read with readdir and stat'ed relative to the directory.
void BM_BareScan(benchmark::State &state)
{
    const std::string &dirPath = Tree().Served;
    for (auto _ : state) {
        benchmark::DoNotOptimize(BareScan(dirPath));
    }
    SetEntryCounters(state);
}
BENCHMARK(BM_BareScan)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Min);

/// The same walk through std::filesystem, for comparison.
void BM_FilesystemScan(benchmark::State &state)
{
    const fs::path dirPath = Tree().Served;
    for (auto _ : state) {
        std::uintmax_t total = 0;
        for (const fs::directory_entry &e : fs::directory_iterator(dirPath)) {
            std::error_code ec;
            if (e.is_regular_file(ec))
                total += e.file_size(ec);
        }
        benchmark::DoNotOptimize(total);
    }
    SetEntryCounters(state);
}
BENCHMARK(BM_FilesystemScan)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Min);

void BM_Listing(benchmark::State &state)
{
    const TSettings &settings = *Tree().Settings;
    for (auto _ : state) {
        TFileEntryList list(0, "", settings);
        benchmark::DoNotOptimize(list.FileCount());
    }
    SetEntryCounters(state);
}
BENCHMARK(BM_Listing)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Min);

void BM_DirectoryPage(benchmark::State &state)
{
    const TSettings &settings = *Tree().Settings;
    std::size_t bytes = 0;
    for (auto _ : state) {
        TVidPageProducer page("/dir/0/", "", settings);
        bytes = page.Html.size();
        benchmark::DoNotOptimize(page.Html.data());
    }
    state.counters["page_bytes"] = static_cast<double>(bytes);
    SetEntryCounters(state);
}
BENCHMARK(BM_DirectoryPage)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Min);

} // namespace

BENCHMARK_MAIN();
