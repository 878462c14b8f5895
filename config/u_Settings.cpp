// The settings object and the layout of lumbrel.ini.
#include "config/u_Settings.h"

#include "base/u_FileSystem.h"
#include "base/u_Text.h"
#include "config/const_General.h"
#include "config/u_IniFile.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace
{

std::unique_ptr<TSettings> &Slot()
{
    static std::unique_ptr<TSettings> slot;
    return slot;
}

std::string &InstanceFileName()
{
    static std::string name;
    return name;
}

void AddLines(std::vector<std::string> &list, const char *text)
{
    for (std::string &line : const_General::SplitLines(text))
        list.push_back(std::move(line));
}

/// The names among `names` that are `prefix` (case aside) and a number from 1 to `last` written as
/// a save writes it (no sign, no leading zero), with their numbers, in number order.
std::vector<std::pair<int32_t, std::string>> Numbered(std::vector<std::string> names,
                                                      std::string_view prefix, int32_t last)
{
    std::vector<std::pair<int32_t, std::string>> numbered;
    for (std::string &name : names) {
        if (name.size() <= prefix.size() || !SameText(name.substr(0, prefix.size()), prefix))
            continue;
        const std::string_view digits = std::string_view(name).substr(prefix.size());
        if (digits[0] < '1' || digits[0] > '9')
            continue;
        int32_t n = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        if (ec == std::errc() && end == digits.data() + digits.size() && n <= last)
            numbered.emplace_back(n, std::move(name));
    }
    std::sort(numbered.begin(), numbered.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });
    return numbered;
}

void ReadList(const TIniFile &ini, const char *section, std::vector<std::string> &list)
{
    // Every numbered key up to the count is read, however many there are. A missing key below
    // the count adds an empty entry; but a hand-edited count of millions, or keys spread far
    // apart, must not make millions of empty lines: a run of MaxGap missing keys adds none, and
    // no more than MaxFilled empty entries are made up in all.
    constexpr int64_t MaxGap = 4096;
    constexpr int64_t MaxFilled = 4096;
    const int32_t count = ini.ReadInteger(section, "Count", 0);
    int64_t filled = 0;
    int64_t previous = 0;
    const auto fillUpTo = [&](int64_t next) {
        const int64_t run = next - previous - 1;
        if (run > 0 && run < MaxGap && filled + run <= MaxFilled) {
            list.resize(list.size() + static_cast<std::size_t>(run));
            filled += run;
        }
    };
    for (const auto &[n, key] : Numbered(ini.KeyNames(section), "", count)) {
        fillUpTo(n);
        list.push_back(ini.ReadString(section, key, ""));
        previous = n;
    }
    fillUpTo(int64_t{count} + 1);
}

void WriteList(TIniFile &ini, const char *section, const std::vector<std::string> &list)
{
    ini.WriteInteger(section, "Count", static_cast<int32_t>(list.size()));
    for (std::size_t k = 0; k < list.size(); ++k)
        ini.WriteString(section, std::to_string(k + 1), list[k]);
}

bool IsWritableDir(const std::string &dir)
{
    return access(dir.c_str(), W_OK | X_OK) == 0;
}

bool IsKnownSection(const std::string &name)
{
    for (const char *known :
         {"Settings", "CSS", "FileTypes", "Keys", "Access", "Network", "Library"})
        if (SameText(name, known))
            return true;
    const std::string_view prefix = "VidDir";
    return name.size() > prefix.size() && SameText(name.substr(0, prefix.size()), prefix) &&
           name.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
}

constexpr const char *AccessSection = "Access";
constexpr const char *LibrarySection = "Library";

/// [Access] of `ini`; `present` tells whether the file has the section.
TAccessSettings ReadAccess(const TIniFile &ini, bool &present)
{
    TAccessSettings access;
    present = ini.SectionExists(AccessSection);
    access.AllowedNames = ini.ReadString(AccessSection, "AllowedNames", "");
    access.ListenAddress = ini.ReadString(AccessSection, "ListenAddress", "");
    access.PasswordHash = ini.ReadString(AccessSection, "PasswordHash", "");
    return access;
}

