// The directory listing. The scan works on the directory's descriptor (readdir's d_type, fstatat)
// so that only video files and entries of unknown type cost a stat call.
#include "library/u_FileListClasses.h"

#include "base/u_Text.h"
#include "config/const_General.h"
#include "config/u_Settings.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <dirent.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace
{

class TFd
{
public:
    explicit TFd(int fd) : FFd(fd) {}
    ~TFd()
    {
        if (FFd >= 0)
            ::close(FFd);
    }
    TFd(const TFd &) = delete;
    TFd &operator=(const TFd &) = delete;
    [[nodiscard]] int Get() const { return FFd; }

private:
    int FFd;
};

struct TDirCloser {
    void operator()(DIR *dir) const { ::closedir(dir); }
};

std::string ErrorText(int err)
{
    return std::system_category().message(err);
}

/// Reads the readme `name` relative to `dirFd`, at most `limit` bytes of it; `shownName` is the
/// path that errors report. `size` gets the file's whole size.
std::string ReadReadmeAt(int dirFd, const char *name, const std::string &shownName,
                         std::size_t limit, int64_t &size)
{
    size = 0;
    // Whether the file exists is decided first, as a directory search would: a name that cannot
    // even be looked at (no such file, no search permission on the directory) means no readme.
    struct stat st {
    };
    if (::fstatat(dirFd, name, &st, 0) != 0 || !S_ISREG(st.st_mode))
        return {};

    // O_NONBLOCK: should the name turn into a FIFO after the check, open must not hang.
    TFd fd(::openat(dirFd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.Get() < 0) {
        const int err = errno;
        // Deleted since the check: as if it had not been there.
        if (err == ENOENT)
            return {};
        throw std::runtime_error("Cannot open file \"" + shownName + "\". " + ErrorText(err));
    }
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};

    size = st.st_size;
    std::string text;
    text.reserve(std::min(static_cast<std::size_t>(st.st_size), limit));
    char buffer[65536];
    while (text.size() < limit) {
        const ssize_t n = ::read(fd.Get(), buffer, std::min(sizeof buffer, limit - text.size()));
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            const int err = errno;
            throw std::runtime_error("Cannot read file \"" + shownName + "\". " + ErrorText(err));
        }
    }
    return text;
}

std::string ReadSeparatorOfUserLocale()
{
    // The process's own LC_NUMERIC is no guide: the player library needs it set to "C". The
    // user's choice is what the environment names, read once into a locale object of its own.
    locale_t loc = ::newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr));
    if (loc == static_cast<locale_t>(nullptr))
        return ".";
    const char *radix = ::nl_langinfo_l(RADIXCHAR, loc);
    std::string separator = (radix != nullptr && *radix != '\0') ? radix : ".";
    ::freelocale(loc);
    return separator;
}

void AppendFixed2(std::string &text, uint64_t hundredths, std::string_view separator)
{
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, hundredths / 100).ptr;
    text.append(digits, end);
    text += separator;
    const auto frac = static_cast<unsigned>(hundredths % 100);
    text += static_cast<char>('0' + frac / 10);
    text += static_cast<char>('0' + frac % 10);
}

/// A listed entry with its name's NaturalKey.
struct TKeyed {
    std::string Key;
    std::unique_ptr<TFileEntry> Entry;

    [[nodiscard]] std::string_view Name() const
    {
        return std::string_view(Entry->RelPath).substr(Entry->RelDir.size());
    }
};

/// `keyed` in NaturalLess order of the names (equal keys: by the names' bytes), moved to `out`.
/// Each comparison looks at `stopped`: a plain load, which costs the sort of 100,000 names no
/// measurable time (bench_listing_stop), where a count of comparisons cost it a tenth and more.
void SortInto(std::vector<TKeyed> &keyed, std::vector<std::unique_ptr<TFileEntry>> &out,
              const std::atomic<bool> &stopped, uint64_t visited)
{
    // An exception out of the comparison leaves `keyed` in some order with every element whole
    // or moved from; the caller drops it.
    std::sort(keyed.begin(), keyed.end(), [&stopped, visited](const TKeyed &a, const TKeyed &b) {
        if (stopped.load(std::memory_order_relaxed))
            throw TListingStopped(visited);
        if (const int c = a.Key.compare(b.Key); c != 0)
            return c < 0;
        return a.Name() < b.Name();
    });
    out.reserve(keyed.size());
    for (TKeyed &k : keyed)
        out.push_back(std::move(k.Entry));
}

} // namespace

TFileEntryList::TFileEntryList(int32_t dirIndex, std::string relPath, const TSettings &settings,
                               std::size_t readmeLimit, std::stop_token stop,
                               std::function<void(int)> opened)
    : RelPath(std::move(relPath)), DirIndex(dirIndex), FSettings(settings),
      FReadmeLimit(readmeLimit), FStop(std::move(stop)), FOpened(std::move(opened))
{
    BasePath = WithTrailingSlash(FSettings.Dirs(DirIndex).Dir);
    Refresh();
}

