// The search index: the indexer thread (walks, inotify, rescans) and the searches.
#include "search/u_LibraryIndex.h"

#include "base/u_FileSystem.h"
#include "base/u_Text.h"
#include "config/u_Settings.h"
#include "history/u_HistorySchema.h"
#include "history/u_Sqlite.h"
#include "library/u_FileListClasses.h"
#include "search/u_NameFold.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <poll.h>
#include <set>
#include <stop_token>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace
{

constexpr int IndexerNice = 10;

/// A folder whose own size tells of more entries than a moment's listing (ext4 and XFS give
/// about a 4 KiB block for every hundred names).
constexpr off_t BigFolderBytes = 64 * 1024;
/// How long the indexer keeps the write lock at most before a folder's listing.
constexpr auto LockHeldAtMost = std::chrono::milliseconds(250);

constexpr std::uint32_t WatchedEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                        IN_CLOSE_WRITE | IN_DELETE_SELF | IN_ONLYDIR |
                                        IN_EXCL_UNLINK;

std::int64_t NanosOf(const timespec &t)
{
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

/// `text` for a LIKE pattern with "\" as its escape.
std::string LikeEscaped(std::string_view text)
{
    std::string escaped;
    for (const char c : text) {
        if (c == '\\' || c == '%' || c == '_')
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

/// `text` with its length before it, so that no text can pass for two.
std::string Counted(std::string_view text)
{
    return std::to_string(text.size()) + ':' + std::string(text) + ' ';
}

/// The texts that Counted wrote one after the other; nothing when `text` is not such a run.
std::optional<std::vector<std::string>> Uncounted(std::string_view text)
{
    std::vector<std::string> texts;
    while (!text.empty()) {
        std::size_t length = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
        const auto colon = static_cast<std::size_t>(end - text.data());
        if (error != std::errc() || colon >= text.size() || text[colon] != ':' ||
            text.size() - colon - 1 <= length || text[colon + 1 + length] != ' ')
            return std::nullopt;
        texts.emplace_back(text.substr(colon + 1, length));
        text.remove_prefix(colon + 1 + length + 1);
    }
    return texts;
}

/// What an index was built for, in one text: each served directory (its path and Descend) in
/// order, and the file types (compared as the listing compares them, without regard to case or
/// order). Names that start with "." are never listed, so no setting of theirs goes in. Two
/// settings with the same fingerprint list the same names; the first word changes with the
/// listing's rules.
std::string ListingFingerprint(const TSettings &settings)
{
    std::string text = "listing-1 ";
    for (int i = 0; i < settings.DirCount(); ++i)
        text += "dir " + Counted(settings.Dirs(i).Dir) + (settings.Dirs(i).Descend ? "1 " : "0 ");
    std::set<std::string> types;
    for (const std::string &type : settings.FileTypes)
        types.insert(AsciiLowerCase(type));
    for (const std::string &type : types)
        text += "type " + Counted(type);
    return text;
}

/// A folder whose time is this close to now may still change within the same tick of the file
/// system's clock (or of a server's clock a little ahead): it is listed again by the next rescan.
constexpr std::int64_t UnsureNs = 2'000'000'000;

std::int64_t WallClockNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Thrown inside a walk that is to end: the destructor, or a Serve with other folders.
struct TWalkGivenUp {
};

// An entry's id is its name's length in characters above 32 bits of a sequence: the trigram
// table hands out its matches in id order, so the shortest names of a tier come first and a
// search reads only as many rows as it answers (and the rest of that length), however many match.
constexpr int LengthShift = 32;

// A tier's hits in id order; ?1 is the trigram query.
constexpr const char *TierSql =
    "SELECT e.id, e.dir, e.path, e.name, e.title, e.folder FROM search_names"
    " JOIN search_entries e ON e.id = search_names.rowid WHERE search_names MATCH ?1"
    " ORDER BY search_names.rowid";
// Too short for trigrams: names read in id order until enough are found (all of them for a
// query that few names hold).
constexpr const char *ScanSql = "SELECT e.id, e.dir, e.path, e.name, e.title, e.folder"
                                " FROM search_entries e WHERE e.folded LIKE ?1 ESCAPE '\\'"
                                " ORDER BY e.id";

struct TReader {
    explicit TReader(const std::string &fileName)
        : Db(fileName, TSqliteDb::EMode::ReadOnly), Tier(Db.Prepare(TierSql)),
          Scan(Db.Prepare(ScanSql))
    {
    }
    TSqliteDb Db;
    TSqliteStatement Tier;
    TSqliteStatement Scan;
};

/// `text` as one phrase of a trigram query, `column : "text"` (^ : at the column's start).
std::string Phrase(const char *column, std::string_view text, bool atStart)
{
    std::string phrase = std::string(column) + " : " + (atStart ? "^\"" : "\"");
    for (const char c : text)
        phrase += c == '"' ? std::string("\"\"") : std::string(1, c);
    return phrase + '"';
}

/// Takes the rows of `statement` (in id order) that are not in `taken` until `hits` holds `need`
/// and the next row's name is longer than the last one taken; this tier's rows in name order
/// within each length.
void TakeTier(TSqliteStatement &statement, std::size_t need, std::vector<TSearchHit> &hits,
              std::set<std::int64_t> &taken)
{
    std::vector<std::pair<std::int64_t, TSearchHit>> tier;
    std::int64_t lastLength = -1;
    while (statement.Step()) {
        const std::int64_t id = statement.Int(0);
        const std::int64_t length = id >> LengthShift;
        if (hits.size() + tier.size() >= need && length != lastLength)
            break;
        if (!taken.insert(id).second)
            continue;
        lastLength = length;
        TSearchHit hit;
        hit.Dir = static_cast<std::int32_t>(statement.Int(1));
        hit.Path = statement.Text(2);
        hit.Name = statement.Text(3);
        hit.Title = statement.Text(4);
        hit.Folder = statement.Int(5) != 0;
        tier.emplace_back(length, std::move(hit));
    }
    statement.Reset();
    std::stable_sort(tier.begin(), tier.end(), [](const auto &a, const auto &b) {
        return a.first != b.first ? a.first < b.first : a.second.Name < b.second.Name;
    });
    for (auto &[length, hit] : tier) {
        if (hits.size() >= need)
            break;
        hits.push_back(std::move(hit));
    }
}

} // namespace

struct TLibraryIndex::TImpl {
    explicit TImpl(TIndexOptions options) : Options(std::move(options)) {}

    enum class EState { Opening, Open, Unavailable };
    enum class EMode { Full, ByTime, Shallow };
    struct TRow {
        std::int64_t Id = 0;
        bool Folder = false;
        std::int64_t Size = 0;
        std::int64_t MTimeNs = 0;
    };
    struct TFolder {
        std::int64_t MTimeNs = -1;
        int Watch = -1;
        std::map<std::string, TRow> Entries;
    };
    /// A folder of the index: the served directory and the path in it ("" or ending in "/").
    using TKey = std::pair<std::int32_t, std::string>;
    using TVisited = std::set<std::pair<dev_t, ino_t>>;

    const TIndexOptions Options;

    // Shared with the callers, under Mutex.
    mutable std::mutex Mutex;
    mutable std::condition_variable Opened;
    EState State = EState::Opening;
    std::string ProblemText;
    TIndexProgress ProgressNow;
    std::unique_ptr<const TSettings> Pending;
    bool RescanWanted = false;
    bool ReindexWanted = false;
    bool Stop = false;
    std::vector<std::string> SharedRoots;
    mutable std::vector<std::unique_ptr<TReader>> Readers;
    /// Counts the openings of the database: a reader of an earlier one is not kept.
    std::uint64_t Opening = 0;
    /// Set by a Serve or the destructor: the walk in progress ends at its next folder, or
    /// within a folder's listing and its rows (GiveUpSource's stop, under Mutex, goes with it).
    std::atomic<bool> GiveUp{false};
    std::stop_source GiveUpSource;
    int WakeFd = -1;

    // The indexer thread's own.
    std::stop_token WalkStop;
    std::optional<TSqliteDb> Db;
    std::optional<TSqliteStatement> InsertEntry, InsertName, DeleteEntry, DeleteName, UpdateEntry,
        PutFolder, DeleteFolder;
    std::optional<TSqliteTransaction> Transaction;
    std::size_t RowsInTransaction = 0;
    std::chrono::steady_clock::time_point TransactionBegan;
    std::unique_ptr<const TSettings> Settings;
    /// The settings of the last Serve, kept for a Reindex whatever became of the walk.
    std::unique_ptr<const TSettings> Served;
    std::vector<std::string> Roots;
    std::vector<bool> Periodic;
    std::map<TKey, TFolder> Folders;
    std::unordered_map<int, TKey> Watches;
    int Inotify = -1;
    std::int64_t FileCount = 0;
    std::int64_t FoldersRead = 0;
    /// The next id's sequence for each name length; ids are never given twice while the index
    /// lives, which a rebuild begins afresh.
    std::map<std::int64_t, std::int64_t> NextOfLength;
    std::chrono::steady_clock::time_point NextRescan;

    std::thread Thread;

    void Run();
    bool Open();
    void Reopen();
    void Close();
    void Pass(std::unique_ptr<const TSettings> serve, bool anew, bool rescan, bool due,
              bool events);
    void Rebuild(std::unique_ptr<const TSettings> settings, bool anew);
    void SetRoots();
    bool ReadStored(const std::string &fingerprint);
    void DropUnreachable();
    void RescanAll(bool periodicOnly);
    void ScanFolder(std::int32_t dir, const std::string &rel, EMode mode, TVisited &visited);
    void DeleteRow(std::int64_t id);
    void RemoveEntry(std::int32_t dir, const std::string &path, const TRow &row);
    void DropFolders(std::int32_t dir, const std::string &prefix);
    void ReadEvents();
    void Forget();
    void Touch();
    void CommitBatch();
    void Publish(std::optional<bool> done);
    void Fail(const std::string &problem);
    void Wake() const;
};

TLibraryIndex::TLibraryIndex(TIndexOptions options)
    : FImpl(std::make_unique<TImpl>(std::move(options)))
{
    TImpl &impl = *FImpl;
    if (impl.Options.FileName.empty()) {
        impl.State = TImpl::EState::Unavailable;
        impl.ProblemText = "Search not available: no folder for the database";
        return;
    }
    impl.WakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    try {
        if (impl.WakeFd < 0)
            throw std::runtime_error("no event descriptor");
        impl.Thread = std::thread([&impl] { impl.Run(); });
    } catch (const std::exception &e) {
        impl.State = TImpl::EState::Unavailable;
        impl.ProblemText = std::string("Search not available: ") + e.what();
    }
}

TLibraryIndex::~TLibraryIndex()
{
    {
        std::lock_guard lock(FImpl->Mutex);
        FImpl->Stop = true;
        FImpl->GiveUp = true;
        FImpl->GiveUpSource.request_stop();
    }
    FImpl->Wake();
    if (FImpl->Thread.joinable())
        FImpl->Thread.join();
    if (FImpl->WakeFd >= 0)
        ::close(FImpl->WakeFd);
}

void TLibraryIndex::Serve(std::unique_ptr<const TSettings> settings)
{
    {
        std::lock_guard lock(FImpl->Mutex);
        FImpl->Pending = std::move(settings);
        // Under the lock: the thread clears it when it takes the settings, never after.
        FImpl->GiveUp = true;
        FImpl->GiveUpSource.request_stop();
        FImpl->ProgressNow.Done = false;
    }
    FImpl->Wake();
}

void TLibraryIndex::Reindex()
{
    {
        std::lock_guard lock(FImpl->Mutex);
        FImpl->ReindexWanted = true;
        FImpl->GiveUp = true;
        FImpl->GiveUpSource.request_stop();
        FImpl->ProgressNow.Done = false;
    }
    FImpl->Wake();
}

void TLibraryIndex::Rescan()
{
    {
        std::lock_guard lock(FImpl->Mutex);
        FImpl->RescanWanted = true;
    }
    FImpl->Wake();
}

TIndexProgress TLibraryIndex::Progress() const
{
    std::lock_guard lock(FImpl->Mutex);
    return FImpl->ProgressNow;
}

std::string TLibraryIndex::Problem() const
{
    std::lock_guard lock(FImpl->Mutex);
    return FImpl->ProblemText;
}

std::vector<TSearchHit> TLibraryIndex::Search(std::string_view query, int limit) const
{
    TImpl &impl = *FImpl;
    std::vector<std::string> roots;
    {
        std::unique_lock lock(impl.Mutex);
        impl.Opened.wait(lock, [&] { return impl.State != TImpl::EState::Opening; });
        if (impl.State != TImpl::EState::Open)
            throw TSearchUnavailable(impl.ProblemText);
        roots = impl.SharedRoots;
    }
    const std::string folded = FoldName(query);
    std::vector<TSearchHit> hits;
    if (folded.empty() || limit <= 0)
        return hits;
    try {
        std::unique_ptr<TReader> reader;
        std::uint64_t opening = 0;
        {
            std::lock_guard lock(impl.Mutex);
            opening = impl.Opening;
            if (!impl.Readers.empty()) {
                reader = std::move(impl.Readers.back());
                impl.Readers.pop_back();
            }
        }
        if (!reader)
            reader = std::make_unique<TReader>(impl.Options.FileName);
        const std::size_t need = static_cast<std::size_t>(limit);
        const bool trigrams = CharCount(folded) >= 3;
        const std::string words = WordsOf(folded);
        const bool hasWords = words.find_first_not_of(' ') != std::string::npos;
        std::set<std::int64_t> taken;
        const auto tier = [&](const std::string &match) {
            if (hits.size() >= need)
                return;
            reader->Tier.Bind(1, std::string_view(match));
            TakeTier(reader->Tier, need, hits, taken);
        };
        // The name starts with it, a word starts with it, the name holds it.
        if (trigrams)
            tier(Phrase("folded", folded, true));
        else if (hasWords)
            tier(Phrase("words", words, true));
        if (hasWords)
            tier(Phrase("words", words, false));
        if (trigrams) {
            tier(Phrase("folded", folded, false));
        } else if (hits.size() < need) {
            reader->Scan.Bind(1, std::string_view("%" + LikeEscaped(folded) + "%"));
            TakeTier(reader->Scan, need, hits, taken);
        }
        for (TSearchHit &hit : hits)
            if (hit.Dir >= 0 && hit.Dir < static_cast<std::int32_t>(roots.size()))
                hit.Root = roots[static_cast<std::size_t>(hit.Dir)];
        std::lock_guard lock(impl.Mutex);
        if (opening == impl.Opening)
            impl.Readers.push_back(std::move(reader));
    } catch (const TSqliteError &e) {
        throw TSearchUnavailable(std::string("Search cannot read: ") + e.what());
    }
    return hits;
}

void TLibraryIndex::TImpl::Wake() const
{
    if (WakeFd >= 0) {
        const std::uint64_t one = 1;
        (void)!::write(WakeFd, &one, sizeof one);
    }
}

void TLibraryIndex::TImpl::Run()
{
    // A thread's own nice value on Linux: below the interface's threads, above nothing.
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    errno = 0;
    if (const int nice = ::getpriority(PRIO_PROCESS, tid); errno == 0 && nice < IndexerNice)
        ::setpriority(PRIO_PROCESS, tid, IndexerNice);

    Reopen();

    for (;;) {
        int timeout = -1;
        if (std::find(Periodic.begin(), Periodic.end(), true) != Periodic.end()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                NextRescan - std::chrono::steady_clock::now());
            timeout = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60000));
        }
        pollfd fds[2] = {{WakeFd, POLLIN, 0}, {Inotify, POLLIN, 0}};
        // Without a database the watches are gone, but their last events would wake it for ever.
        const int ready = ::poll(fds, Inotify >= 0 && Db ? 2 : 1, timeout);
        if (ready < 0 && errno != EINTR)
            break;
        std::uint64_t count = 0;
        (void)!::read(WakeFd, &count, sizeof count);

        std::unique_ptr<const TSettings> serve;
        bool rescan = false;
        bool anew = false;
        {
            std::lock_guard lock(Mutex);
            if (Stop)
                break;
            serve = std::move(Pending);
            rescan = RescanWanted;
            anew = ReindexWanted;
            RescanWanted = false;
            ReindexWanted = false;
            GiveUp = false;
            GiveUpSource = std::stop_source();
            WalkStop = GiveUpSource.get_token();
        }
        const bool due = timeout >= 0 && std::chrono::steady_clock::now() >= NextRescan;
        const bool events = Inotify >= 0 && ready > 0 && (fds[1].revents & POLLIN) != 0;
        try {
            if (serve)
                Served = serve->ListingSnapshot();
            if (anew) {
                // The file may have been made anew (a broken one moved aside by the history).
                Reopen();
                if (!serve && Served)
                    serve = Served->ListingSnapshot();
            }
            if (!Db)
                continue; // no database: nothing to do but wait for a Reindex or the end
            Pass(std::move(serve), anew, rescan, due, events);
        } catch (const TWalkGivenUp &) {
            // Ending, or other folders to index: what the walk knew is no longer sure.
            Forget();
        } catch (const std::exception &e) {
            Forget();
            Fail(std::string("Search not available: ") + e.what());
        }
    }
    Close();
    if (Inotify >= 0)
        ::close(Inotify);
}

