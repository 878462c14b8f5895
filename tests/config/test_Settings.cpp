// The settings object: defaults, loading rules, the exact saved layout, the [Access] section and
// the video-file test, and where the files live.
#include "config/const_General.h"
#include "config/u_Settings.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

namespace
{

// Puts the two parts of the built-in style sheet into one list of lines, the form in which the
// settings hold it, so a loaded list can be compared directly.
std::vector<std::string> DefaultCSS()
{
    std::vector<std::string> lines = const_General::SplitLines(const_General::DefaultCSS1);
    for (auto &l : const_General::SplitLines(const_General::DefaultCSS2))
        lines.push_back(l);
    return lines;
}

const std::vector<std::string> DefaultTypes = {"avi", "wmv", "mpg",  "mpeg", "asf", "mkv",
                                               "mp4", "m4v", "webm", "mov",  "ts",  "m2ts",
                                               "mts", "ogv", "flv",  "3gp",  "vob", "divx"};

TEST(Settings, DefaultsWithoutAnIniFile)
{
    TTempDir dir;
    // The directory is new and holds no such file, so what follows is what the object has without
    // any input.
    TSettings s(dir.File("lumbrel.ini"));
    EXPECT_FALSE(s.AutoStart);
    EXPECT_EQ(s.Port, 80);
    EXPECT_EQ(s.BodyColor, "#003366");
    ASSERT_EQ(s.CSS.size(), 47u);
    EXPECT_EQ(s.CSS.front(), "<style type=\"text/css\">");
    EXPECT_EQ(s.CSS[7], "\tfont-family: Verdana, Arial, Helvetica, sans-serif;");
    EXPECT_EQ(s.CSS[26], "}");
    EXPECT_EQ(s.CSS[27], ".filename {");
    EXPECT_EQ(s.CSS.back(), "</style>");
    EXPECT_EQ(s.FileTypes, DefaultTypes);
    EXPECT_EQ(s.DirCount(), 0);
    EXPECT_EQ(s.KeyCommands.CommandForKey(0x50, ssCtrl), 1);
}

// One INI fixture and what loading it must give.
struct TLoadCase {
    const char *Name;
    const char *Ini;
    // Gets the settings as const, so a check can look at the load's result but not change it.
    std::function<void(const TSettings &)> Check;
};

// Runs each fixture through the constructor, which does the loading, and then hands the object to
// the fixture's own check.
TEST(Settings, LoadingFixtures)
{
    // Both hex spellings stand for the same number: 0x1F90 is 4096 + 3840 + 144 = 8080.
    const TLoadCase cases[] = {
        {"hex port with 0x", "[Settings]\nPort=0x1F90\n",
         [](const TSettings &s) { EXPECT_EQ(s.Port, 8080); }},
        {"hex port with $", "[Settings]\nPort=$1F90\n",
         [](const TSettings &s) { EXPECT_EQ(s.Port, 8080); }},
        {"word port", "[Settings]\nPort=eighty\nAutoStart=yes\n",
         [](const TSettings &s) {
             // A value that does not read as a number falls back to the default, and "yes" is not
             // a number either, so AutoStart stays off.
             EXPECT_EQ(s.Port, 80);
             EXPECT_FALSE(s.AutoStart);
         }},
        {"CRLF file, keys in other case",
         "[settings]\r\nautostart=1\r\nPORT=8081\r\nbodycolor=black\r\n",
         [](const TSettings &s) {
             EXPECT_TRUE(s.AutoStart);
             EXPECT_EQ(s.Port, 8081);
             // The carriage return is not part of the value; otherwise this would be "black" with
             // a stray character at its end.
             EXPECT_EQ(s.BodyColor, "black");
         }},
        {"empty colour stays empty", "[Settings]\nBodyColor=\n",
         [](const TSettings &s) { EXPECT_EQ(s.BodyColor, ""); }},
        {"CSS count 0 gives the default style sheet", "[CSS]\nCount=0\n1=x\n",
         [](const TSettings &s) { EXPECT_EQ(s.CSS, DefaultCSS()); }},
        {"negative counts give defaults", "[CSS]\nCount=-3\n[FileTypes]\nCount=-1\n",
         [](const TSettings &s) {
             // A negative count is treated like 0: the built-in list is used, not an empty one.
             EXPECT_EQ(s.CSS.size(), 47u);
             EXPECT_EQ(s.FileTypes, DefaultTypes);
         }},
        {"file type gap gives an empty entry", "[FileTypes]\nCount=3\n1=mkv\n3=MP4\n",
         [](const TSettings &s) {
             // The gap at 2 is filled so that the entry numbered 3 stays third. The case of the
             // text is kept as written.
             EXPECT_EQ(s.FileTypes, (std::vector<std::string>{"mkv", "", "MP4"}));
         }},
        {"trailing missing keys up to the count", "[FileTypes]\nCount=3\n1=mkv\n",
         [](const TSettings &s) {
             EXPECT_EQ(s.FileTypes, (std::vector<std::string>{"mkv", "", ""}));
         }},
        {"a huge count does not make millions of entries",
         "[CSS]\nCount=1000000\n1=a\n2=b\n[Settings]\nVidDirs=1000000\n[VidDir1]\nDir=/v\n",
         [](const TSettings &s) {
             // The count is an upper limit here: a million is announced, two keys exist, and two
             // entries result. A short run of missing keys, as in the cases above, is filled with
             // empty entries instead.
             EXPECT_EQ(s.CSS, (std::vector<std::string>{"a", "b"}));
             EXPECT_EQ(s.DirCount(), 1);
         }},
        {"served directory sections",
         "[Settings]\nVidDirs=3\n"
         "[VidDir1]\nDescend=0\nDir=/srv/a\nName=First\n"
         "[VidDir2]\nDir=\nName=Skipped\n"
         "[VidDir3]\nDir=/srv/c\nDescend=maybe\n",
         [](const TSettings &s) {
             // VidDir2 has an empty Dir and is dropped, so the third section lands at index 1. An
             // index into Dirs is therefore not the section number minus one.
             ASSERT_EQ(s.DirCount(), 2);
             EXPECT_EQ(s.Dirs(0).Name, "First");
             EXPECT_EQ(s.Dirs(0).Dir, "/srv/a");
             EXPECT_FALSE(s.Dirs(0).Descend);
             // Without a Name the directory path serves as the name.
             EXPECT_EQ(s.Dirs(1).Name, "/srv/c");
             // "maybe" is not a number, so Descend takes its default, which is on.
             EXPECT_TRUE(s.Dirs(1).Descend);
         }},
        {"keys far apart are all read; a long run of missing keys adds nothing",
         "[FileTypes]\nCount=9000\n1=mkv\n9000=mp4\n",
         [](const TSettings &s) {
             // The 8998 missing keys between 1 and 9000 leave no empty entries, so the last type
             // sits at index 1.
             EXPECT_EQ(s.FileTypes, (std::vector<std::string>{"mkv", "mp4"}));
         }},
        {"keys and sections out of order are read in number order",
         "[CSS]\nCount=3\n3=c\n1=a\n2=b\n[Settings]\nVidDirs=3\n"
         "[VidDir3]\nDir=/c\n[viddir1]\nDir=/a\n[VIDDIR2]\nDir=/b\n",
         [](const TSettings &s) {
             // The number in the key decides the place, not the position in the file. The same
             // goes for the directory sections, whose names also match in any case.
             EXPECT_EQ(s.CSS, (std::vector<std::string>{"a", "b", "c"}));
             ASSERT_EQ(s.DirCount(), 3);
             EXPECT_EQ(s.Dirs(0).Dir, "/a");
             EXPECT_EQ(s.Dirs(2).Dir, "/c");
         }},
        {"numbers are read only as a save writes them",
         "[CSS]\nCount=3\n1=a\n02=b\n+3=c\n[Settings]\nVidDirs=2\n"
         "[VidDir01]\nDir=/z\n[VidDir2]\nDir=/b\n[VidDir-1]\nDir=/y\n",
         [](const TSettings &s) {
             // "02" and "+3" are not the forms a save writes, so places 2 and 3 count as missing
             // and are filled up to the count of 3.
             EXPECT_EQ(s.CSS, (std::vector<std::string>{"a", "", ""}));
             // VidDir01 and VidDir-1 are passed over for the same reason, which leaves VidDir2
             // alone.
             ASSERT_EQ(s.DirCount(), 1);
             EXPECT_EQ(s.Dirs(0).Dir, "/b");
         }},
        {"VidDirs below the sections present",
         "[Settings]\nVidDirs=1\n[VidDir1]\nDir=/a\n"
         "[VidDir2]\nDir=/b\n",
         [](const TSettings &s) { EXPECT_EQ(s.DirCount(), 1); }},
        {"keys section with 20 entries keeps row 21",
         "[Keys]\n1=Shift+Ctrl+Alt+Home\n2=\n3=nonsense\n"
         "4=Ctrl+F\n5=\n6=\n7=\n8=\n9=\n10=\n11=\n12=\n13=\n14=\n15=\n16=\n17=\n18=\n19=\n20=\n",
         [](const TSettings &s) {
             EXPECT_EQ(s.KeyCommands.Items(0).Key, vk::Home);
             EXPECT_EQ(s.KeyCommands.Items(0).Shift, ssShift | ssCtrl | ssAlt);
             EXPECT_EQ(s.KeyCommands.Items(1).Key, 0);
             EXPECT_EQ(s.KeyCommands.Items(2).Key, 0);
             // Ctrl+F belongs to row 6 by default; the fixture clears that row and gives the
             // shortcut to row 4.
             EXPECT_EQ(s.KeyCommands.CommandForKey(0x46, ssCtrl), 4);
             // The fixture has no entry 21, and an absent entry leaves its row as built in, unlike
             // an empty one.
             EXPECT_EQ(s.KeyCommands.Items(20).ShortCutText(), "Ctrl+A");
         }},
    };
    for (const TLoadCase &c : cases) {
        SCOPED_TRACE(c.Name);
        // Declared before the settings and so destroyed after them: their destructor saves into
        // this directory.
        TTempDir dir;
        TSettings s(dir.Write("lumbrel.ini", c.Ini));
        c.Check(s);
    }
}

// Sends large lists through a save and a load, then loads a handwritten file of the same size, to
// show that neither path cuts them short or mixes up their order.
TEST(Settings, TenThousandServedDirectoriesAndListEntriesAreKept)
{
    constexpr int Many = 10'000;
    TTempDir dir;
    const std::string name = dir.File("lumbrel.ini");
    {
        // There is no call to Save in this block; the destructor writes the file when the block
        // ends.
        TSettings s(name);
        // The built-in lines and types go first, so the lists hold exactly the entries added
        // below.
        s.CSS.clear();
        s.FileTypes.clear();
        for (int k = 1; k <= Many; ++k) {
            const std::string n = std::to_string(k);
            TVideoDirectory &d = s.AddDir();
            d.Dir = "/srv/films/" + n;
            d.Name = "Films " + n;
            // Alternates between neighbours, so an entry read from the wrong section would show:
            // 4096 is on and 4097 is off.
            d.Descend = k % 2 == 0;
            s.CSS.push_back("p.n" + n + " { color: red; }");
            s.FileTypes.push_back("x" + n);
        }
    }
    const std::string saved = TTempDir::Read(name);
    {
        TSettings s(name);
        ASSERT_EQ(s.DirCount(), Many);
        // Sections are numbered from 1 and indexes from 0, hence the k - 1.
        for (const int k : {1, 4096, 4097, Many}) {
            EXPECT_EQ(s.Dirs(k - 1).Dir, "/srv/films/" + std::to_string(k));
            EXPECT_EQ(s.Dirs(k - 1).Name, "Films " + std::to_string(k));
            EXPECT_EQ(s.Dirs(k - 1).Descend, k % 2 == 0);
        }
        ASSERT_EQ(s.CSS.size(), std::size_t{Many});
        EXPECT_EQ(s.CSS.back(), "p.n10000 { color: red; }");
        ASSERT_EQ(s.FileTypes.size(), std::size_t{Many});
        // x10000 is the last type in the list, so the search has to reach the end to find it.
        EXPECT_TRUE(s.IsVideoFile("last.x10000"));
    }
    // The second object saved again when its block ended, so this compares the file before and
    // after a full load and save.
    EXPECT_EQ(TTempDir::Read(name), saved) << "the save after a load lost or changed something";

    // Written by hand: no count but the served directories', sections in reverse order.
    std::string text = "[Settings]\nVidDirs=" + std::to_string(Many) + "\n";
    // Counts down so that the file order is the reverse of the number order; the first directory
    // must still be /v1.
    for (int k = Many; k >= 1; --k)
        text += "[VidDir" + std::to_string(k) + "]\nDir=/v" + std::to_string(k) + "\n";
    const TSettings s(dir.Write("hand.ini", text));
    ASSERT_EQ(s.DirCount(), Many);
    EXPECT_EQ(s.Dirs(0).Dir, "/v1");
    EXPECT_EQ(s.Dirs(Many - 1).Dir, "/v10000");
    EXPECT_EQ(s.Dirs(Many - 1).Name, "/v10000");
}

// Puts one value of four million characters in each kind of text field in turn and follows it
// through load, save, load and save.
TEST(Settings, AValueOfMillionsOfCharactersIsKeptWhole)
{
    std::string value(4'000'000, 'v');
    // The first and last characters differ from the filling, so a cut or a shift at either end
    // cannot go unnoticed.
    value.front() = '<';
    value.back() = '>';
    struct TCase {
        const char *Name;
        std::string Ini;
        // Picks the field under test. Where the entry might be absent, the cases return an empty
        // string instead of indexing, so a failed load gives a failed comparison and not a crash.
        std::function<std::string(const TSettings &)> Field;
    };
    const TCase cases[] = {
        {"colour", "[Settings]\nBodyColor=" + value + "\n",
         [](const TSettings &s) { return s.BodyColor; }},
        {"style line", "[CSS]\nCount=2\n1=a\n2=" + value + "\n",
         [](const TSettings &s) { return s.CSS.size() == 2 ? s.CSS[1] : ""; }},
        {"file type", "[FileTypes]\nCount=1\n1=" + value + "\n",
         [](const TSettings &s) { return s.FileTypes.front(); }},
        {"served directory", "[Settings]\nVidDirs=1\n[VidDir1]\nDir=" + value + "\nName=n\n",
         [](const TSettings &s) { return s.DirCount() == 1 ? s.Dirs(0).Dir : ""; }},
        {"its name", "[Settings]\nVidDirs=1\n[VidDir1]\nDir=/d\nName=" + value + "\n",
         [](const TSettings &s) { return s.DirCount() == 1 ? s.Dirs(0).Name : ""; }},
        {"allowed host names", "[Access]\nAllowedNames=" + value + "\n",
         [](const TSettings &s) { return s.Access.AllowedNames; }},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        TTempDir dir;
        const std::string name = dir.Write("lumbrel.ini", c.Ini);
        {
            TSettings s(name);
            EXPECT_EQ(s.LoadProblem(), "");
            // The sizes are compared first because a mismatch then prints two short numbers.
            EXPECT_EQ(c.Field(s).size(), value.size());
            // Compared inside EXPECT_TRUE on purpose: EXPECT_EQ would print both strings, millions
            // of characters, on failure.
            EXPECT_TRUE(c.Field(s) == value) << "the value read is not the one in the file";
        }
        const std::string saved = TTempDir::Read(name);
        // The equals sign before and the line end after make sure that nothing is missing at
        // either end of the value and that it stands on one line.
        EXPECT_NE(saved.find('=' + value + '\n'), std::string::npos) << "not saved whole";
        {
            // A const object saves in its destructor too, which gives the second save compared
            // below.
            const TSettings s(name);
            EXPECT_TRUE(c.Field(s) == value) << "the saved value does not read back whole";
        }
        EXPECT_TRUE(TTempDir::Read(name) == saved) << "a second save wrote other bytes";
    }
}

// The file on disk starts with a section and a key the settings do not know, and with two served
// directories. None of them may be left afterwards: the file is written anew from the object and
// not patched.
TEST(Settings, SaveWritesTheExactLayout)
{
    TTempDir dir;
    const std::string name =
        dir.Write("lumbrel.ini", "[Hand]\nadded=1\n[Settings]\nVidDirs=2\nExtra=1\n"
                                 "[VidDir1]\nDir=/a\n[VidDir2]\nDir=/b\n");
    {
        TSettings s(name);
        s.AutoStart = true;
        s.Port = 8080;
        s.CSS = {"body {", "\tcolor: red;", "}"};
        s.FileTypes = {"mkv", "", "mp4"};
        // Drops the two directories loaded from the file; without this the new one would be the
        // third and VidDirs would be 3.
        s.ClearDirs();
        TVideoDirectory &d = s.AddDir();
        d.Dir = "/srv/Videos & more";
        d.Name = "Vids";
        d.Descend = false;
        // A cleared shortcut keeps its line in the file as "3=", since an absent entry would bring
        // the built-in Space back at the next load.
        s.KeyCommands.Items(2).Key = 0;
        s.Save();
    }
    std::string keys;
    const char *texts[] = {"Ctrl+P", "Ctrl+S", "",        "Shift+Ctrl+F", "Shift+Ctrl+B", "Ctrl+F",
                           "Ctrl+B", "F2",     "F3",      "F4",           "F5",           "F6",
                           "F7",     "F8",     "Ctrl+F8", "Ctrl+F9",      "Ctrl+F10",     "F9",
                           "F10",    "Ctrl+E", "Ctrl+A"};
    for (int i = 0; i < 21; ++i)
        keys += std::to_string(i + 1) + "=" + texts[i] + "\n";
    // Pins the order of sections and keys byte for byte. The tab before "color" and the ampersand
    // in the path are written as they are, without quoting or escaping.
    EXPECT_EQ(TTempDir::Read(name), "[Settings]\nAutoStart=1\nPort=8080\nBodyColor=#003366\n"
                                    "VidDirs=1\n"
                                    "[CSS]\nCount=3\n1=body {\n2=\tcolor: red;\n3=}\n"
                                    "[FileTypes]\nCount=3\n1=mkv\n2=\n3=mp4\n"
                                    "[VidDir1]\nDescend=0\nDir=/srv/Videos & more\nName=Vids\n"
                                    "[Keys]\n" +
                                        keys);
}

TEST(Settings, SaveAndLoadRoundTrip)
{
    TTempDir dir;
    const std::string name = dir.File("lumbrel.ini");
    {
        TSettings s(name);
        // Port 0, an empty colour and an empty last style line are real values: a load that took
        // them for missing ones would put the defaults back or drop the line.
        s.Port = 0;
        s.BodyColor = "";
        s.CSS.push_back("");
        for (const char *n : {"One", "Two", "Three"}) {
            TVideoDirectory &d = s.AddDir();
            d.Name = n;
            d.Dir = std::string("/srv/") + n;
        }
        s.KeyCommands.Items(5).Key = 0x60 + 7; // keypad 7 is written as the bare digit
        s.KeyCommands.Items(5).Shift = ssAlt;
    } // the destructor saves
    TSettings s(name);
    EXPECT_EQ(s.Port, 0);
    EXPECT_EQ(s.BodyColor, "");
    // The 47 built-in lines and the empty one added above.
    EXPECT_EQ(s.CSS.size(), 48u);
    EXPECT_EQ(s.CSS.back(), "");
    ASSERT_EQ(s.DirCount(), 3);
    EXPECT_EQ(s.Dirs(2).Dir, "/srv/Three");
    // 0x67, keypad 7, was stored as "7" and so comes back as 0x37, the digit on the main row; the
    // Alt modifier is unaffected.
    EXPECT_EQ(s.KeyCommands.Items(5).Key, 0x37);
    EXPECT_EQ(s.KeyCommands.Items(5).Shift, ssAlt);
}

TEST(Settings, FailedSaveRaisesWithTheFileName)
{
    TTempDir dir;
    // The folder "gone" does not exist, so the file cannot be created. The destructor meets the
    // same path at the end of the test, and an exception leaving it would end the whole process.
    TSettings s(dir.File("gone/lumbrel.ini"));
    try {
        s.Save();
        // Reached only if Save returned normally.
        FAIL() << "no error";
    } catch (const std::runtime_error &e) {
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + dir.File("gone/lumbrel.ini"));
    }
}

