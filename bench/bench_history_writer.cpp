// What remembering costs while a file plays: the history's writer takes one position every 10 s
// of playing, as the program's recorder gives them, for an hour of playing (360 saves, each
// written before the next arrives, as they would be 10 s apart). Printed: the CPU time and the
// disk syncs of the whole process per minute of playing, beside the floor of the simplest memory
// a player can have — one small file per save, written to a temporary name, synced and renamed.
// Build and run:
//   cmake -S . -B build-bench -DLUMBREL_BENCH=ON && cmake --build build-bench --target
//   bench_history_writer build-bench/bench/bench_history_writer
// The syncs are counted by a VFS that passes every call on to SQLite's own and counts xSync.
#include "history/u_PlayHistory.h"

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sqlite3.h>
#include <stdexcept>
#include <stdlib.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

constexpr int SavesPerHour = 360;
constexpr double MinutesPlayed = 60;

int Syncs = 0;
sqlite3_vfs CountingVfs;
const sqlite3_io_methods *RealMethods = nullptr;
sqlite3_io_methods CountingMethods;

int CountingSync(sqlite3_file *file, int flags)
{
    ++Syncs;
    return RealMethods->xSync(file, flags);
}

/// Opens through the real VFS, then gives the file methods that count xSync. The real methods are
/// the same for every file of the unix VFS, so one copy of them serves every file.
int CountingOpen(sqlite3_vfs *vfs, const char *name, sqlite3_file *file, int flags, int *outFlags)
{
    auto *real = static_cast<sqlite3_vfs *>(vfs->pAppData);
    const int rc = real->xOpen(real, name, file, flags, outFlags);
    if (rc == SQLITE_OK && file->pMethods) {
        if (!RealMethods) {
            RealMethods = file->pMethods;
            CountingMethods = *RealMethods;
            CountingMethods.xSync = CountingSync;
        }
        if (file->pMethods == RealMethods)
            file->pMethods = &CountingMethods;
    }
    return rc;
}

void InstallCountingVfs()
{
    sqlite3_vfs *real = sqlite3_vfs_find(nullptr);
    CountingVfs = *real;
    CountingVfs.zName = "counting";
    CountingVfs.pAppData = real;
    CountingVfs.xOpen = CountingOpen;
    if (sqlite3_vfs_register(&CountingVfs, 1) != SQLITE_OK)
        throw std::runtime_error("cannot register the counting VFS");
}

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct TCost {
    double CpuMs = 0;
    int Syncs = 0;
    /// Syncs when the history closes (the WAL's checkpoint), not counted in Syncs.
    int SyncsAtClose = 0;
};

TCost HistoryHour(const std::string &root)
{
    const std::string video = root + "/film.mkv";
    if (FILE *f = std::fopen(video.c_str(), "w")) {
        std::fputs("not a real video; only its size and time identify it", f);
        std::fclose(f);
    }
    auto history = std::make_unique<TPlayHistory>(THistoryOptions{root + "/library.sqlite3", true});
    history->Flush(); // the opening and the schema are not the playing's cost
    const std::optional<TFileIdentity> file = IdentityOfFile(video);
    if (!file)
        throw std::runtime_error("cannot identify " + video);
    const int syncsBefore = Syncs;
    const double cpuBefore = CpuSeconds();
    for (int i = 1; i <= SavesPerHour; ++i) {
        history->Record({*file, 60.0 + 10.0 * i, 7200, false});
        history->Flush();
    }
    TCost cost{1000 * (CpuSeconds() - cpuBefore), Syncs - syncsBefore};
    history.reset();
    cost.SyncsAtClose = Syncs - syncsBefore - cost.Syncs;
    return cost;
}

TCost FileFloorHour(const std::string &root)
{
    const std::string name = root + "/position";
    const std::string temporary = name + ".new";
    const double cpuBefore = CpuSeconds();
    int syncs = 0;
    for (int i = 1; i <= SavesPerHour; ++i) {
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0)
            throw std::runtime_error("cannot write " + temporary);
        const std::string text = "film.mkv " + std::to_string(60.0 + 10.0 * i) + "\n";
        const bool written =
            ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
            ::fdatasync(fd) == 0;
        ++syncs;
        ::close(fd);
        if (!written || ::rename(temporary.c_str(), name.c_str()) != 0)
            throw std::runtime_error("cannot save " + name);
    }
    return {1000 * (CpuSeconds() - cpuBefore), syncs};
}

} // namespace

int main()
{
    try {
        InstallCountingVfs();
        std::string tmpl = (fs::temp_directory_path() / "lumbrel-bench-XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        const TCost history = HistoryHour(tmpl);
        const TCost floor = FileFloorHour(tmpl);
        fs::remove_all(tmpl);
        std::printf("per minute of playing: history %.3f ms CPU, %.2f syncs; one synced file per "
                    "save %.3f ms CPU, %.2f syncs\n",
                    history.CpuMs / MinutesPlayed, history.Syncs / MinutesPlayed,
                    floor.CpuMs / MinutesPlayed, floor.Syncs / MinutesPlayed);
        std::printf("the history's close (its checkpoint) syncs %d times\n", history.SyncsAtClose);
        std::printf("history / synced file: CPU %.2f, syncs %.2f\n",
                    floor.CpuMs > 0 ? history.CpuMs / floor.CpuMs : 0.0,
                    floor.Syncs > 0 ? static_cast<double>(history.Syncs) / floor.Syncs : 0.0);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_history_writer: %s\n", e.what());
        return 1;
    }
    return 0;
}