void TLibraryIndex::TImpl::Reopen()
{
    Close();
    const bool open = Open();
    {
        std::lock_guard lock(Mutex);
        State = open ? EState::Open : EState::Unavailable;
        if (open)
            ProblemText.clear();
        else
            ProgressNow = {};
    }
    Opened.notify_all();
    if (open && Options.UseInotify && Inotify < 0)
        Inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
}

void TLibraryIndex::TImpl::Close()
{
    Forget();
    InsertEntry.reset();
    InsertName.reset();
    DeleteEntry.reset();
    DeleteName.reset();
    UpdateEntry.reset();
    PutFolder.reset();
    DeleteFolder.reset();
    Db.reset();
    std::lock_guard lock(Mutex);
    Readers.clear();
    ++Opening;
}

bool TLibraryIndex::TImpl::Open()
{
    try {
        Db.emplace(Options.FileName, TSqliteDb::EMode::ReadWriteCreate);
        Db->Execute("PRAGMA journal_mode = WAL");
        MigrateToCurrent(*Db);
        InsertEntry.emplace(Db->Prepare(
            "INSERT INTO search_entries (id, dir, path, name, title, folded, words, folder, size,"
            " mtime_ns) VALUES (?10, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)"));
        InsertName.emplace(
            Db->Prepare("INSERT INTO search_names (rowid, folded, words) VALUES (?1, ?2, ?3)"));
        DeleteEntry.emplace(Db->Prepare("DELETE FROM search_entries WHERE id = ?1"));
        DeleteName.emplace(Db->Prepare("DELETE FROM search_names WHERE rowid = ?1"));
        UpdateEntry.emplace(
            Db->Prepare("UPDATE search_entries SET size = ?2, mtime_ns = ?3 WHERE id = ?1"));
        PutFolder.emplace(
            Db->Prepare("INSERT INTO search_folders (dir, path, mtime_ns) VALUES (?1, ?2, ?3)"
                        " ON CONFLICT (dir, path) DO UPDATE SET mtime_ns = excluded.mtime_ns"));
        DeleteFolder.emplace(
            Db->Prepare("DELETE FROM search_folders WHERE dir = ?1 AND path = ?2"));
        // The kept index answers before its folders are served again, under the roots it was
        // built for (an answer checks that they are still served).
        TSqliteStatement built = Db->Prepare("SELECT roots FROM search_built WHERE id = 1");
        if (built.Step())
            if (auto roots = Uncounted(built.Text(0))) {
                std::lock_guard lock(Mutex);
                SharedRoots = std::move(*roots);
            }
        return true;
    } catch (const std::exception &e) {
        Close();
        std::lock_guard lock(Mutex);
        ProblemText = "Search not available: " + Options.FileName + ": " + e.what();
        return false;
    }
}