TEST(Settings, DirsOutsideTheRangeRaise)
{
    TTempDir dir;
    TSettings s(dir.File("lumbrel.ini"));
    // One entry makes 0 the single valid index, so 1 is the first position past the end.
    s.AddDir();
    EXPECT_NO_THROW((void)s.Dirs(0));
    EXPECT_THROW((void)s.Dirs(1), std::out_of_range);
    // A negative index must raise the same error as one that is too large.
    EXPECT_THROW((void)s.Dirs(-1), std::out_of_range);
}

TEST(Settings, VideoFileTest)
{
    TTempDir dir;
    TSettings s(dir.File("lumbrel.ini"));
    // The empty entry has a meaning: it admits names without an extension, such as "noext" and
    // "trailing.".
    s.FileTypes = {"avi", "MPG", ""};
    struct TCase {
        const char *Name;
        bool Video;
    };
    // The text after the last dot decides, so "a.avi.txt" counts as txt, and ".avi" has the
    // extension avi even with nothing before the dot. Case is ignored on both sides: the list has
    // "MPG" and the file is "movie.mpg".
    const TCase cases[] = {
        {"Holiday.Clip.AVI", true},
        {"movie.avi", true},
        {"movie.mpg", true},
        {"noext", true},
        {"movie.mkv", false},
        {"lb_readme.txt", false},
        {"trailing.", true},
        {"a.avi.txt", false},
        {".avi", true},
    };
    for (const TCase &c : cases)
        EXPECT_EQ(s.IsVideoFile(c.Name), c.Video) << c.Name;
    s.FileTypes = {"avi"};
    // The same name as above, now refused because the list no longer has an empty entry.
    EXPECT_FALSE(s.IsVideoFile("noext"));
    // Extensions are cut at 100 characters before the comparison.
    s.FileTypes = {std::string(100, 'x')};
    // The 150 characters are cut to 100 and then equal the entry of exactly 100.
    EXPECT_TRUE(s.IsVideoFile("a." + std::string(150, 'x')));
}

