// Loading and saving lumbrel.ini with 1,000, 10,000 and 40,000 served directories, and with one
// value of 4,000,000 characters, against the floor: reading the same bytes, and writing them
// atomically. Build and run:
//   cmake -S . -B build -DLUMBREL_BENCH=ON && cmake --build build -j2 --target bench_settings
//   build/bench/bench_settings --benchmark_repetitions=5
// "x_floor" is the settings' time over the floor's, both measured in the same run; "us_per_dir" the
// time per served directory, which stays of one size from 1,000 to 40,000 when the cost is linear
// (a save's flush to disk costs the same for any size, so its ratio grows with the file).
#include "base/u_FileSystem.h"
#include "config/u_Settings.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <stdlib.h>
#include <string>

namespace fs = std::filesystem;

namespace
{

/// A temporary directory holding one lumbrel.ini, removed at the end.
class TBenchFile
{
public:
    TBenchFile()
    {
        std::string tmpl = (fs::temp_directory_path() / "lumbrel-bench-XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        Dir = tmpl;
        Ini = Dir + "/lumbrel.ini";
    }
    ~TBenchFile()
    {
        std::error_code ec;
        fs::remove_all(Dir, ec);
    }
    TBenchFile(const TBenchFile &) = delete;
    TBenchFile &operator=(const TBenchFile &) = delete;

    std::string Dir;
    std::string Ini;
};

std::string ReadBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::string bytes(fs::file_size(path), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

double Seconds(const std::function<void()> &step)
{
    const auto start = std::chrono::steady_clock::now();
    step();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/// Times `subject` each iteration, then `floor` as many times, and reports their ratio.
void Measure(benchmark::State &state, const std::function<void()> &subject,
             const std::function<void()> &floor)
{
    double subjectTotal = 0, floorTotal = 0;
    for (auto _ : state) {
        const double s = Seconds(subject);
        subjectTotal += s;
        state.SetIterationTime(s);
    }
    for (benchmark::IterationCount i = 0; i < state.iterations(); ++i)
        floorTotal += Seconds(floor);
    state.counters["x_floor"] = subjectTotal / floorTotal;
    state.counters["ms"] = subjectTotal * 1e3 / static_cast<double>(state.iterations());
    state.counters["floor_ms"] = floorTotal * 1e3 / static_cast<double>(state.iterations());
}

/// Saved by the program: `dirs` served directories, or one colour of `valueLength` characters.
void MakeFile(const std::string &ini, int dirs, std::size_t valueLength)
{
    TSettings s(ini);
    for (int k = 1; k <= dirs; ++k) {
        TVideoDirectory &d = s.AddDir();
        d.Dir = "/srv/films/collection/" + std::to_string(k);
        d.Name = "Films " + std::to_string(k);
    }
    if (valueLength > 0)
        s.BodyColor = std::string(valueLength, 'v');
}

void Load(benchmark::State &state, int dirs, std::size_t valueLength)
{
    TBenchFile file;
    MakeFile(file.Ini, dirs, valueLength);
    TSettings settings(file.Ini);
    state.counters["bytes"] = static_cast<double>(fs::file_size(file.Ini));
    Measure(
        state, [&] { settings.Load(); }, [&] { benchmark::DoNotOptimize(ReadBytes(file.Ini)); });
}

void Save(benchmark::State &state, int dirs, std::size_t valueLength)
{
    TBenchFile file;
    MakeFile(file.Ini, dirs, valueLength);
    const TSettings settings(file.Ini);
    const std::string bytes = ReadBytes(file.Ini);
    state.counters["bytes"] = static_cast<double>(bytes.size());
    Measure(
        state, [&] { settings.Save(); }, [&] { WriteFileAtomically(file.Ini, bytes); });
}

void PerDir(benchmark::State &state)
{
    state.counters["us_per_dir"] = state.counters["ms"] * 1e3 / static_cast<double>(state.range(0));
}

void BM_LoadDirs(benchmark::State &state)
{
    Load(state, static_cast<int>(state.range(0)), 0);
    PerDir(state);
}
void BM_SaveDirs(benchmark::State &state)
{
    Save(state, static_cast<int>(state.range(0)), 0);
    PerDir(state);
}
void BM_LoadLongValue(benchmark::State &state)
{
    Load(state, 0, 4'000'000);
}
void BM_SaveLongValue(benchmark::State &state)
{
    Save(state, 0, 4'000'000);
}

} // namespace

BENCHMARK(BM_LoadDirs)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(40000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveDirs)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(40000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadLongValue)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveLongValue)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