void TLibraryIndex::TImpl::Pass(std::unique_ptr<const TSettings> serve, bool anew, bool rescan,
                                bool due, bool events)
{
    if (serve)
        Rebuild(std::move(serve), anew);
    else if (!Settings)
        return;
    else if (Db->QueryInt("SELECT count(*) FROM search_built") == 0)
        // Cleared by another copy of the program (the command line's clear of the history).
        Rebuild(Served->ListingSnapshot(), true);
    else if (rescan || due)
        RescanAll(!rescan);
    if (events)
        ReadEvents();
    CommitBatch();
}

void TLibraryIndex::TImpl::Rebuild(std::unique_ptr<const TSettings> settings, bool anew)
{
    const std::string fingerprint = ListingFingerprint(*settings);
    FoldersRead = 0;
    Publish(false);
    if (!anew && Settings && ListingFingerprint(*Settings) == fingerprint) {
        Settings = std::move(settings);
        RescanAll(false);
    } else {
        Forget();
        Settings = std::move(settings);
        SetRoots();
        if (!anew && ReadStored(fingerprint)) {
            // Searches answer from the kept index while the rescan brings it up to date.
            Publish(false);
            if (Options.StoredIndexRead)
                Options.StoredIndexRead();
            RescanAll(false);
        } else {
            Touch();
            ForgetLibraryIndex(*Db);
            std::string roots;
            for (const std::string &root : Roots)
                roots += Counted(root);
            TSqliteStatement built =
                Db->Prepare("INSERT INTO search_built (id, fingerprint, roots) VALUES (1, ?1, ?2)");
            built.Bind(1, std::string_view(fingerprint)).Bind(2, std::string_view(roots)).Run();
            Publish(false);
            for (std::int32_t i = 0; i < static_cast<std::int32_t>(Roots.size()); ++i) {
                TVisited visited;
                // An empty Dir would be the root of the file system: the listing shows nothing
                // there.
                if (Roots[static_cast<std::size_t>(i)] != "")
                    ScanFolder(i, "", EMode::Full, visited);
            }
        }
    }
    CommitBatch();
    NextRescan = std::chrono::steady_clock::now() + Options.RescanEvery;
    Publish(true);
    std::lock_guard lock(Mutex);
    State = EState::Open;
    ProblemText.clear();
}

