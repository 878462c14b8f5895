// The listing of one directory below a served directory: its sub-directories, its video files
// with size texts, and its readme text. Built anew for every directory page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

class TSettings;

/// One listed sub-directory or video file. Its texts lie in the list that made it: they stay valid
/// as long as that list does (a move of the list keeps them), and no longer.
struct TFileEntry {
    bool IsDir = false;
    std::string_view Ext;      ///< extension as the video-file test cuts it; empty for a directory
    std::string_view SizeText; ///< FormatSize of the file's size; empty for a directory
    int64_t Size = 0;          ///< the file's size in bytes; 0 for a directory
    int64_t MTimeNs = 0; ///< the file's modification time in ns since the epoch; 0 for a directory
    std::string_view Title;   ///< directory name, or file name without its extension and its "."
    std::string_view RelDir;  ///< the list's RelPath
    std::string_view RelPath; ///< the list's RelPath followed by the entry's name (no final "/")
    int32_t DirIndex = 0;

    /// The entry's name in its directory: RelPath after RelDir.
    [[nodiscard]] std::string_view Name() const { return RelPath.substr(RelDir.size()); }
};

/// Thrown by a scan whose stop was requested: nothing of a stopped scan is ever a listing.
class TListingStopped : public std::runtime_error
{
public:
    explicit TListingStopped(uint64_t visited)
        : std::runtime_error("The listing was stopped"), Visited(visited)
    {
    }
    /// Directory entries read before the scan gave up.
    uint64_t Visited;
};

class TFileEntryList
{
public:
    /// Lists served directory `dirIndex` of `settings` at `relPath` (empty, or ending in "/").
    /// The scan runs at once. At most `readmeLimit` bytes of the readme are read (by default all
    /// of it). Throws std::out_of_range for an index outside the served directories, and
    /// std::runtime_error when a readme exists but cannot be read. `stop` is looked at every
    /// StopCheckEvery entries read and by every comparison of the sort: once it is requested,
    /// the scan ends with TListingStopped. `opened` is called with the folder's descriptor once it
    /// is open and before its first entry is read (not at all when it cannot be opened): what
    /// watches the folder from then on sees every change that the scan may have missed.
    TFileEntryList(int32_t dirIndex, std::string relPath, const TSettings &settings,
                   std::size_t readmeLimit = std::string::npos, std::stop_token stop = {},
                   std::function<void(int dirFd)> opened = {});
    /// A copy's entries would name the texts of the list copied: lists are moved, never copied.
    TFileEntryList(const TFileEntryList &) = delete;
    TFileEntryList &operator=(const TFileEntryList &) = delete;
    TFileEntryList(TFileEntryList &&) = default;
    static constexpr uint64_t StopCheckEvery = 256;
    /// Directory entries that the last scan read (hidden ones and other files included).
    [[nodiscard]] uint64_t Visited() const { return FVisited; }
    /// True when every change to what the list shows is a change in the folder itself, which a
    /// watch on it reports: the folder was opened, and no entry and no readme was reached
    /// through a symbolic link (or was of a type readdir did not tell), and no listed file has
    /// another hard link, through which it could grow unseen.
    [[nodiscard]] bool ChangesShowInFolder() const { return FChangesShowInFolder; }
    /// What users of the finished listing derive from it (another order, folded names), made by
    /// `make` at the first call for the type T, under the list's own lock, and kept with the list:
    /// every user of a shared listing gets the same, and it goes when the listing goes.
    template <class T, class Make> [[nodiscard]] std::shared_ptr<const T> Derived(Make make) const
    {
        const std::lock_guard lock(FDerived->Lock);
        std::shared_ptr<const void> &slot = FDerived->Made[std::type_index(typeid(T))];
        if (!slot)
            slot = std::shared_ptr<const T>(make());
        return std::static_pointer_cast<const T>(slot);
    }

    /// The listed folder's device and inode; both 0 when it could not be opened.
    [[nodiscard]] uint64_t FolderDevice() const { return FFolderDevice; }
    [[nodiscard]] uint64_t FolderInode() const { return FFolderInode; }

