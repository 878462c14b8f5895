// The settings object and the layout of lumbrel.ini.
#include "config/u_Settings.h"

#include "base/u_FileSystem.h"
#include "base/u_Text.h"
#include "config/const_General.h"
#include "config/u_IniFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// The most entries of a list, and served directories, that a load reads.
constexpr int32_t MaxEntries = 4096;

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

void ReadList(const TIniFile &ini, const char *section, std::vector<std::string> &list)
{
    // A missing key below the count adds an empty entry. A hand-edited count of millions must not
    // make millions of empty lines, so a run of MaxGap missing keys ends the list there, and so
    // does MaxEntries: keys spread out below MaxGap apart would otherwise still make millions.
    constexpr int32_t MaxGap = 4096;
    const int32_t count = ini.ReadInteger(section, "Count", 0);
    int32_t gap = 0;
    for (int32_t i = 1; i <= count && i <= MaxEntries && gap < MaxGap; ++i) {
        const std::string key = std::to_string(i);
        if (ini.KeyExists(section, key)) {
            list.resize(list.size() + static_cast<std::size_t>(gap));
            gap = 0;
            list.push_back(ini.ReadString(section, key, ""));
        } else {
            ++gap;
        }
    }
    if (gap < MaxGap && count <= MaxEntries)
        list.resize(list.size() + static_cast<std::size_t>(gap));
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
    for (const char *known : {"Settings", "CSS", "FileTypes", "Keys", "Access"})
        if (SameText(name, known))
            return true;
    const std::string_view prefix = "VidDir";
    return name.size() > prefix.size() && SameText(name.substr(0, prefix.size()), prefix) &&
           name.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
}

constexpr const char *AccessSection = "Access";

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

std::string DataDir()
{
    return DataDirFor(ExecutableDir());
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

TSettings::~TSettings()
{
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

    const int32_t dirCount = ini.ReadInteger("Settings", "VidDirs", 0);
    int32_t gap = 0;
    for (int32_t i = 1; i <= dirCount && i <= MaxEntries && gap < 4096; ++i) {
        const std::string section = "VidDir" + std::to_string(i);
        // Past a long run of missing sections a huge hand-edited count has nothing more to find.
        gap = ini.SectionExists(section) ? 0 : gap + 1;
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
    const auto saved = [&] {
        FLoadedAccess = Access;
        FHadAccess = present || access != TAccessSettings{};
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

std::string TSettings::StyleText() const
{
    std::string text;
    for (const std::string &line : CSS)
        text += line + "\r\n";
    return text;
}