void TLibraryIndex::TImpl::SetRoots()
{
    Roots.clear();
    Periodic.clear();
    for (int i = 0; i < Settings->DirCount(); ++i) {
        Roots.push_back(WithTrailingSlash(Settings->Dirs(i).Dir));
        Periodic.push_back(Inotify < 0 || IsNetworkFileSystem(Roots.back()));
    }
    std::lock_guard lock(Mutex);
    SharedRoots = Roots;
}

bool TLibraryIndex::TImpl::ReadStored(const std::string &fingerprint)
{
    try {
        if (Db->QueryText("SELECT fingerprint FROM search_built WHERE id = 1") != fingerprint)
            return false;
        TSqliteStatement folders = Db->Prepare("SELECT dir, path, mtime_ns FROM search_folders");
        while (folders.Step())
            Folders[{static_cast<std::int32_t>(folders.Int(0)), folders.Text(1)}].MTimeNs =
                folders.Int(2);
        TSqliteStatement entries =
            Db->Prepare("SELECT id, dir, path, name, folder, size, mtime_ns FROM search_entries");
        while (entries.Step()) {
            const std::int64_t id = entries.Int(0);
            const auto dir = static_cast<std::int32_t>(entries.Int(1));
            const std::string path = entries.Text(2);
            std::string name = entries.Text(3);
            if (dir < 0 || dir >= static_cast<std::int32_t>(Roots.size()) || name.empty() ||
                !path.ends_with(name) ||
                (path.size() > name.size() && path[path.size() - name.size() - 1] != '/'))
                throw TSqliteError(0, "a stored entry out of place: " + path);
            const TRow row{id, entries.Int(4) != 0, entries.Int(5), entries.Int(6)};
            Folders[{dir, path.substr(0, path.size() - name.size())}].Entries.emplace(
                std::move(name), row);
            if (!row.Folder)
                ++FileCount;
            std::int64_t &next = NextOfLength[id >> LengthShift];
            next = std::max(next, (id & ((std::int64_t{1} << LengthShift) - 1)) + 1);
        }
        DropUnreachable();
        return true;
    } catch (const TSqliteError &) {
        // A damaged index is made anew; one that cannot even be emptied ends in Fail.
        Transaction.reset();
        RowsInTransaction = 0;
        Folders.clear();
        FileCount = 0;
        NextOfLength.clear();
        return false;
    }
}

