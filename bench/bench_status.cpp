// The status and a queue page written straight into their buffer against the way they were built
// before, through Qt's JSON document (kept here only as the peer): the time and the allocations of
// one build, for a playlist of 3 items and one of 100,000 (the status carries its window of 50),
// in the same run. Build and run:
//   cmake -S . -B build -DLUMBREL_BENCH=ON && cmake --build build -j2 --target bench_status
//   build/bench/bench_status --benchmark_repetitions=5
// The last lines give the ratios of the least times (Qt / ours) and the allocations per build.
#include "BenchFloor.h"
#include "base/u_JsonWriter.h"
#include "playback/u_Playback.h"
#include "web/u_ApiHandler.h"
#include "web/u_StatusFeed.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Every allocation of this thread counted, Qt's included: malloc and its kin are taken over here
// and handed to the C library's own.
extern "C" {
// glibc's own names for its allocator, declared by hand here. The replacements below have to call
// these, as a call to plain malloc would end up in the replacement again and recurse without end.
void *__libc_malloc(std::size_t size);
void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_realloc(void *p, std::size_t size);
void __libc_free(void *p);
}

namespace
{
// One counter per thread, so work on other threads does not show up in a build's figure and no
// atomic is needed. It only ever grows; Measure takes the difference across a build instead of
// resetting it.
thread_local uint64_t Allocations = 0;
} // namespace

// Counts calls, not bytes. The standard library's operator new gets its memory from malloc, so
// strings, vectors and maps are counted here as well.
extern "C" void *malloc(std::size_t size) noexcept
{
    ++Allocations;
    return __libc_malloc(size);
}
extern "C" void *calloc(std::size_t count, std::size_t size) noexcept
{
    ++Allocations;
    return __libc_calloc(count, size);
}
// A block that grows counts as one more allocation, even when it can stay where it is.
extern "C" void *realloc(void *p, std::size_t size) noexcept
{
    ++Allocations;
    return __libc_realloc(p, size);
}
// Taken over along with the others so that all blocks come from and return to the same allocator.
// Nothing is counted, since the figure is allocations made, not blocks still held.
extern "C" void free(void *p) noexcept
{
    __libc_free(p);
}