TEST(Settings, StyleTextJoinsLinesWithCrLf)
{
    TTempDir dir;
    TSettings s(dir.File("lumbrel.ini"));
    s.CSS = {"a", "", "b"};
    // Each line gets its own line end, the last one too, so the empty middle line shows as two in
    // a row.
    EXPECT_EQ(s.StyleText(), "a\r\n\r\nb\r\n");
    s.CSS.clear();
    // No lines give no text at all, not a single line end.
    EXPECT_EQ(s.StyleText(), "");
}

TEST(Settings, InstanceIsCreatedOnceAndSavedWhenReleased)
{
    TTempDir dir;
    // Has to come before the first call of Instance, which creates the object from this file.
    TSettings::SetInstanceFileName(dir.File("lumbrel.ini"));
    TSettings &a = TSettings::Instance();
    a.Port = 1234;
    EXPECT_EQ(&TSettings::Instance(), &a);
    // Destroys the object, which saves it. The reference taken above is dangling from here on and
    // must not be used.
    TSettings::ReleaseInstance();
    EXPECT_NE(TTempDir::Read(dir.File("lumbrel.ini")).find("Port=1234\n"), std::string::npos);
    // This call builds a new object, so the port can have come only from the file.
    EXPECT_EQ(TSettings::Instance().Port, 1234);
    TSettings::ReleaseInstance();
    // The file name is shared state that outlives the test; left alone, it would still point into
    // this test's directory when a later test asks for the instance.
    TSettings::SetInstanceFileName("");
}