constexpr const char *NetworkSection = "Network";

} // namespace

const TSettings &SettingsInstance()
{
    return TSettings::Instance();
}

std::string ExecutableDir()
{
    const std::string path = ExecutablePath();
    if (path.empty())
        return "./";
    return path.substr(0, path.rfind('/') + 1);
}

namespace
{

/// The --config-dir option's directory; empty: none given.
std::string &ChosenDataDir()
{
    static std::string dir;
    return dir;
}

} // namespace

std::string DataDir()
{
    const std::string &chosen = ChosenDataDir();
    if (chosen.empty())
        return DataDirFor(ExecutableDir());
    std::error_code ignored; // a directory that cannot be made fails at the first save
    std::filesystem::create_directories(chosen, ignored);
    return chosen;
}

void SetDataDir(std::string dir)
{
    if (!dir.empty() && dir.back() != '/')
        dir += '/';
    ChosenDataDir() = std::move(dir);
}

std::string DataDirFor(std::string dir)
{
    // An installed program's directory is not writable, or, for root, is the system's: keep the
    // files per user instead.
    const bool system =
        dir.rfind("/usr/", 0) == 0 || dir.rfind("/bin/", 0) == 0 || dir.rfind("/sbin/", 0) == 0;
    if (!system && IsWritableDir(dir))
        return dir;
    std::string base;
    if (const char *xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
        base = xdg;
    else if (const char *home = std::getenv("HOME"); home && *home)
        base = std::string(home) + "/.config";
    else
        return dir;
    mkdir(base.c_str(), 0700);
    dir = base + "/lumbrel";
    mkdir(dir.c_str(), 0700);
    return dir + "/";
}

TSettings &TSettings::Instance()
{
    std::unique_ptr<TSettings> &slot = Slot();
    if (!slot) {
        std::string name = InstanceFileName();
        if (name.empty())
            name = DataDir() + const_General::IniFileName;
        slot = std::make_unique<TSettings>(name);
    }
    return *slot;
}

bool TSettings::ReleaseInstance()
{
    // The slot is emptied before the object goes, so nothing reaches a half-destroyed object.
    std::unique_ptr<TSettings> old = std::move(Slot());
    bool saved = true;
    if (old)
        old->FSaveResult = &saved;
    old.reset();
    return saved;
}

void TSettings::SetInstanceFileName(std::string fileName)
{
    InstanceFileName() = std::move(fileName);
}

TSettings::TSettings(std::string iniFileName)
    : IniFileName(std::move(iniFileName)), BodyColor(const_General::DefaultBodyColor)
{
    Load();
}

std::unique_ptr<const TSettings> TSettings::ListingSnapshot() const
{
    // The constructor loads a file: an empty name loads nothing and leaves the defaults.
    std::unique_ptr<TSettings> copy(new TSettings(std::string()));
    copy->FSnapshot = true;
    copy->IniFileName = IniFileName;
    copy->FileTypes = FileTypes;
    copy->Remember = Remember;
    copy->KeepListings = KeepListings;
    for (const auto &dir : FDirs)
        copy->FDirs.push_back(std::make_unique<TVideoDirectory>(*dir));
    return copy;
}

TSettings::~TSettings()
{
    if (FSnapshot)
        return;
    bool saved = false;
    try {
        Save();
        saved = true;
    } catch (const std::exception &e) {
        std::cerr << "lumbrel: " << e.what() << '\n';
    }
    if (FSaveResult)
        *FSaveResult = saved;
}

void TSettings::Load()
{
    FileTypes.clear();
    FDirs.clear();
    CSS.clear();

    const TIniFile ini(IniFileName);
    const std::string kept = " The file is kept as " + IniFileName + ".bak at the first save.";
    switch (ini.ReadState()) {
    case TIniFile::TReadState::NotAFile:
        FLoadProblem = ini.ReadProblem() +
                       ". The settings were not read from it and will not be written over it; "
                       "the defaults are in use.";
        FKeepOldFile = false;
        break;
    case TIniFile::TReadState::Unreadable:
        FLoadProblem = ini.ReadProblem() + ". The defaults are in use." + kept;
        FKeepOldFile = true;
        break;
    case TIniFile::TReadState::TooLarge:
        FLoadProblem = ini.ReadProblem() + "." + kept;
        FKeepOldFile = true;
        break;
    default: {
        // Lines without one section of the layout: not this program's file, or a damaged one.
        const std::vector<std::string> sections = ini.SectionNames();
        FLoadProblem.clear();
        FKeepOldFile =
            ini.LinesRead() > 0 && std::none_of(sections.begin(), sections.end(), IsKnownSection);
    }
    }
    AutoStart = ini.ReadBool("Settings", "AutoStart", false);
    BodyColor = ini.ReadString("Settings", "BodyColor", const_General::DefaultBodyColor);
    Port = ini.ReadInteger("Settings", "Port", 80);
    ReadList(ini, "CSS", CSS);
    ReadList(ini, "FileTypes", FileTypes);
    if (CSS.empty()) {
        AddLines(CSS, const_General::DefaultCSS1);
        AddLines(CSS, const_General::DefaultCSS2);
    }
    if (FileTypes.empty())
        AddLines(FileTypes, const_General::DefaultFileTypes);

    // Every served directory up to the count, however many; a section without Dir serves none.
    const int32_t dirCount = ini.ReadInteger("Settings", "VidDirs", 0);
    for (const auto &[n, section] : Numbered(ini.SectionNames(), "VidDir", dirCount)) {
        std::string dir = ini.ReadString(section, "Dir", "");
        if (dir.empty())
            continue;
        auto entry = std::make_unique<TVideoDirectory>();
        entry->Name = ini.ReadString(section, "Name", dir);
        entry->Descend = ini.ReadBool(section, "Descend", true);
        entry->Dir = std::move(dir);
        FDirs.push_back(std::move(entry));
    }
    KeyCommands.LoadFromIni(ini);
    Access = ReadAccess(ini, FHadAccess);
    FLoadedAccess = Access;
    FHadNetwork = ini.SectionExists(NetworkSection);
    Network.Announce = ini.ReadBool(NetworkSection, "Announce", true);
    Network.Name = ini.ReadString(NetworkSection, "Name", "");
    FHadLibrary = ini.SectionExists(LibrarySection);
    Remember = ini.ReadBool(LibrarySection, "Remember", true);
    FHadKeepListings = ini.KeyExists(LibrarySection, "KeepListings");
    KeepListings = ini.ReadBool(LibrarySection, "KeepListings", true);
}

void TSettings::ReloadAccess()
{
    const TIniFile ini(IniFileName);
    if (ini.ReadState() != TIniFile::TReadState::Read)
        return;
    Access = ReadAccess(ini, FHadAccess);
    FLoadedAccess = Access;
}

void TSettings::Save() const
{
    // Only a regular file is replaced: a directory, FIFO or device there is the owner's.
    struct stat st {
    };
    if (stat(IniFileName.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        throw std::runtime_error("Unable to write to " + IniFileName);
    // Built from nothing, so keys and sections the program does not write are gone.
    TIniFile ini(IniFileName, false);
    ini.WriteBool("Settings", "AutoStart", AutoStart);
    ini.WriteInteger("Settings", "Port", Port);
    ini.WriteString("Settings", "BodyColor", BodyColor);
    WriteList(ini, "CSS", CSS);
    WriteList(ini, "FileTypes", FileTypes);
    ini.WriteInteger("Settings", "VidDirs", DirCount());
    for (int k = 0; k < DirCount(); ++k) {
        const std::string section = "VidDir" + std::to_string(k + 1);
        ini.WriteBool(section, "Descend", FDirs[k]->Descend);
        ini.WriteString(section, "Dir", FDirs[k]->Dir);
        ini.WriteString(section, "Name", FDirs[k]->Name);
    }
    KeyCommands.SaveToIni(ini);
    // Unchanged here since the load: what the file holds now wins (the command line may have
    // set a password meanwhile).
    bool present = FHadAccess;
    TAccessSettings access = Access;
    if (Access == FLoadedAccess && !FKeepOldFile) {
        const TIniFile current(IniFileName);
        if (current.ReadState() == TIniFile::TReadState::Read)
            access = ReadAccess(current, present);
    }
    // A file without the section saves without it, as long as nothing in it is set.
    if (present || access != TAccessSettings{}) {
        ini.WriteString(AccessSection, "AllowedNames", access.AllowedNames);
        ini.WriteString(AccessSection, "ListenAddress", access.ListenAddress);
        ini.WriteString(AccessSection, "PasswordHash", access.PasswordHash);
    }
    const bool network = FHadNetwork || Network != TNetworkSettings{};
    if (network) {
        ini.WriteBool(NetworkSection, "Announce", Network.Announce);
        ini.WriteString(NetworkSection, "Name", Network.Name);
    }
    const bool keepListings = FHadKeepListings || !KeepListings;
    const bool library = FHadLibrary || !Remember || keepListings;
    if (library) {
        ini.WriteBool(LibrarySection, "Remember", Remember);
        if (keepListings)
            ini.WriteBool(LibrarySection, "KeepListings", KeepListings);
    }
    const auto saved = [&] {
        FLoadedAccess = Access;
        FHadAccess = present || access != TAccessSettings{};
        FHadNetwork = network;
        FHadLibrary = library;
        FHadKeepListings = keepListings;
    };
    if (!FKeepOldFile) {
        ini.UpdateFile();
        saved();
        return;
    }
    // The old file goes aside whole before the new one takes its name, and comes back if the
    // new one cannot be written.
    const std::string backup = IniFileName + ".bak";
    const bool moved = std::rename(IniFileName.c_str(), backup.c_str()) == 0;
    if (!moved && errno != ENOENT)
        throw std::runtime_error("Unable to write to " + IniFileName);
    try {
        ini.UpdateFile();
    } catch (...) {
        if (moved)
            std::rename(backup.c_str(), IniFileName.c_str());
        throw;
    }
    FKeepOldFile = false;
    saved();
    if (moved)
        std::cerr << "lumbrel: the settings could not be read from " << IniFileName
                  << "; the old file is kept as " << backup << '\n';
}

TVideoDirectory &TSettings::Dirs(int index)
{
    if (index < 0 || index >= DirCount())
        throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
    return *FDirs[static_cast<std::size_t>(index)];
}

const TVideoDirectory &TSettings::Dirs(int index) const
{
    return const_cast<TSettings *>(this)->Dirs(index);
}

TVideoDirectory &TSettings::AddDir()
{
    FDirs.push_back(std::make_unique<TVideoDirectory>());
    return *FDirs.back();
}

std::string_view TSettings::ExtensionOf(std::string_view fileName)
{
    std::size_t dot = fileName.rfind('.');
    if (dot == std::string_view::npos)
        return {};
    return fileName.substr(dot + 1, 100);
}

bool TSettings::IsVideoFile(std::string_view fileName) const
{
    const std::string_view ext = ExtensionOf(fileName);
    for (const std::string &type : FileTypes)
        if (SameText(type, ext))
            return true;
    return false;
}

std::string TSettings::PlayerName() const
{
    if (!Network.Name.empty())
        return Network.Name;
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0')
        return {};
    return host;
}

std::string TSettings::StyleText() const
{
    std::string text;
    for (const std::string &line : CSS)
        text += line + "\r\n";
    return text;
}