void TLibraryIndex::TImpl::DropUnreachable()
{
    // A run that ended between the batches of a folder's removal can leave folders below it.
    std::set<TKey> reached;
    std::vector<TKey> next;
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(Roots.size()); ++i)
        if (!Roots[static_cast<std::size_t>(i)].empty())
            next.push_back({i, ""});
    while (!next.empty()) {
        const TKey key = std::move(next.back());
        next.pop_back();
        const auto folder = Folders.find(key);
        if (!reached.insert(key).second || folder == Folders.end())
            continue;
        for (const auto &[name, row] : folder->second.Entries)
            if (row.Folder)
                next.push_back({key.first, key.second + name + "/"});
    }
    std::vector<TKey> lost;
    for (const auto &[key, folder] : Folders)
        if (!reached.contains(key))
            lost.push_back(key);
    for (const TKey &key : lost)
        if (Folders.contains(key))
            DropFolders(key.first, key.second);
}

void TLibraryIndex::TImpl::RescanAll(bool periodicOnly)
{
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(Roots.size()); ++i) {
        if ((periodicOnly && !Periodic[static_cast<std::size_t>(i)]) ||
            Roots[static_cast<std::size_t>(i)].empty())
            continue;
        TVisited visited;
        ScanFolder(i, "", EMode::ByTime, visited);
    }
    NextRescan = std::chrono::steady_clock::now() + Options.RescanEvery;
}