void TFileEntryList::Clear()
{
    FFiles.clear();
    FSubDirs.clear();
    FSubtitles.clear();
}

bool TFileEntryList::IsSubtitleFile(std::string_view fileName)
{
    const std::string_view ext = TSettings::ExtensionOf(fileName);
    return SameText(ext, "srt") || SameText(ext, "ass") || SameText(ext, "vtt") ||
           SameText(ext, "sub");
}

bool TFileEntryList::IsUnsafeRelPath(std::string_view relPath)
{
    if (relPath.find('\0') != std::string_view::npos)
        return true;
    std::size_t start = 0;
    while (start <= relPath.size()) {
        std::size_t end = relPath.find_first_of("/\\", start);
        if (end == std::string_view::npos)
            end = relPath.size();
        if (relPath.substr(start, end - start) == "..")
            return true;
        start = end + 1;
    }
    return false;
}

void TFileEntryList::Refresh()
{
    Clear();
    ReadmeText.clear();
    ReadmeSize = 0;
    FVisited = 0;
    FChangesShowInFolder = false;
    FFolderDevice = FFolderInode = 0;
    // An empty Dir would make BasePath the root of the file system: it lists nothing.
    if (BasePath.empty() || IsUnsafeRelPath(RelPath))
        return;

    const std::string dirPath = BasePath + RelPath;
    TFd dirFd(::open(dirPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.Get() < 0)
        return; // no such directory, or one that cannot be read: an empty listing
    if (struct stat folder{}; ::fstat(dirFd.Get(), &folder) == 0) {
        FFolderDevice = static_cast<uint64_t>(folder.st_dev);
        FFolderInode = static_cast<uint64_t>(folder.st_ino);
        FChangesShowInFolder = true;
    }
    if (FOpened)
        FOpened(dirFd.Get());
    // A readme that is a link may change where the folder's watch does not look.
    if (struct stat readme{};
        ::fstatat(dirFd.Get(), const_General::ReadmeFileName, &readme, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(readme.st_mode))
        FChangesShowInFolder = false;

    ReadmeText = ReadReadmeAt(dirFd.Get(), const_General::ReadmeFileName,
                              dirPath + const_General::ReadmeFileName, FReadmeLimit, ReadmeSize);
    if (ReadmeText.size() == FReadmeLimit && ReadmeSize > static_cast<int64_t>(FReadmeLimit)) {
        if (const std::size_t eol = ReadmeText.rfind('\n'); eol != std::string::npos)
            ReadmeText.resize(eol + 1);
    } else {
        ReadmeSize = static_cast<int64_t>(ReadmeText.size()); // a file that changed while read
    }

    // fdopendir takes over a descriptor of its own, so the scan cannot close dirFd twice.
    const int scanFd = ::dup(dirFd.Get());
    if (scanFd < 0)
        return;
    std::unique_ptr<DIR, TDirCloser> dir(::fdopendir(scanFd));
    if (!dir) {
        ::close(scanFd);
        return;
    }

    const bool descend = FSettings.Dirs(DirIndex).Descend;
    // Each entry with its sort key, computed once: the sort then compares bytes only.
    std::vector<TKeyed> dirs, files, subtitles;
    while (const dirent *de = ::readdir(dir.get())) {
        if (++FVisited % StopCheckEvery == 0 && FStop.stop_requested())
            throw TListingStopped(FVisited);
        const std::string_view name = de->d_name;
        if (name.empty() || name.front() == '.')
            continue;

        const bool isVideo = FSettings.IsVideoFile(name);
        const bool isSubtitle = !isVideo && IsSubtitleFile(name);
        bool isDir = de->d_type == DT_DIR;
        bool isFile = de->d_type == DT_REG;
        if (!isDir && !isFile && de->d_type != DT_LNK && de->d_type != DT_UNKNOWN)
            continue; // sockets, pipes, devices
        if (isDir && !descend)
            continue;
        if (isFile && !isVideo && !isSubtitle)
            continue;

        struct stat st {
        };
        if (!isDir) {
            // Links and unknown types are followed to what they name; an unlisted file type or
            // a broken link is skipped without more ado.
            if (!isVideo && !isSubtitle && !descend)
                continue;
            // An entry of a type readdir did not tell is looked at itself first: only a link
            // costs a second stat.
            // What a link names may change, or come to be, where no watch on this folder looks.
            const bool unknown = de->d_type == DT_UNKNOWN;
            if (de->d_type == DT_LNK)
                FChangesShowInFolder = false;
            if (::fstatat(dirFd.Get(), de->d_name, &st, unknown ? AT_SYMLINK_NOFOLLOW : 0) != 0)
                continue;
            if (unknown && S_ISLNK(st.st_mode)) {
                FChangesShowInFolder = false;
                if (::fstatat(dirFd.Get(), de->d_name, &st, 0) != 0)
                    continue;
            }
            isDir = S_ISDIR(st.st_mode);
            isFile = S_ISREG(st.st_mode);
            if (isFile && st.st_nlink > 1)
                FChangesShowInFolder = false;
        }

        if (isDir) {
            if (!descend)
                continue;
            auto e = std::make_unique<TFileEntry>();
            e->IsDir = true;
            e->Title = name;
            e->RelDir = RelPath;
            e->RelPath = RelPath;
            e->RelPath += name;
            e->DirIndex = DirIndex;
            dirs.push_back({NaturalKey(name), std::move(e)});
        } else if (isFile && isVideo) {
            const std::string_view ext = TSettings::ExtensionOf(name);
            auto e = std::make_unique<TFileEntry>();
            e->IsDir = false;
            e->Ext = ext;
            e->Size = static_cast<int64_t>(st.st_size);
            e->MTimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
            e->SizeText = FormatSize(e->Size);
            e->Title = name.find('.') != std::string_view::npos
                           ? name.substr(0, name.size() - ext.size() - 1)
                           : name;
            e->RelDir = RelPath;
            e->RelPath = RelPath;
            e->RelPath += name;
            e->DirIndex = DirIndex;
            files.push_back({NaturalKey(name), std::move(e)});
        } else if (isFile && isSubtitle) {
            auto e = std::make_unique<TFileEntry>();
            e->IsDir = false;
            e->Ext = TSettings::ExtensionOf(name);
            e->Title = name;
            e->RelDir = RelPath;
            e->RelPath = RelPath;
            e->RelPath += name;
            e->DirIndex = DirIndex;
            subtitles.push_back({NaturalKey(name), std::move(e)});
        }
    }

    // The file system's own order is a hash on most Linux file systems: list by name instead.
    std::atomic<bool> stopped{false};
    const std::stop_callback onStop(FStop, [&stopped] { stopped = true; });
    SortInto(dirs, FSubDirs, stopped, FVisited);
    SortInto(files, FFiles, stopped, FVisited);
    SortInto(subtitles, FSubtitles, stopped, FVisited);
}

std::string TFileEntryList::ServedFile(const TSettings &settings, int32_t dirIndex,
                                       std::string_view relPath)
{
    if (dirIndex < 0 || dirIndex >= settings.DirCount() || relPath.empty() ||
        IsUnsafeRelPath(relPath))
        return {};
    std::string path = WithTrailingSlash(settings.Dirs(dirIndex).Dir);
    // An empty Dir would read as the root of the file system.
    if (path.empty())
        return {};
    path += relPath;
    struct stat st {
    };
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    return path;
}

bool TFileEntryList::FindServedPath(const TSettings &settings, const std::string &path,
                                    int32_t &dirIndex, std::string &relPath)
{
    const std::string t = path + "/";
    if (IsUnsafeRelPath(t))
        return false;
    for (int i = 0; i < settings.DirCount(); ++i) {
        const std::string dir = WithTrailingSlash(settings.Dirs(i).Dir);
        // An empty Dir would read as "/" and let every path through.
        if (dir.empty())
            continue;
        if (t.compare(0, dir.size(), dir) == 0) {
            dirIndex = i;
            relPath = path.size() > dir.size() ? path.substr(dir.size()) : std::string();
            return true;
        }
    }
    return false;
}

const std::string &TFileEntryList::DecimalSeparator()
{
    static const std::string separator = ReadSeparatorOfUserLocale();
    return separator;
}

std::string TFileEntryList::FormatSize(int64_t size)
{
    return FormatSize(size, DecimalSeparator());
}

std::string TFileEntryList::FormatSize(int64_t size, std::string_view decimalSeparator)
{
    // Exact integer arithmetic: size / 1024^k rounded to hundredths, halves away from zero. A
    // double would give the same digits below 2^53 bytes, but printf rounds exact halves (such
    // as 1.125) to even.
    const bool negative = size < 0;
    const uint64_t magnitude =
        negative ? static_cast<uint64_t>(-(size + 1)) + 1 : static_cast<uint64_t>(size);
    uint64_t unit = 1;
    const char *suffix = nullptr;
    static constexpr const char *Suffixes[] = {"Kb", "Mb", "Gb"};
    for (const char *s : Suffixes) {
        if (magnitude / unit < 1024)
            break;
        unit *= 1024;
        suffix = s;
    }
    if (suffix == nullptr)
        return std::to_string(size);

    // Hundredths of size / unit, halves rounded up; 128 bits because size * 100 can overflow.
    const auto hundredths =
        static_cast<uint64_t>((static_cast<unsigned __int128>(magnitude) * 100 + unit / 2) / unit);
    std::string text = negative ? "-" : "";
    AppendFixed2(text, hundredths, decimalSeparator);
    text += suffix;
    return text;
}

std::string TFileEntryList::LoadReadme(const std::string &path)
{
    if (path.find('\0') != std::string::npos)
        return {};
    // An empty path names the root.
    std::string name = path.empty() ? std::string("/") : WithTrailingSlash(path);
    name += const_General::ReadmeFileName;
    int64_t size = 0;
    return ReadReadmeAt(AT_FDCWD, name.c_str(), name, std::string::npos, size);
}