/// The text a save writes for the defaults, without [Access].
std::string DefaultFileText()
{
    TTempDir dir;
    const std::string name = dir.File("lumbrel.ini");
    // The temporary is gone at the end of this statement, so its destructor has also run before
    // the file is read. Producing the text by a save keeps the tests that use it in step with the
    // defaults.
    TSettings(name).Save();
    return TTempDir::Read(name);
}

TEST(Settings, AccessSectionSurvivesSaveAndLoadByteForByte)
{
    // The hash contains dollar signs, commas and further equals signs, so the value must run from
    // the first equals sign to the end of the line.
    const std::string access =
        "[Access]\nAllowedNames=router.lan, proxy.example\nListenAddress=127.0.0.1\n"
        "PasswordHash=$argon2id$v=19$m=65536,t=2,p=1$c2FsdHNhbHRzYWx0c2FsdA$"
        "aGFzaGhhc2hoYXNoaGFzaA\n";
    TTempDir dir;
    const std::string name = dir.Write("lumbrel.ini", DefaultFileText() + access);
    {
        // Const, yet able to save: saving leaves the settings themselves unchanged.
        const TSettings s(name);
        EXPECT_EQ(s.Access.AllowedNames, "router.lan, proxy.example");
        EXPECT_EQ(s.Access.ListenAddress, "127.0.0.1");
        EXPECT_EQ(s.Access.PasswordHash.rfind("$argon2id$v=19$m=65536,t=2,p=1$", 0), 0u);
        s.Save();
    }
    EXPECT_EQ(TTempDir::Read(name), DefaultFileText() + access);
    // A load and save with no change in between, to show that the text has settled after the first
    // round.
    TSettings(name).Save();
    EXPECT_EQ(TTempDir::Read(name), DefaultFileText() + access);
}