void TLibraryIndex::TImpl::ScanFolder(std::int32_t dir, const std::string &rel, EMode mode,
                                      TVisited &visited)
{
    if (GiveUp)
        throw TWalkGivenUp{};
    const std::string path = Roots[static_cast<std::size_t>(dir)] + rel;
    struct stat st {
    };
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        DropFolders(dir, rel);
        return;
    }
    // A link back to a folder above would walk for ever.
    if (!visited.insert({st.st_dev, st.st_ino}).second)
        return;
    TFolder &folder = Folders[{dir, rel}];
    // Watched before it is listed: a change in between is seen twice rather than never.
    if (folder.Watch < 0 && Inotify >= 0 && !Periodic[static_cast<std::size_t>(dir)]) {
        folder.Watch = ::inotify_add_watch(Inotify, path.c_str(), WatchedEvents);
        if (folder.Watch >= 0)
            Watches[folder.Watch] = {dir, rel};
    }
    const std::int64_t mtime = NanosOf(st.st_mtim);
    std::vector<std::string> added, kept;
    if (mode != EMode::ByTime || folder.MTimeNs != mtime) {
        folder.MTimeNs = mtime >= WallClockNs() - UnsureNs ? -1 : mtime;
        FoldersRead++;
        // The database's one write lock is not held long: not while a big folder is listed
        // (100,000 files on a slow disk are seconds), nor for more than a moment of small ones,
        // so the play history writes meanwhile and searches find what was walked before. A
        // commit for every folder would double the time of a first index (FTS5 segments).
        if (Transaction && (st.st_size > BigFolderBytes ||
                            std::chrono::steady_clock::now() - TransactionBegan > LockHeldAtMost))
            CommitBatch();
        // The listing's own rules: Descend, hidden names, file types; no readme is read.
        const TFileEntryList list = [&] {
            try {
                return TFileEntryList(dir, rel, *Settings, 0, WalkStop);
            } catch (const TListingStopped &) {
                throw TWalkGivenUp{};
            }
        }();
        std::map<std::string, const TFileEntry *> now;
        for (int i = 0; i < list.SubDirCount(); ++i)
            now.emplace(list.SubDirs(i).Title, &list.SubDirs(i));
        for (int i = 0; i < list.FileCount(); ++i)
            now.emplace(list.Files(i).RelPath.substr(rel.size()), &list.Files(i));
        for (auto at = folder.Entries.begin(); at != folder.Entries.end();) {
            const auto seen = now.find(at->first);
            if (seen == now.end() || seen->second->IsDir != at->second.Folder) {
                RemoveEntry(dir, rel + at->first, at->second);
                at = folder.Entries.erase(at);
            } else {
                ++at;
            }
        }
        std::size_t done = 0;
        for (const auto &[name, entry] : now) {
            // A folder of 100,000 files is many seconds of rows: an end comes between them.
            if (++done % TFileEntryList::StopCheckEvery == 0) {
                if (Options.RowsWritten)
                    Options.RowsWritten();
                if (GiveUp)
                    throw TWalkGivenUp{};
            }
            const auto at = folder.Entries.find(name);
            if (at == folder.Entries.end()) {
                const std::string folded = FoldName(name);
                const std::string words = WordsOf(folded);
                const auto length = static_cast<std::int64_t>(CharCount(name));
                const std::int64_t id = (length << LengthShift) | NextOfLength[length]++;
                InsertEntry->Bind(10, id)
                    .Bind(1, static_cast<std::int64_t>(dir))
                    .Bind(2, std::string_view(entry->RelPath))
                    .Bind(3, std::string_view(name))
                    .Bind(4, std::string_view(entry->Title))
                    .Bind(5, std::string_view(folded))
                    .Bind(6, std::string_view(words))
                    .Bind(7, static_cast<std::int64_t>(entry->IsDir))
                    .Bind(8, entry->Size)
                    .Bind(9, entry->MTimeNs);
                InsertEntry->Run();
                InsertEntry->Reset();
                InsertName->Bind(1, id).Bind(2, std::string_view(folded)).Bind(3, words);
                InsertName->Run();
                InsertName->Reset();
                folder.Entries.emplace(name, TRow{id, entry->IsDir, entry->Size, entry->MTimeNs});
                if (entry->IsDir)
                    added.push_back(name);
                else
                    ++FileCount;
                Touch();
            } else if (entry->IsDir) {
                kept.push_back(name);
            } else if (at->second.Size != entry->Size || at->second.MTimeNs != entry->MTimeNs) {
                at->second.Size = entry->Size;
                at->second.MTimeNs = entry->MTimeNs;
                UpdateEntry->Bind(1, at->second.Id).Bind(2, entry->Size).Bind(3, entry->MTimeNs);
                UpdateEntry->Run();
                UpdateEntry->Reset();
                Touch();
            }
        }
        // After its entries: a walk cut short before this row lists the folder again.
        PutFolder->Bind(1, static_cast<std::int64_t>(dir))
            .Bind(2, std::string_view(rel))
            .Bind(3, folder.MTimeNs);
        PutFolder->Run();
        PutFolder->Reset();
        Touch();
    } else {
        for (const auto &[name, row] : folder.Entries)
            if (row.Folder)
                kept.push_back(name);
    }
    for (const std::string &name : added)
        ScanFolder(dir, rel + name + "/", EMode::Full, visited);
    if (mode != EMode::Shallow)
        for (const std::string &name : kept)
            ScanFolder(dir, rel + name + "/", mode, visited);
}