namespace
{

// The peer: the status and the queue page as they were built through Qt's JSON document.
namespace peer
{

// The size is passed on because a string_view need not end in a null byte. The text is converted
// from UTF-8 to QString's UTF-16, which is part of the peer's cost.
QString Q(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The text is made as a QByteArray first and then copied into a std::string, so that both sides of
// the comparison hand back the same type.
std::string JsonText(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

// Picks one kind of track out of the common list, in list order. An id is only distinct within its
// kind: the fixture has an audio track 1 and a subtitle track 1.
QJsonArray TrackArray(const std::vector<IPlayer::TTrack> &tracks, bool subtitles)
{
    QJsonArray array;
    for (const IPlayer::TTrack &t : tracks)
        if (t.IsSubtitle == subtitles)
            array.append(QJsonObject{{"id", static_cast<qint64>(t.Id)},
                                     {"language", Q(t.Language)},
                                     {"title", Q(t.Title)},
                                     {"selected", t.Selected}});
    return array;
}

/// The status of `s`, with the controls' members `more` as the main thread took them.
std::string BuildStatus(const TStatusSnapshot &s, const QJsonObject &more)
{
    QJsonArray titles;
    for (const std::string &title : s.WindowTitles)
        titles.append(Q(title));
    // Without a file the member is still written, as null, unlike "library" below, which is left
    // out when empty.
    QJsonValue file = QJsonValue::Null;
    if (s.File)
        file = QJsonObject{{"dir", s.File->first}, {"path", Q(s.File->second)}};
    QJsonObject status{
        {"version", static_cast<qint64>(s.Version)},
        {"title", Q(s.Title)},
        {"state", s.State},
        {"position", s.Position},
        {"duration", s.Duration},
        {"volume", s.Volume},
        {"muted", s.Muted},
        {"fullScreen", s.FullScreen},
        {"file", file},
        {"playlist", QJsonObject{{"items", titles},
                                 {"current", s.Current},
                                 {"offset", s.Offset},
                                 {"length", static_cast<qint64>(s.Playlist->size())}}},
        {"audio", TrackArray(s.Tracks, false)},
        {"subtitles", TrackArray(s.Tracks, true)},
        {"name", Q(s.Name)},
        {"players", static_cast<qint64>(s.Players)},
        {"playersVersion", static_cast<qint64>(s.PlayersVersion)},
        {"index",
         QJsonObject{{"files", static_cast<qint64>(s.IndexFiles)}, {"done", s.IndexDone}}}};
    if (!s.Library.empty())
        status.insert("library", Q(s.Library));
    // Inserted last: insert replaces the value of a key that is already there, so a member of
    // `more` wins over one of the same name above.
    for (auto field = more.begin(); field != more.end(); ++field)
        status.insert(field.key(), field.value());
    return JsonText(status);
}

// "/a/b.c.mkv" gives "b.c": only the last dot ends the name. A name without a dot gives an empty
// title. The directory is cut off first, so a dot in a folder's name does not matter.
std::string TitleOf(const std::string &path)
{
    const auto slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(0, dot);
}

// `offset` must not be negative, as it is used as an index. One at or past the end gives an empty
// "items", while "length" still tells the size of the whole playlist.
std::string QueuePage(const TStatusSnapshot &s, int64_t offset, int64_t limit)
{
    const std::vector<std::string> &items = *s.Playlist;
    const auto length = static_cast<int64_t>(items.size());
    QJsonArray titles;
    for (int64_t i = offset; i < std::min(length, offset + limit); ++i)
        titles.append(Q(TitleOf(items[static_cast<std::size_t>(i)])));
    return JsonText(QJsonObject{{"items", titles},
                                {"offset", static_cast<qint64>(offset)},
                                {"length", static_cast<qint64>(length)},
                                {"version", static_cast<qint64>(s.Version)}});
}

} // namespace peer

/// The queue page as GET /api/queue writes it now.
std::string QueuePage(const TStatusSnapshot &s, int64_t offset, int64_t limit)
{
    const std::vector<std::string> &items = *s.Playlist;
    const auto length = static_cast<int64_t>(items.size());
    const int64_t end = std::min(length, offset + limit);
    std::string out;
    // Room for the fixed members and about 40 bytes a title: "Episode 50000 - a longer title"
    // takes 30, plus two quotes and a comma. The max keeps an offset past the end from turning
    // into a huge unsigned size.
    out.reserve(96 + 40 * static_cast<std::size_t>(std::max<int64_t>(0, end - offset)));
    TJsonWriter json(out);
    json.BeginObject().Key("items").BeginArray();
    for (int64_t i = offset; i < end; ++i)
        json.String(TPlaybackController::TitleView(items[static_cast<std::size_t>(i)]));
    // The members go out in alphabetical order, which is also the order in which QJsonObject keeps
    // its keys.
    json.EndArray()
        .Member("length", length)
        .Member("offset", offset)
        .Member("version", static_cast<int64_t>(s.Version))
        .EndObject();
    return out;
}

/// A snapshot as the main thread takes it while item `items / 2` plays, with both forms of the
/// controls' members.
struct TFixture {
    TStatusSnapshot Snapshot;
    // The same members as Snapshot.More, for the Qt side. A change to one has to be made to the
    // other, or the two builds no longer write the same data.
    QJsonObject PeerMore;
};

// `items` must be at least 1, since the current item's title and path are read from the lists.
// With 3 items the current one is 1, with 100,000 it is 50,000.
TFixture MakeFixture(int items)
{
    TFixture f;
    TStatusSnapshot &s = f.Snapshot;
    auto playlist = std::make_shared<std::vector<std::string>>();
    playlist->reserve(static_cast<std::size_t>(items));
    for (int i = 0; i < items; ++i)
        playlist->push_back("/home/user/Videos/Series/Season " + std::to_string(i / 20) +
                            "/Episode " + std::to_string(i) + " - a longer title.mkv");
    s.Playlist = playlist;
    s.Version = 4711;
    s.State = "playing";
    s.Current = items / 2;
    s.Offset = TStatusSnapshot::WindowOffset(s.Current, items);
    for (int i = s.Offset; i < std::min(items, s.Offset + TStatusSnapshot::Window); ++i)
        s.WindowTitles.push_back(TPlaybackController::TitleOf((*playlist)[i]));
    // WindowTitles starts at item Offset, so a playlist index has to be shifted by it; this relies
    // on the window holding the current item.
    s.Title = s.WindowTitles[static_cast<std::size_t>(s.Current - s.Offset)];
    // Drops the 18 characters of "/home/user/Videos/", which leaves a path relative to directory
    // 0, such as "Series/Season 2500/Episode 50000 - a longer title.mkv".
    s.File.emplace(0, (*playlist)[static_cast<std::size_t>(s.Current)].substr(18));
    s.Position = 1234.5678;
    s.Duration = 2700.04;
    s.Volume = 80;
    // The quotes in one title need escaping in JSON, and another has a two-byte UTF-8 character,
    // so the builds do not see plain ASCII alone. The hex escape ends before the "s", which is no
    // hex digit.
    s.Tracks = {{1, false, "eng", "Stereo", true},
                {2, false, "deu", "5.1 \"Kino\"", false},
                {1, true, "eng", "Full", false},
                {2, true, "fra", "Forc\xc3\xa9s", true}};
    s.Name = "Living room";
    s.Players = 2;
    s.PlayersVersion = 9;
    s.IndexFiles = 125000;
    s.IndexDone = true;

    std::vector<IPlayer::TChapter> chapters;
    // Eight chapters from 0 to 2362.5 seconds, all within the duration of 2700.04.
    for (int i = 0; i < 8; ++i)
        chapters.push_back({"Chapter " + std::to_string(i + 1), i * 337.5});
    TJsonMembers &more = s.More;
    more.Add("repeat").String("all");
    more.Add("speed").Number(1.25);
    more.Add("audioDelay").Number(-0.1);
    more.Add("subDelay").Number(0.0);
    TJsonWriter list = more.Add("chapters");
    list.BeginArray();
    QJsonArray peerChapters;
    // One pass fills both forms, so their chapters agree. The differing order of "time" and
    // "title" has no effect on the peer's text, as QJsonObject sorts its keys.
    for (const IPlayer::TChapter &c : chapters) {
        list.BeginObject().Member("time", c.Time).Member("title", c.Title).EndObject();
        peerChapters.append(QJsonObject{{"title", peer::Q(c.Title)}, {"time", c.Time}});
    }
    list.EndArray();
    more.Add("chapter").Number(3);
    more.Add("sleep").BeginObject().Member("left", 912.5).Member("mode", "item").EndObject();
    more.Add("failedRun").Null();
    f.PeerMore = QJsonObject{{"repeat", "all"},
                             {"speed", 1.25},
                             {"audioDelay", -0.1},
                             {"subDelay", 0.0},
                             {"chapters", peerChapters},
                             {"chapter", 3},
                             {"sleep", QJsonObject{{"mode", "item"}, {"left", 912.5}}},
                             {"failedRun", QJsonValue::Null}};
    return f;
}

// Each size is built once and kept until the program ends, so ours and the peer read the same
// data, and making it stays outside the timed loop. The references stay valid when another size is
// added, because a std::map does not move its elements. There is no lock around the lookup.
const TFixture &Fixture(int items)
{
    static std::map<int, TFixture> fixtures;
    auto at = fixtures.find(items);
    if (at == fixtures.end())
        at = fixtures.emplace(items, MakeFixture(items)).first;
    return at->second;
}

/// Runs `build` in the benchmark's loop and counts its allocations per build.
template <class F> void Measure(benchmark::State &state, F build)
{
    std::size_t bytes = 0;
    uint64_t allocations = 0;
    for (auto _ : state) {
        const uint64_t before = Allocations;
        // The string is freed at the end of each pass, so the time includes that release, for both
        // sides alike.
        std::string json = build();
        // Only the calls made during the build are added; the library's own allocations between
        // passes stay out.
        allocations += Allocations - before;
        bytes = json.size();
        // Keeps the compiler from dropping a build whose result nobody reads.
        benchmark::DoNotOptimize(json.data());
    }
    state.counters["allocs_per_build"] =
        static_cast<double>(allocations) / static_cast<double>(state.iterations());
    state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_Status(benchmark::State &state)
{
    const TStatusSnapshot &s = Fixture(static_cast<int>(state.range(0))).Snapshot;
    // Returned by value, because the temporary that BuildStatus returns is gone once the
    // expression ends. Getting the string out of it counts as part of our build.
    Measure(state, [&s] { return *TApiHandler::BuildStatus(s, {}); });
}
void BM_StatusQt(benchmark::State &state)
{
    const TFixture &f = Fixture(static_cast<int>(state.range(0)));
    Measure(state, [&f] { return peer::BuildStatus(f.Snapshot, f.PeerMore); });
}
void BM_QueuePage(benchmark::State &state)
{
    const TStatusSnapshot &s = Fixture(static_cast<int>(state.range(0))).Snapshot;
    // The page starts at the current item, the middle of the playlist: from item 50,000 on, with
    // at most 50,000 titles left to write.
    Measure(state, [&s] { return QueuePage(s, s.Current, TApiHandler::MaxQueuePage); });
}
void BM_QueuePageQt(benchmark::State &state)
{
    const TStatusSnapshot &s = Fixture(static_cast<int>(state.range(0))).Snapshot;
    Measure(state, [&s] { return peer::QueuePage(s, s.Current, TApiHandler::MaxQueuePage); });
}
// Each Arg arrives as state.range(0) and becomes part of the name, as in "BM_Status/3". main looks
// the results up by these names, so a change here has to be made there too.
BENCHMARK(BM_Status)
    ->Arg(3)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", Min);
BENCHMARK(BM_StatusQt)
    ->Arg(3)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", Min);
BENCHMARK(BM_QueuePage)->Arg(100000)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", Min);
BENCHMARK(BM_QueuePageQt)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", Min);

/// Prints as usual and keeps each benchmark's least time per iteration and its allocations.
class TRatioReporter : public benchmark::ConsoleReporter
{
public:
    // The allocations are those of the run with the least time, not a minimum of their own.
    struct TLeast {
        double Time = 0;
        double Allocations = 0;
    };
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            // Skips the aggregates, such as the mean or "min" over the repetitions, and runs
            // without a single iteration, which would divide by zero.
            if (run.run_type != Run::RT_Iteration || run.iterations == 0)
                continue;
            // The accumulated time covers all iterations of a run: 0.5 s over 1,000 of them is
            // 0.0005 s each.
            const double perIteration =
                run.real_accumulated_time / static_cast<double>(run.iterations);
            const auto allocs = run.counters.find("allocs_per_build");
            const TLeast least{perIteration,
                               allocs == run.counters.end() ? 0.0 : allocs->second.value};
            // emplace leaves an existing entry alone, so from the second repetition on the entry
            // changes only for a lower time: 5, 4 and 6 leave 4.
            auto [at, added] = Least.emplace(run.benchmark_name(), least);
            if (!added && perIteration < at->second.Time)
                at->second = least;
        }
    }
    std::map<std::string, TLeast> Least;
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the library's own flags from argv by now, so whatever is left is an
    // unknown argument.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const auto &[ours, qt] :
         {std::pair<std::string, std::string>{"BM_Status/3", "BM_StatusQt/3"},
          {"BM_Status/100000", "BM_StatusQt/100000"},
          {"BM_QueuePage/100000", "BM_QueuePageQt/100000"}}) {
        const auto a = reporter.Least.find(ours);
        const auto b = reporter.Least.find(qt);
        // A pair is passed over when a filter on the command line left out one of its sides, and a
        // time of zero cannot be divided by.
        if (a == reporter.Least.end() || b == reporter.Least.end() || a->second.Time <= 0)
            continue;
        // Above 1 means ours is faster: 20 against 5 prints 4.00. The allocations come ours first,
        // then Qt's.
        std::printf("%s: Qt / ours (least times) %.2f; allocations per build %.0f against %.0f\n",
                    ours.c_str(), b->second.Time / a->second.Time, a->second.Allocations,
                    b->second.Allocations);
    }
    benchmark::Shutdown();
    return 0;
}
