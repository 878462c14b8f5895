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

/// A name the scan found, kept until the sort is done: where its texts lie in the scan's
/// buffers, and what its entry needs besides. The parts of the name are measured while it is at
/// hand, so that making the entries reads no text.
struct TFound {
    std::size_t Text = 0; ///< in the listing's text block: RelPath, then the size text
    std::size_t Key = 0;  ///< in the keys: the name's NaturalKey
    uint32_t NameSize = 0;
    uint32_t KeySize = 0;
    uint32_t ExtStart = 0; ///< in the name
    uint32_t ExtSize = 0;
    uint32_t TitleSize = 0; ///< the title is the start of the name
    uint32_t SizeTextSize = 0;
    int64_t Size = 0;
    int64_t MTimeNs = 0;
};

/// What the sort moves: the found name's place and the first bytes of its key past the prefix
/// that all keys share, most significant first, which settle most comparisons by themselves.
struct TSortItem {
    uint64_t Head;
    uint32_t Found;
};

/// Key bytes key[from, from + 8) as a number that orders as the bytes do; missing bytes are 0.
uint64_t HeadOf(std::string_view key, std::size_t from)
{
    uint64_t head = 0;
    for (std::size_t i = 0; i < 8; ++i)
        head =
            (head << 8) | (from + i < key.size() ? static_cast<unsigned char>(key[from + i]) : 0);
    return head;
}

/// The order of `found`: NaturalLess of the names, by their keys (equal keys: by the names'
/// bytes). Each comparison looks at `stopped`: a plain load, which costs the sort of 100,000
/// names no measurable time (bench_listing_stop), where a count of comparisons cost it a tenth
/// and more.
std::vector<uint32_t> SortedOrder(const std::vector<TFound> &found, std::string_view keys,
                                  std::string_view text, std::size_t relDirSize,
                                  const std::atomic<bool> &stopped, uint64_t visited)
{
    const auto keyOf = [keys, &found](uint32_t i) {
        return keys.substr(found[i].Key, found[i].KeySize);
    };
    // Names in one folder often share a long start (a series' name): it decides nothing.
    std::size_t shared = found.empty() ? 0 : found[0].KeySize;
    for (uint32_t i = 1; i < found.size() && shared > 0; ++i) {
        const std::string_view first = keyOf(0), key = keyOf(i);
        std::size_t n = 0;
        while (n < shared && n < key.size() && key[n] == first[n])
            ++n;
        shared = n;
    }
    std::vector<TSortItem> items(found.size());
    for (uint32_t i = 0; i < found.size(); ++i)
        items[i] = {HeadOf(keyOf(i), shared), i};

    const auto nameOf = [text, relDirSize, &found](uint32_t i) {
        return text.substr(found[i].Text + relDirSize, found[i].NameSize);
    };
    std::sort(items.begin(), items.end(), [&](const TSortItem &a, const TSortItem &b) {
        if (stopped.load(std::memory_order_relaxed))
            throw TListingStopped(visited);
        if (a.Head != b.Head)
            return a.Head < b.Head;
        if (const int c = keyOf(a.Found).substr(shared).compare(keyOf(b.Found).substr(shared));
            c != 0)
            return c < 0;
        return nameOf(a.Found) < nameOf(b.Found);
    });
    std::vector<uint32_t> order(items.size());
    for (std::size_t i = 0; i < items.size(); ++i)
        order[i] = items[i].Found;
    return order;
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
    FText.clear();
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
    // Each name with its sort key, computed once: the sort then compares bytes only. The texts
    // go into buffers that serve the whole folder; the entries are made once the sort is done.
    std::vector<TFound> dirs, files, subtitles;
    std::string keys;
    const auto found = [&](std::string_view name, std::string_view ext, std::size_t titleSize,
                           std::string_view sizeText, int64_t size, int64_t mtimeNs) {
        TFound f;
        f.ExtStart = ext.empty() ? 0 : static_cast<uint32_t>(ext.data() - name.data());
        f.ExtSize = static_cast<uint32_t>(ext.size());
        f.TitleSize = static_cast<uint32_t>(titleSize);
        f.Text = FText.size();
        FText.insert(FText.end(), RelPath.begin(), RelPath.end());
        FText.insert(FText.end(), name.begin(), name.end());
        FText.insert(FText.end(), sizeText.begin(), sizeText.end());
        f.Key = keys.size();
        AppendNaturalKey(keys, name);
        f.NameSize = static_cast<uint32_t>(name.size());
        f.KeySize = static_cast<uint32_t>(keys.size() - f.Key);
        f.SizeTextSize = static_cast<uint32_t>(sizeText.size());
        f.Size = size;
        f.MTimeNs = mtimeNs;
        return f;
    };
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
            // costs a second stat. What a link names may change, or come to be, where no watch
            // on this folder looks.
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
            dirs.push_back(found(name, {}, name.size(), {}, 0, 0));
        } else if (isFile && isVideo) {
            const std::string_view ext = TSettings::ExtensionOf(name);
            const std::size_t titleSize = name.find('.') != std::string_view::npos
                                              ? name.size() - ext.size() - 1
                                              : name.size();
            const auto size = static_cast<int64_t>(st.st_size);
            files.push_back(
                found(name, ext, titleSize, FormatSize(size), size,
                      static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec));
        } else if (isFile && isSubtitle) {
            subtitles.push_back(found(name, TSettings::ExtensionOf(name), name.size(), {}, 0, 0));
        }
    }

    // The file system's own order is a hash on most Linux file systems: list by name instead.
    std::atomic<bool> stopped{false};
    const std::stop_callback onStop(FStop, [&stopped] { stopped = true; });
    const std::string_view text(FText.data(), FText.size());
    const auto list = [&](const std::vector<TFound> &from, std::vector<TFileEntry> &to,
                          bool isDir) {
        const std::vector<uint32_t> order =
            SortedOrder(from, keys, text, RelPath.size(), stopped, FVisited);
        to.reserve(order.size());
        for (const uint32_t i : order) {
            const TFound &f = from[i];
            TFileEntry &e = to.emplace_back();
            e.IsDir = isDir;
            e.RelPath = text.substr(f.Text, RelPath.size() + f.NameSize);
            e.RelDir = e.RelPath.substr(0, RelPath.size());
            const std::string_view name = e.Name();
            e.Ext = name.substr(f.ExtStart, f.ExtSize);
            e.Title = name.substr(0, f.TitleSize);
            e.SizeText = text.substr(f.Text + e.RelPath.size(), f.SizeTextSize);
            e.Size = f.Size;
            e.MTimeNs = f.MTimeNs;
            e.DirIndex = DirIndex;
        }
    };
    list(dirs, FSubDirs, true);
    list(files, FFiles, false);
    list(subtitles, FSubtitles, false);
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