void TLibraryIndex::TImpl::DeleteRow(std::int64_t id)
{
    // An entry's row and its name's row in the trigram table go together.
    DeleteEntry->Bind(1, id);
    DeleteEntry->Run();
    DeleteEntry->Reset();
    DeleteName->Bind(1, id);
    DeleteName->Run();
    DeleteName->Reset();
}

void TLibraryIndex::TImpl::RemoveEntry(std::int32_t dir, const std::string &path, const TRow &row)
{
    DeleteRow(row.Id);
    Touch();
    if (row.Folder)
        DropFolders(dir, path + "/");
    else
        --FileCount;
}

void TLibraryIndex::TImpl::DropFolders(std::int32_t dir, const std::string &prefix)
{
    // The folder and every folder below it, with the rows of what they hold.
    for (auto at = Folders.lower_bound({dir, prefix});
         at != Folders.end() && at->first.first == dir && at->first.second.starts_with(prefix);) {
        for (const auto &[name, row] : at->second.Entries) {
            DeleteRow(row.Id);
            if (!row.Folder)
                --FileCount;
            Touch();
        }
        DeleteFolder->Bind(1, static_cast<std::int64_t>(dir))
            .Bind(2, std::string_view(at->first.second));
        DeleteFolder->Run();
        DeleteFolder->Reset();
        Touch();
        if (at->second.Watch >= 0) {
            ::inotify_rm_watch(Inotify, at->second.Watch);
            Watches.erase(at->second.Watch);
        }
        at = Folders.erase(at);
    }
}

