// The parts of a large folder's listing against the floor (a bare readdir + fstatat scan of the
// same folder): the scan with its sort, the folder page from a scan made already, and both.
// The folder is bench/listing-growth.sh's largest: 100,000 video files and 10,000 others.
//   cmake -S . -B build-bench -DLUMBREL_BENCH=ON && cmake --build build-bench --target
//   bench_listing build-bench/bench/bench_listing --benchmark_repetitions=5
// Besides the times, "user_ms" is the thread's user CPU time per listing: the file system's part
// (the stat calls) is system time, so user time is the program's own share, and other load on the
// machine changes it far less than the wall time.
#include "BenchFloor.h"
#include "config/u_Settings.h"
#include "library/u_FileListClasses.h"
#include "web/u_VidPageProd.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <stdlib.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

constexpr int VideoFiles = 100000;
constexpr int OtherFiles = 10000;
constexpr int Entries = VideoFiles + OtherFiles;

/// The folder, made once: sparse files of 350 MB, named as listing-growth.sh names them.
class TBenchFolder
{
public:
    TBenchFolder()
    {
        std::string tmpl = (fs::temp_directory_path() / "lumbrel-bench-XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        Root = tmpl;
        Served = Root + "/videos";
        fs::create_directories(Served);
        char name[64];
        for (int i = 1; i <= VideoFiles; ++i) {
            std::snprintf(name, sizeof name, "Episode %06d - a longer title.avi", i);
            Make(name, off_t{350} << 20);
        }
        for (int i = 1; i <= OtherFiles; ++i) {
            std::snprintf(name, sizeof name, "Notes %06d.txt", i);
            Make(name, 4096);
        }
        Settings = std::make_unique<TSettings>(Root + "/lumbrel.ini");
        TVideoDirectory &dir = Settings->AddDir();
        dir.Name = "Videos";
        dir.Dir = Served;
    }
    ~TBenchFolder()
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

TBenchFolder &Folder()
{
    static TBenchFolder folder;
    return folder;
}

double UserMs()
{
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec) * 1e3 +
           static_cast<double>(usage.ru_utime.tv_usec) / 1e3;
}

/// Runs `body` as the benchmark's loop and adds the user time per iteration.
template <typename TBody> void Measure(benchmark::State &state, TBody body)
{
    const double start = UserMs();
    for (auto _ : state)
        body();
    state.counters["user_ms"] =
        (UserMs() - start) /
        static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["entries"] = Entries;
}

std::string WholePage(std::shared_ptr<const TFileEntryList> list)
{
    const TVidPageProducer producer(*Folder().Settings);
    const auto parts = producer.DirPageParts(std::move(list), "");
    std::string page;
    for (std::string part = parts(); !part.empty(); part = parts())
        page += part;
    return page;
}

void BM_Floor(benchmark::State &state)
{
    const std::string &folder = Folder().Served;
    Measure(state, [&] { benchmark::DoNotOptimize(BareScan(folder)); });
}
BENCHMARK(BM_Floor)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Min);

void BM_Scan(benchmark::State &state)
{
    const TSettings &settings = *Folder().Settings;
    Measure(state, [&] {
        const TFileEntryList list(0, "", settings, TVidPageProducer::MaxReadmeBytes);
        benchmark::DoNotOptimize(list.FileCount());
    });
}
BENCHMARK(BM_Scan)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Min);

/// The page alone, of one scan made before.
void BM_PageOfScan(benchmark::State &state)
{
    const auto list = std::make_shared<const TFileEntryList>(0, "", *Folder().Settings,
                                                             TVidPageProducer::MaxReadmeBytes);
    std::size_t bytes = 0;
    Measure(state, [&] { bytes = WholePage(list).size(); });
    state.counters["page_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_PageOfScan)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Min);

void BM_ScanAndPage(benchmark::State &state)
{
    const TSettings &settings = *Folder().Settings;
    Measure(state, [&] {
        benchmark::DoNotOptimize(WholePage(std::make_shared<const TFileEntryList>(
                                               0, "", settings, TVidPageProducer::MaxReadmeBytes))
                                     .size());
    });
}
BENCHMARK(BM_ScanAndPage)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Min);

} // namespace

BENCHMARK_MAIN();