    [[nodiscard]] int FileCount() const { return static_cast<int>(FFiles.size()); }
    [[nodiscard]] int SubDirCount() const { return static_cast<int>(FSubDirs.size()); }
    [[nodiscard]] const TFileEntry &Files(int index) const { return FFiles.at(index); }
    [[nodiscard]] const TFileEntry &SubDirs(int index) const { return FSubDirs.at(index); }
    /// The folder's subtitle files (IsSubtitleFile), apart from its videos: a video type wins.
    [[nodiscard]] int SubtitleCount() const { return static_cast<int>(FSubtitles.size()); }
    [[nodiscard]] const TFileEntry &Subtitles(int index) const { return FSubtitles.at(index); }

    /// Whether a file's name ends in a subtitle type the player loads: .srt, .ass, .vtt or .sub,
    /// in any letter case.
    [[nodiscard]] static bool IsSubtitleFile(std::string_view fileName);

    /// Empties the lists and scans the directory again; each list in NaturalLess order of the
    /// entries' names (each name's NaturalKey computed once).
    /// A RelPath with a ".." segment (or a NUL byte) lists nothing and touches no file.
    void Refresh();
    void Clear();

    /// Size text: bytes below 1024 as a plain number, else Kb, Mb or Gb (powers of 1024) with
    /// two decimals, halves rounded away from zero, and the user's decimal separator.
    [[nodiscard]] static std::string FormatSize(int64_t size);
    [[nodiscard]] static std::string FormatSize(int64_t size, std::string_view decimalSeparator);
    /// The decimal separator of the user's numeric locale (LC_ALL, LC_NUMERIC, LANG), read once;
    /// "." when that locale is C or not installed.
    [[nodiscard]] static const std::string &DecimalSeparator();

    /// The bytes of "lb_readme.txt" in directory `path`, unchanged and whole; empty when there is
    /// no such regular file. Throws std::runtime_error when it exists but cannot be opened or read.
    [[nodiscard]] static std::string LoadReadme(const std::string &path);

    /// True when `relPath` has a segment ".." (with "/" or "\" as separators) or a NUL byte:
    /// such a path could leave the served directory.
    [[nodiscard]] static bool IsUnsafeRelPath(std::string_view relPath);

    /// The absolute path of the regular file `relPath` (no leading "/") in served directory
    /// `dirIndex`; empty when the index names no served directory, the path could leave it, or
    /// no regular file is there.
    [[nodiscard]] static std::string ServedFile(const TSettings &settings, int32_t dirIndex,
                                                std::string_view relPath);
    /// The served directory that holds `path` (absolute, "/" separators) and the path relative
    /// to it (empty for the directory itself); false when it lies inside none, or has a ".."
    /// segment. The first served directory that matches wins.
    [[nodiscard]] static bool FindServedPath(const TSettings &settings, const std::string &path,
                                             int32_t &dirIndex, std::string &relPath);

    std::string BasePath; ///< the served directory's Dir with a trailing "/"
    std::string RelPath;
    int32_t DirIndex;
    /// The readme's bytes, unchanged. A readme longer than the listing's limit is cut at the
    /// last line end within the limit (at the limit when there is none), so no line shows half.
    std::string ReadmeText;
    /// The readme file's whole size; more than ReadmeText's when the rest was left out.
    int64_t ReadmeSize = 0;

private:
    const TSettings &FSettings;
    std::size_t FReadmeLimit;
    std::stop_token FStop;
    std::function<void(int)> FOpened;
    uint64_t FVisited = 0;
    bool FChangesShowInFolder = false;
    uint64_t FFolderDevice = 0;
    uint64_t FFolderInode = 0;
    std::vector<TFileEntry> FFiles;
    std::vector<TFileEntry> FSubDirs;
    std::vector<TFileEntry> FSubtitles;
    /// The texts of all entries side by side: one block for the whole listing instead of a few
    /// small ones per entry.
    std::vector<char> FText;
    /// What users derive from the finished list (Derived); behind a pointer, so that the list
    /// still moves.
    struct TDerivedSlot {
        std::mutex Lock;
        std::map<std::type_index, std::shared_ptr<const void>> Made;
    };
    std::unique_ptr<TDerivedSlot> FDerived = std::make_unique<TDerivedSlot>();
};