void TLibraryIndex::TImpl::ReadEvents()
{
    std::set<TKey> changed;
    bool overflow = false;
    alignas(inotify_event) char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(Inotify, buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                overflow = true;
                continue;
            }
            const auto watch = Watches.find(event->wd);
            if (watch == Watches.end())
                continue;
            if (event->mask & IN_IGNORED) {
                if (const auto folder = Folders.find(watch->second);
                    folder != Folders.end() && folder->second.Watch == event->wd)
                    folder->second.Watch = -1;
                Watches.erase(watch);
                continue;
            }
            // The folder itself gone: its parent's own event removes it from the index.
            if (event->mask & IN_DELETE_SELF)
                continue;
            changed.insert(watch->second);
        }
    }
    if (overflow) {
        // Events were lost: every watched folder is looked at again.
        for (auto &[key, folder] : Folders)
            folder.MTimeNs = -1;
        RescanAll(false);
        return;
    }
    for (const TKey &key : changed) {
        if (!Folders.contains(key))
            continue; // removed with a folder above it
        TVisited visited;
        ScanFolder(key.first, key.second, EMode::Shallow, visited);
    }
}

void TLibraryIndex::TImpl::Forget()
{
    // The last batch is rolled back with the transaction: what is in memory no longer matches the
    // disk, so the next Serve reads back what was committed (or builds the index anew).
    Transaction.reset();
    RowsInTransaction = 0;
    for (const auto &[watch, key] : Watches)
        ::inotify_rm_watch(Inotify, watch);
    Watches.clear();
    Folders.clear();
    FileCount = 0;
    NextOfLength.clear();
    Settings.reset();
}

void TLibraryIndex::TImpl::Touch()
{
    if (!Transaction) {
        Transaction.emplace(*Db);
        TransactionBegan = std::chrono::steady_clock::now();
    }
    if (++RowsInTransaction >= Options.BatchRows) {
        CommitBatch();
        Transaction.emplace(*Db);
        TransactionBegan = std::chrono::steady_clock::now();
    }
}

void TLibraryIndex::TImpl::CommitBatch()
{
    if (Transaction) {
        Transaction->Commit();
        Transaction.reset();
    }
    RowsInTransaction = 0;
    Publish(std::nullopt);
}

void TLibraryIndex::TImpl::Publish(std::optional<bool> done)
{
    std::lock_guard lock(Mutex);
    ProgressNow.Files = FileCount;
    ProgressNow.FoldersRead = FoldersRead;
    if (done)
        ProgressNow.Done = *done;
}

void TLibraryIndex::TImpl::Fail(const std::string &problem)
{
    std::lock_guard lock(Mutex);
    State = EState::Unavailable;
    ProblemText = problem;
    ProgressNow = {};
}