TEST(Settings, FileWithoutAccessSavesWithoutIt)
{
    struct TCase {
        const char *Name;
        std::function<void(TSettings &)> Change;
        std::string Expected; ///< what follows the default layout
    };
    // The section appears as soon as one of its fields is set, and then with all three keys, the
    // unset ones empty.
    const TCase cases[] = {
        {"untouched", [](TSettings &) {}, ""},
        {"hash set", [](TSettings &s) { s.Access.PasswordHash = "$argon2id$x"; },
         "[Access]\nAllowedNames=\nListenAddress=\nPasswordHash=$argon2id$x\n"},
        {"address set", [](TSettings &s) { s.Access.ListenAddress = "192.0.2.1"; },
         "[Access]\nAllowedNames=\nListenAddress=192.0.2.1\nPasswordHash=\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        TTempDir dir;
        const std::string name = dir.Write("lumbrel.ini", DefaultFileText());
        {
            TSettings s(name);
            c.Change(s);
            s.Save();
        }
        // For the untouched case nothing may follow the default layout: reading a file without the
        // section must not add it.
        EXPECT_EQ(TTempDir::Read(name), DefaultFileText() + c.Expected);
    }
    // A section emptied by hand stays, empty.
    TTempDir dir;
    // An empty section differs from an absent one: its presence in the file is enough to have it
    // written back, now with its keys.
    const std::string name = dir.Write("lumbrel.ini", DefaultFileText() + "[Access]\n");
    TSettings(name).Save();
    EXPECT_EQ(TTempDir::Read(name),
              DefaultFileText() + "[Access]\nAllowedNames=\nListenAddress=\nPasswordHash=\n");
}

TEST(Settings, NetworkSectionIsReadAndWrittenBack)
{
    struct TCase {
        const char *Name;
        std::string Section; ///< what follows the default layout in the file
        std::function<void(TSettings &)> Change;
        bool Announce;
        std::string PlayerName; ///< empty: the host's name
        std::string Saved;      ///< what follows the default layout after a save
    };
    // Without the section the player is announced under the host's name. The section is written
    // when the file had it or a value differs from the default, and then with both keys. Quotation
    // marks belong to the name and are not stripped.
    const TCase cases[] = {
        {"absent", "", [](TSettings &) {}, true, "", ""},
        {"announce off", "[Network]\nAnnounce=0\n", [](TSettings &) {}, false, "",
         "[Network]\nAnnounce=0\nName=\n"},
        {"a name", "[Network]\nName=Living room \"TV\"\n", [](TSettings &) {}, true,
         "Living room \"TV\"", "[Network]\nAnnounce=1\nName=Living room \"TV\"\n"},
        {"emptied by hand", "[Network]\n", [](TSettings &) {}, true, "",
         "[Network]\nAnnounce=1\nName=\n"},
        {"absent, turned off", "", [](TSettings &s) { s.Network.Announce = false; }, false, "",
         "[Network]\nAnnounce=0\nName=\n"},
        {"absent, named", "", [](TSettings &s) { s.Network.Name = "Kitchen"; }, true, "Kitchen",
         "[Network]\nAnnounce=1\nName=Kitchen\n"},
    };
    char host[256] = {};
    // One byte less than the buffer is offered, so the last zero stays and ends the string even if
    // the host name is cut.
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        TTempDir dir;
        const std::string name = dir.Write("lumbrel.ini", DefaultFileText() + c.Section);
        {
            TSettings s(name);
            c.Change(s);
            EXPECT_EQ(s.Network.Announce, c.Announce);
            // PlayerName gives the name in effect, while Network.Name stays empty; that is why the
            // file keeps "Name=" and not the host's name.
            EXPECT_EQ(s.PlayerName(), c.PlayerName.empty() ? std::string(host) : c.PlayerName);
            s.Save();
        }
        EXPECT_EQ(TTempDir::Read(name), DefaultFileText() + c.Saved);
        // What was saved loads as it was set, and saves again byte for byte.
        const TSettings again(name);
        EXPECT_EQ(again.Network.Announce, c.Announce);
        EXPECT_EQ(again.PlayerName(), c.PlayerName.empty() ? std::string(host) : c.PlayerName);
        again.Save();
        EXPECT_EQ(TTempDir::Read(name), DefaultFileText() + c.Saved);
    }
}

