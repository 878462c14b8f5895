// Loads arbitrary bytes as lumbrel.ini and checks what a load promises: the defaults fill what the
// file lacks, values are read whole and stay one line, and a save read back gives the same
// settings.
#include "config/u_IniFile.h"
#include "config/u_Settings.h"
#include "playback/u_KeyCommands.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdlib.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{

std::string *IniPath;

void Fail(const char *what)
{
    std::fprintf(stderr, "fuzz_ini_file: %s\n", what);
    std::abort();
}

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Everything a load fills in, as one comparable value.
struct TSnapshot {
    bool AutoStart;
    int32_t Port;
    std::string BodyColor;
    std::vector<std::string> CSS, FileTypes, Dirs;
    std::vector<int> Keys;

    explicit TSnapshot(const TSettings &s)
        : AutoStart(s.AutoStart), Port(s.Port), BodyColor(s.BodyColor), CSS(s.CSS),
          FileTypes(s.FileTypes)
    {
        for (int i = 0; i < s.DirCount(); ++i)
            Dirs.push_back(s.Dirs(i).Name + '\n' + s.Dirs(i).Dir + '\n' +
                           (s.Dirs(i).Descend ? '1' : '0'));
        for (int i = 0; i < s.KeyCommands.Count(); ++i)
            Keys.push_back(s.KeyCommands.Items(i).Key << 8 | s.KeyCommands.Items(i).Shift);
    }
    bool operator==(const TSnapshot &) const = default;

    /// A value holding a lone CR is saved with a space in its place, so that it stays one line.
    [[nodiscard]] TSnapshot AsSaved() const
    {
        TSnapshot s = *this;
        auto clean = [](std::string &v) {
            for (char &c : v)
                if (c == '\r')
                    c = ' ';
        };
        clean(s.BodyColor);
        for (auto *list : {&s.CSS, &s.FileTypes, &s.Dirs})
            for (std::string &v : *list)
                clean(v);
        return s;
    }
};

void CheckLoaded(const TSettings &s)
{
    if (s.CSS.empty() || s.FileTypes.empty())
        Fail("an empty style sheet or type list survived a load");
    auto broken = [](const std::string &v) { return v.find('\n') != std::string::npos; };
    if (broken(s.BodyColor))
        Fail("value holding a line break");
    for (const auto *list : {&s.CSS, &s.FileTypes})
        for (const std::string &v : *list)
            if (broken(v))
                Fail("list entry holding a line break");
    for (int i = 0; i < s.DirCount(); ++i) {
        const TVideoDirectory &d = s.Dirs(i);
        if (d.Dir.empty())
            Fail("served directory without Dir");
        if (broken(d.Dir) || broken(d.Name))
            Fail("served directory value holding a line break");
    }
    if (s.KeyCommands.Count() != 21)
        Fail("shortcut table lost its rows");
    for (int i = 0; i < s.KeyCommands.Count(); ++i) {
        const TKeyCommand &k = s.KeyCommands.Items(i);
        if (k.Command != i + 1 || (k.Key == 0 && k.Shift != 0) || k.Key > 255 ||
            (k.Shift & ~(ssShift | ssAlt | ssCtrl)) != 0)
            Fail("shortcut row out of shape");
        uint16_t key = 0;
        TShiftState shift = 0;
        TextToShortCut(k.ShortCutText(), key, shift);
        if (key != k.Key || shift != k.Shift)
            Fail("loaded shortcut does not read back from its own text");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // On tmpfs the save's fsync costs nothing.
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string tmpl = (base / "lumbrel-fuzz-ini-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr)
        std::abort();
    IniPath = new std::string(tmpl + "/lumbrel.ini"); // lives for the whole run
    std::atexit([] {
        std::error_code ec;
        fs::remove_all(fs::path(*IniPath).parent_path(), ec);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string input(reinterpret_cast<const char *>(data), size);

    // The INI layer alone: what it read, written and read again, is the same text.
    WriteFile(*IniPath, input);
    const std::string text = TIniFile(*IniPath).Text();
    WriteFile(*IniPath, text);
    if (TIniFile(*IniPath).Text() != text)
        Fail("INI text changes when written and read again");

    WriteFile(*IniPath, input);
    std::string saved;
    std::unique_ptr<TSnapshot> loaded;
    {
        TSettings first(*IniPath);
        CheckLoaded(first);
        loaded = std::make_unique<TSnapshot>(first);
        first.Save();
        saved = ReadFile(*IniPath);
        // The destructor saves once more.
    }
    if (ReadFile(*IniPath) != saved)
        Fail("a second save of the same settings wrote other bytes");

    const TSettings second(*IniPath);
    CheckLoaded(second);
    if (!(loaded->AsSaved() == TSnapshot(second)))
        Fail("settings change when saved and read again");
    return 0;
}
