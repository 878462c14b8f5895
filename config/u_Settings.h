// The settings object: everything the owner configures, loaded from and saved to lumbrel.ini.
#pragma once

#include "playback/u_KeyCommands.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

/// One served directory.
struct TVideoDirectory {
    bool Descend = true;
    std::string Dir;  ///< file-system path as the owner entered it
    std::string Name; ///< display name in the web pages
};

/// Who may use the HTTP server: the [Access] section of lumbrel.ini. All empty (the default, and
/// a file without the section) means no password, every interface, automatic host names.
struct TAccessSettings {
    /// Further host names the server answers to (a router's DNS name, a reverse proxy's), as the
    /// owner wrote them: separated by commas or blanks, checked when the server starts.
    std::string AllowedNames;
    /// The libsodium crypto_pwhash_str hash of the password; empty: no password.
    std::string PasswordHash;
    /// The one address to listen on, IPv4 or IPv6 ("::1" or "[::1]"); empty: every interface.
    std::string ListenAddress;

    bool operator==(const TAccessSettings &) const = default;
};

/// How the player shows itself on the local network: the [Network] section of lumbrel.ini. The
/// defaults (and a file without the section) announce under the host's name.
struct TNetworkSettings {
    /// Announce the player over DNS-SD while the server is active, and look for the others.
    bool Announce = true;
    /// The name the player announces and the remote shows; empty: the host's name.
    std::string Name;

    bool operator==(const TNetworkSettings &) const = default;
};

class TSettings
{
public:
    /// The process-wide settings object; constructed (and loaded) on first use.
    static TSettings &Instance();
    /// Destroys the process-wide object, if any; its destructor saves it. false when that save
    /// failed (the failure is on stderr).
    static bool ReleaseInstance();
    /// The INI file that `Instance` uses; set it before the first `Instance` call to use another.
    static void SetInstanceFileName(std::string fileName);

    /// Sets the defaults and loads `iniFileName`.
    explicit TSettings(std::string iniFileName);
    /// Saves; a failure to save is reported on stderr, never thrown.
    ~TSettings();
    TSettings(const TSettings &) = delete;
    TSettings &operator=(const TSettings &) = delete;

    /// A copy of what a listing reads (the served directories and the file types), for a thread
    /// that lists folders while the owner may change these settings; it is never loaded or saved.
    [[nodiscard]] std::unique_ptr<const TSettings> ListingSnapshot() const;

    /// Replaces everything with what the INI file holds, defaults where it holds nothing. A file
    /// that could not be read whole, or held lines but no section of the layout, is kept as
    /// "<file>.bak" by the next save, which says so on stderr.
    void Load();
    /// Rewrites the whole INI file. Throws std::runtime_error("Unable to write to <file>"), also
    /// when a directory, FIFO or device stands at the file's path: nothing is written over it.
    void Save() const;
    /// Reads the [Access] section of the file again (the command line may have changed it since
    /// the load); nothing when the file cannot be read.
    void ReloadAccess();
    /// What the owner must be told about the last load (the file was no regular file, could not
    /// be read, or was cut short), as sentences; empty when it was read or did not exist.
    [[nodiscard]] const std::string &LoadProblem() const { return FLoadProblem; }

    [[nodiscard]] int DirCount() const { return static_cast<int>(FDirs.size()); }
    /// Throws std::out_of_range for an index outside 0..DirCount()-1.
    [[nodiscard]] TVideoDirectory &Dirs(int index);
    [[nodiscard]] const TVideoDirectory &Dirs(int index) const;
    /// Appends a new served directory (Descend set, Dir and Name empty) and returns it.
    TVideoDirectory &AddDir();
    void ClearDirs() { FDirs.clear(); }

    /// True when `fileName`'s extension is one of `FileTypes`, without regard to case.
    [[nodiscard]] bool IsVideoFile(std::string_view fileName) const;
    /// The text after the last "." of a file name, at most 100 characters; empty without ".".
    [[nodiscard]] static std::string_view ExtensionOf(std::string_view fileName);
    /// The style lines joined, each followed by CR LF.
    [[nodiscard]] std::string StyleText() const;

    std::string IniFileName;
    bool AutoStart = false;
    int32_t Port = 80;
    std::string BodyColor;
    std::vector<std::string> CSS;
    std::vector<std::string> FileTypes;
    TKeyCommnds KeyCommands;
    /// Written back by every save when the file had the section or a field is set; a save that
    /// finds it unchanged since the load keeps what the file holds now, so a password set from
    /// the command line while the program runs is not undone when the program ends.
    TAccessSettings Access;
    /// Written back by every save when the file had the section or a field differs from the
    /// default; a file without it, left at the defaults, saves without it.
    TNetworkSettings Network;

    /// Network.Name, or the host's name when it is empty.
    [[nodiscard]] std::string PlayerName() const;

    /// [Library] Remember: positions and watched marks are kept in the play history; false
    /// writes nothing there. Saved when the file had the section or the value is not the
    /// default, so a file without it saves as before.
    bool Remember = true;
    /// [Library] KeepListings: a folder's listing is kept in memory, under a watch of the folder,
    /// while the folder is unchanged, so that its pages are not scanned again; false scans the
    /// folder for every request. Saved when the file had it or it is off.
    bool KeepListings = true;

private:
    /// Whether the loaded file had [Library].
    mutable bool FHadLibrary = false;
    /// Whether the loaded file had [Library] KeepListings.
    mutable bool FHadKeepListings = false;
    /// [Access] as loaded, and whether the file had it.
    mutable TAccessSettings FLoadedAccess;
    mutable bool FHadAccess = false;
    /// Whether the file had [Network] when loaded (or saved).
    mutable bool FHadNetwork = false;
    std::vector<std::unique_ptr<TVideoDirectory>> FDirs;
    std::string FLoadProblem;
    /// The next save keeps the file that the load could not make sense of.
    mutable bool FKeepOldFile = false;
    /// Where the destructor leaves whether its save went through.
    bool *FSaveResult = nullptr;
    /// A ListingSnapshot: its destructor saves nothing.
    bool FSnapshot = false;
};

/// TSettings::Instance(), read-only: the getter that the player routines and the request handler
/// take.
const TSettings &SettingsInstance();
/// The directory that holds the running executable, with a trailing "/".
std::string ExecutableDir();
/// Where lumbrel.ini and the playlist live: the directory SetDataDir chose, else
/// DataDirFor(ExecutableDir()).
std::string DataDir();
/// Makes DataDir() `dir` (with a trailing "/" added), created with its parents when missing; an
/// empty `dir` goes back to the rule of DataDirFor. Set it before the first DataDir() call that
/// counts (the --config-dir option).
void SetDataDir(std::string dir);
/// Where lumbrel.ini and the playlist live for a program in `executableDir` (with a trailing
/// "/"): that directory when it is writable and no system one (under /usr/, /bin/ or /sbin/,
/// which root could write), otherwise $XDG_CONFIG_HOME/lumbrel/ (by default
/// ~/.config/lumbrel/), created on demand; `executableDir` itself when neither is set.
std::string DataDirFor(std::string executableDir);