// One long-lived object and several short-lived ones share a file, to settle whose [Access] values
// survive when the long-lived one saves.
TEST(Settings, AccessWrittenMeanwhileByAnotherProcessIsKept)
{
    TTempDir dir;
    const std::string name = dir.Write("lumbrel.ini", DefaultFileText());
    TSettings running(name);
    // Held in memory only until the save further down, so the reload in between must not throw it
    // away.
    running.Port = 8081;
    // The command line sets a password while the program runs.
    {
        TSettings commandLine(name);
        // Written to the file when this object is destroyed at the end of the block.
        commandLine.Access.PasswordHash = "$argon2id$new";
    }
    running.ReloadAccess();
    EXPECT_EQ(running.Access.PasswordHash, "$argon2id$new");
    {
        TSettings commandLine(name);
        // This time there is no reload: the running object still holds the old hash while the file
        // no longer does.
        commandLine.Access.PasswordHash.clear();
        commandLine.Access.AllowedNames = "box.lan";
    }
    // The running program's save keeps what the file holds, as it changed nothing there itself.
    running.Save();
    const TSettings after(name);
    // The short-lived objects had saved port 80; outside [Access] the running object's own value
    // wins.
    EXPECT_EQ(after.Port, 8081);
    // Writing back the hash from memory would have restored a password that had just been removed.
    EXPECT_EQ(after.Access.PasswordHash, "");
    EXPECT_EQ(after.Access.AllowedNames, "box.lan");
    // What the program changes itself is written.
    running.Access.ListenAddress = "127.0.0.1";
    running.Save();
    // A field the object has changed itself does replace what is in the file.
    EXPECT_EQ(TSettings(name).Access.ListenAddress, "127.0.0.1");
}

TEST(Settings, FilesLiveBesideAProgramOutsideTheSystemFoldersElsePerUser)
{
    TTempDir dir;
    const std::string config = dir.File("config");
    const TScopedEnv xdg("XDG_CONFIG_HOME", config);
    // The folder is passed with its trailing slash and returned the same way, so a file name can
    // be appended directly.
    const std::string own = dir.File("bin") + "/";
    std::filesystem::create_directory(own);
    EXPECT_EQ(DataDirFor(own), own);
    // Choosing the program's own folder must not create the per-user one as a side effect.
    EXPECT_FALSE(std::filesystem::exists(config));
    // Also for root, who could write there: the package manager's folders are not for settings.
    for (const char *system : {"/usr/bin/", "/usr/local/bin/", "/bin/", "/sbin/"}) {
        SCOPED_TRACE(system);
        EXPECT_EQ(DataDirFor(system), config + "/lumbrel/");
        // The call creates the folder, along with the parent that did not exist before the first
        // round; the later rounds find it there and must give the same answer.
        EXPECT_TRUE(std::filesystem::is_directory(config + "/lumbrel"));
    }
    const TScopedEnv noXdg("XDG_CONFIG_HOME", std::nullopt);
    const TScopedEnv home("HOME", dir.File("home"));
    std::filesystem::create_directory(dir.File("home"));
    // With XDG_CONFIG_HOME gone, the path falls back to .config under HOME.
    EXPECT_EQ(DataDirFor("/usr/bin/"), dir.File("home") + "/.config/lumbrel/");
}

} // namespace

// Checks when [Library] is written: if the file had it or if one of its values is off. Each case
// loads, compares, changes, saves, and then loads and saves once more.
TEST(Settings, LibrarySectionRemembersAndKeepsListingsByDefaultAndIsWrittenBackWhenPresentOrOff)
{
    struct TCase {
        const char *Name;
        std::string Section; ///< what follows the default layout in the file
        std::function<void(TSettings &)> Change;
        bool Remember;        ///< as loaded
        bool Keep;            ///< KeepListings as loaded
        std::string Expected; ///< what follows the default layout after the save
    };
    // Remember and Keep describe the state before Change runs, so "absent, turned off" still
    // expects true for both, and the change shows only in Expected.
    const TCase cases[] = {
        {"absent", "", [](TSettings &) {}, true, true, ""},
        {"absent, turned off", "", [](TSettings &s) { s.Remember = false; }, true, true,
         "[Library]\nRemember=0\n"},
        {"off", "[Library]\nRemember=0\n", [](TSettings &) {}, false, true,
         "[Library]\nRemember=0\n"},
        {"on", "[Library]\nRemember=1\n", [](TSettings &) {}, true, true,
         "[Library]\nRemember=1\n"},
        {"off, turned on", "[Library]\nRemember=0\n", [](TSettings &s) { s.Remember = true; },
         false, true, "[Library]\nRemember=1\n"},
        {"empty section", "[Library]\n", [](TSettings &) {}, true, true, "[Library]\nRemember=1\n"},
        // KeepListings is written back only where the file had it or it is off.
        {"listings not kept from now on", "", [](TSettings &s) { s.KeepListings = false; }, true,
         true, "[Library]\nRemember=1\nKeepListings=0\n"},
        {"listings not kept", "[Library]\nKeepListings=0\n", [](TSettings &) {}, true, false,
         "[Library]\nRemember=1\nKeepListings=0\n"},
        {"listings kept, as written", "[Library]\nRemember=0\nKeepListings=1\n", [](TSettings &) {},
         false, true, "[Library]\nRemember=0\nKeepListings=1\n"},
        {"listings kept again", "[Library]\nKeepListings=0\n",
         [](TSettings &s) { s.KeepListings = true; }, true, false,
         "[Library]\nRemember=1\nKeepListings=1\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        TTempDir dir;
        const std::string name = dir.Write("lumbrel.ini", DefaultFileText() + c.Section);
        {
            TSettings s(name);
            EXPECT_EQ(s.LoadProblem(), "");
            EXPECT_EQ(s.Remember, c.Remember);
            EXPECT_EQ(s.KeepListings, c.Keep);
            // The snapshot is taken before the change, so it must agree with the value just
            // loaded.
            EXPECT_EQ(s.ListingSnapshot()->KeepListings, c.Keep);
            c.Change(s);
            s.Save();
        }
        EXPECT_EQ(TTempDir::Read(name), DefaultFileText() + c.Expected);
        {
            TSettings again(name);
            // The expected text doubles as the expected state: a value is on unless the text turns
            // it off, which also covers the case where the section is not written at all.
            EXPECT_EQ(again.Remember, c.Expected.find("Remember=0") == std::string::npos);
            EXPECT_EQ(again.KeepListings, c.Expected.find("KeepListings=0") == std::string::npos);
            again.Save();
        }
        EXPECT_EQ(TTempDir::Read(name), DefaultFileText() + c.Expected) << "a second save";
    }
    // A file of this section alone is this program's file, not one to keep aside.
    TTempDir dir;
    const std::string name = dir.Write("lumbrel.ini", "[Library]\nRemember=0\n");
    // The temporary has been destroyed when this statement ends, so a copy made while loading or
    // saving would exist by the next check.
    EXPECT_FALSE(TSettings(name).Remember);
    EXPECT_FALSE(std::filesystem::exists(name + ".bak"));
}
