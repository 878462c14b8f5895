// The INI layer: reading rules, write order and the safe whole-file write.
#include "config/u_IniFile.h"
#include "support/TempDir.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Writes small INI files byte for byte into a temporary folder, opens them with TIniFile and
// compares the values read, the read state and the text written back. The reading tests go from
// single lines up to the size limit and on to paths that are missing or no regular file. The
// writing tests change values in memory, where Text shows them at once, and UpdateFile then puts
// them on disk. A problem in reading is kept as a state and a message, while a failed write
// throws.
TEST(IniFileRead, StringsFollowPrivateProfileRules)
{
    TTempDir dir;
    const std::string name = dir.Write("a.ini", "[Settings]\r\n"
                                                "Color=red\r\n"
                                                "Empty=\r\n"
                                                " Spaced = keeps its spaces \r\n"
                                                "\r\n"
                                                "; a comment=not a key\r\n"
                                                "no equals sign here\r\n"
                                                "[CSS]\r\n"
                                                "1=\tfont-size: 10pt;\r\n");
    const TIniFile ini(name);
    EXPECT_EQ(ini.ReadString("Settings", "Color", "d"), "red");
    EXPECT_EQ(ini.ReadString("SETTINGS", "color", "d"), "red");
    EXPECT_EQ(ini.ReadString("Settings", "Empty", "d"), "");
    // Spaces around the key are dropped, but the value begins right after the equals sign and
    // keeps its own, as the tab in [CSS] shows.
    EXPECT_EQ(ini.ReadString("Settings", "Spaced", "d"), " keeps its spaces ");
    EXPECT_EQ(ini.ReadString("Settings", "Missing", "d"), "d");
    EXPECT_EQ(ini.ReadString("Nowhere", "Color", "d"), "d");
    // This line holds an equals sign too, so but for its semicolon it would read as a key.
    EXPECT_EQ(ini.ReadString("Settings", "; a comment", "d"), "d");
    EXPECT_EQ(ini.ReadString("CSS", "1", "d"), "\tfont-size: 10pt;");
    // A missing file does not make the constructor throw; it reads like an empty one and gives the
    // default.
    EXPECT_EQ(TIniFile(dir.File("missing.ini")).ReadString("Settings", "Color", "d"), "d");
}

TEST(IniFileRead, DuplicateSectionsAndKeysReadTheFirst)
{
    TTempDir dir;
    // [S] and [s] count as one section: k is first found as 1, while j, which only the second part
    // holds, is still found as 4.
    const TIniFile ini(dir.Write("a.ini", "[S]\nk=1\nk=2\n[T]\nx=0\n[s]\nk=3\nj=4\n"));
    EXPECT_EQ(ini.ReadString("S", "k", ""), "1");
    EXPECT_EQ(ini.ReadString("S", "j", ""), "4");
}

TEST(IniFileRead, LongValuesAreReadAndWrittenBackWhole)
{
    // Up to the file's size limit, around the old cut at 2,047 bytes and far beyond it.
    for (const std::size_t length : {std::size_t{2047}, std::size_t{2048}, std::size_t{5000},
                                     std::size_t{4'000'000}, TIniFile::MaxFileSize - 16}) {
        std::string value(length, 'v');
        // The ends differ from the filling, so a value cut or shifted at either end cannot pass.
        value.front() = '<';
        value.back() = '>';
        // The text adds 15 bytes to the value (4 + 2 + 1 + 8), so the longest case makes a file
        // one byte below MaxFileSize.
        const std::string text = "[S]\nk=" + value + "\nafter=1\n";
        TTempDir dir;
        const std::string name = dir.Write("a.ini", text);
        const TIniFile ini(name);
        ASSERT_EQ(ini.ReadState(), TIniFile::TReadState::Read) << length;
        EXPECT_EQ(ini.ReadString("S", "k", "").size(), length);
        EXPECT_EQ(ini.ReadString("S", "k", ""), value) << length;
        EXPECT_EQ(ini.ReadString("S", "after", ""), "1") << length;
        EXPECT_EQ(ini.ReadString("S", "missing", value), value) << "a long default is cut";
        // Nothing was changed since reading, so the file must come back byte for byte.
        ini.UpdateFile();
        EXPECT_EQ(TTempDir::Read(name), text) << length;
    }
}

TEST(IniFileRead, KeyNamesInFileOrder)
{
    TTempDir dir;
    const TIniFile ini(dir.Write("a.ini", "[S]\n b =1\nA=2\nb=3\n[T]\n[s]\nc=4\n"));
    // The second b is a duplicate and is not listed again, and c follows from the later [s]. Names
    // keep the spelling of the file.
    EXPECT_EQ(ini.KeyNames("s"), (std::vector<std::string>{"b", "A", "c"}));
    EXPECT_EQ(ini.KeyNames("T"), std::vector<std::string>{});
    EXPECT_EQ(ini.KeyNames("missing"), std::vector<std::string>{});
}

TEST(IniFileRead, IntegersAndBooleans)
{
    struct TCase {
        const char *Text;
        int32_t Expected; // with default 80
    };
    // $ or 0x marks hexadecimal, and anything that does not parse as a whole gives the default, so
    // 12abc is 80 and not 12. $FFFFFFFF fills all 32 bits and reads as -1; 0x123456789 needs more
    // than 32 and is refused.
    const TCase cases[] = {
        {"8080", 8080},    {"0x1F90", 8080}, {"0X1f90", 8080}, {"$1F90", 8080}, {"-5", -5},
        {"+7", 7},         {" 12 ", 12},     {"0x", 80},       {"$", 80},       {"", 80},
        {"abc", 80},       {"12abc", 80},    {"1F90", 80},     {"0x-1", 80},    {"99999999999", 80},
        {"$FFFFFFFF", -1}, {"0", 0},         {"--1", 80},      {"+-1", 80},     {"0x123456789", 80},
    };
    for (const TCase &c : cases) {
        TTempDir dir;
        const TIniFile ini(dir.Write("a.ini", std::string("[S]\nk=") + c.Text + "\n"));
        EXPECT_EQ(ini.ReadInteger("S", "k", 80), c.Expected) << "value \"" << c.Text << '"';
    }

    TTempDir dir;
    const TIniFile ini(dir.Write("b.ini", "[S]\none=1\nzero=0\nword=yes\ntwo=2\n"));
    EXPECT_TRUE(ini.ReadBool("S", "one", false));
    EXPECT_TRUE(ini.ReadBool("S", "two", false));
    EXPECT_FALSE(ini.ReadBool("S", "zero", true));
    // "yes" is no number, so the default decides; asking with both defaults shows it.
    EXPECT_TRUE(ini.ReadBool("S", "word", true));
    EXPECT_FALSE(ini.ReadBool("S", "word", false));
    EXPECT_TRUE(ini.ReadBool("S", "missing", true));
}

TEST(IniFileRead, BinaryGarbageLoadsWithoutHarm)
{
    std::string garbage;
    // 7919 is odd, so each run of 256 steps yields all 256 byte values, among them NUL, line ends
    // and brackets, in the same order on each run.
    for (int i = 0; i < 70000; ++i)
        garbage += static_cast<char>((i * 7919) % 256);
    // The first line end closes whatever line the garbage left open, so that [S] starts a line of
    // its own. The last bracket is a header cut off by the end of the file.
    garbage += "\n[S]\nk=v\n[";
    TTempDir dir;
    const TIniFile ini(dir.Write("a.ini", garbage));
    EXPECT_EQ(ini.ReadString("S", "k", ""), "v");
}

TEST(IniFileRead, AByteOrderMarkIsSkippedAndNotWrittenBack)
{
    const std::string bom = "\xEF\xBB\xBF";
    TTempDir dir;
    const TIniFile ini(
        dir.Write("a.ini", bom + "[Settings]\r\nPort=8080\r\n[VidDir1]\r\nDir=/v\r\n"));
    EXPECT_EQ(ini.ReadState(), TIniFile::TReadState::Read);
    EXPECT_EQ(ini.ReadInteger("Settings", "Port", 80), 8080);
    EXPECT_EQ(ini.ReadString("VidDir1", "Dir", ""), "/v");
    // Besides the mark, the carriage returns are gone: the text kept in memory ends its lines with
    // \n alone.
    EXPECT_EQ(ini.Text(), "[Settings]\nPort=8080\n[VidDir1]\nDir=/v\n");
    // Only at the very start is it a mark; elsewhere it is text like any other.
    const TIniFile later(dir.Write("b.ini", "[S]\nk=" + bom + "v\n" + bom + "[T]\nx=1\n"));
    EXPECT_EQ(later.ReadString("S", "k", ""), bom + "v");
    EXPECT_FALSE(later.SectionExists("T"));
    // With the mark in front, [T] is no header, so x still belongs to S.
    EXPECT_EQ(later.ReadString("S", "x", ""), "1");
}

TEST(IniFileRead, APathThatIsNoRegularFileIsNeverOpened)
{
    TTempDir dir;
    const std::string fifo = dir.File("fifo.ini");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    std::filesystem::create_directory(dir.File("dir.ini"));
    // A link is judged by what it leads to. Reading /dev/zero would never meet an end.
    std::filesystem::create_symlink("/dev/zero", dir.File("zero.ini"));
    std::filesystem::create_symlink(fifo, dir.File("tofifo.ini"));
    for (const std::string &path : {fifo, dir.File("dir.ini"), dir.File("zero.ini"),
                                    dir.File("tofifo.ini"), std::string("/dev/null")}) {
        SCOPED_TRACE(path);
        // Opening the FIFO would wait for a writer: read on the side, and free it if stuck.
        auto reading = std::async(std::launch::async, [&] { return TIniFile(path); });
        if (reading.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << "the read did not end";
            // Opening the write end lets a reader stuck in its open go on, and closing it gives
            // that reader the end of the file, so that get() below can return.
            close(open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
        }
        const TIniFile ini = reading.get();
        EXPECT_EQ(ini.ReadState(), TIniFile::TReadState::NotAFile);
        EXPECT_EQ(ini.ReadProblem(), path + " is not a regular file");
        EXPECT_TRUE(ini.SectionNames().empty());
    }
}

TEST(IniFileRead, ReadStatesOfFilesThatCannotBeRead)
{
    TTempDir dir;
    dir.Write("plain", "not a directory");
    std::filesystem::create_symlink("loop.ini", dir.File("loop.ini"));
    // A path that leads through a plain file is Unreadable and not Missing, and its message ends
    // with the system's own error text. An empty file counts as Read, so the state tells it from a
    // missing one.
    const struct {
        std::string Path;
        TIniFile::TReadState State;
        std::string Problem;
    } cases[] = {
        {dir.File("missing.ini"), TIniFile::TReadState::Missing, ""},
        {dir.File("plain/a.ini"), TIniFile::TReadState::Unreadable,
         "Cannot read " + dir.File("plain/a.ini") + ": Not a directory"},
        {dir.File("loop.ini"), TIniFile::TReadState::Unreadable,
         "Cannot read " + dir.File("loop.ini") + ": Too many levels of symbolic links"},
        {dir.Write("empty.ini", ""), TIniFile::TReadState::Read, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Path);
        const TIniFile ini(c.Path);
        EXPECT_EQ(ini.ReadState(), c.State);
        EXPECT_EQ(ini.ReadProblem(), c.Problem);
        EXPECT_EQ(ini.LinesRead(), 0u);
    }
}

TEST(IniFileRead, ReadingStopsAtTheSizeLimitAtALineEnd)
{
    // Lines of 64 bytes; the limit falls in the middle of the line that holds "cut".
    const std::string line = "k" + std::string(56, '0') + "=value\n";
    ASSERT_EQ(line.size(), 64u);
    std::string text = "[S]\nfirst=1\n";
    while (text.size() + line.size() <= TIniFile::MaxFileSize - 10)
        text += line;
    const std::string whole = text;
    // The loop leaves 10 to 73 bytes below the limit and this line takes 105. Its key and at least
    // six c's therefore lie inside the limit, and taking the line as cut would give a wrong value.
    text += "cut=" + std::string(100, 'c') + "\n[T]\nlate=1\n";
    TTempDir dir;
    const TIniFile big(dir.Write("big.ini", text));
    EXPECT_EQ(big.ReadState(), TIniFile::TReadState::TooLarge);
    EXPECT_EQ(big.ReadProblem(),
              dir.File("big.ini") + " is larger than 4 MiB; only its first 4 MiB were read");
    EXPECT_EQ(big.ReadString("S", "first", ""), "1");
    EXPECT_FALSE(big.KeyExists("S", "cut")) << "a line cut short was read";
    EXPECT_FALSE(big.SectionExists("T"));

    // Exactly at the limit the file is read whole.
    std::string full = whole;
    // One comment line fills the rest, so the size is exact however many bytes the loop left, and
    // no key is added.
    full += std::string(TIniFile::MaxFileSize - whole.size() - 1, ';') + "\n";
    ASSERT_EQ(full.size(), TIniFile::MaxFileSize);
    const TIniFile fits(dir.Write("fits.ini", full));
    EXPECT_EQ(fits.ReadState(), TIniFile::TReadState::Read);
    EXPECT_EQ(fits.ReadProblem(), "");
}

TEST(IniFileRead, LinesReadCountsLinesThatHoldMoreThanSpace)
{
    TTempDir dir;
    const TIniFile ini(dir.Write("a.ini", "\n  \r\n; note\ngarbage\n[S]\n\tk=v\n"));
    // Counted are the comment, the garbage, the header and the key; the empty line and the one
    // with just spaces and a carriage return are not.
    EXPECT_EQ(ini.LinesRead(), 4u);
    EXPECT_EQ(ini.SectionNames(), std::vector<std::string>{"S"});
}

TEST(IniFileWrite, NewSectionsAndKeysGoToTheEnd)
{
    TTempDir dir;
    TIniFile ini(dir.Write("a.ini", "[A]\nx=1\n[B]\ny=2\n"));
    ini.WriteString("a", "z", "3");
    ini.WriteString("C", "w", "4");
    ini.WriteInteger("B", "Y", -12);
    ini.WriteBool("C", "t", true);
    ini.WriteBool("C", "f", false);
    ini.WriteString("C", "broken", "two\r\nlines");
    // z goes to the end of its section, not of the file, and Y replaces the value of y under the
    // old spelling. The carriage return and line feed become a space each, so a value cannot start
    // a new line.
    EXPECT_EQ(ini.Text(), "[A]\nx=1\nz=3\n[B]\ny=-12\n[C]\nw=4\nt=1\nf=0\nbroken=two  lines\n");
    ini.UpdateFile();
    EXPECT_EQ(TTempDir::Read(ini.FileName()), ini.Text());
}

TEST(IniFileWrite, FailedWriteRaisesAndLeavesTheOldFileWhole)
{
    TTempDir dir;
    const std::string old = "[S]\nk=old\n";
    const std::string name = dir.Write("a.ini", old);
    TIniFile ini(name, false);
    ini.WriteString("S", "k", std::string(100000, 'n'));

    // A file-size limit makes the write fail part-way, as a full disk would.
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 4096;
    // By default SIGXFSZ would end the test process; ignored, it lets the write return an error.
    // Only the soft limit is lowered, so it can be raised again without privileges.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    try {
        ini.UpdateFile();
        ADD_FAILURE() << "no error raised";
    } catch (const std::runtime_error &e) {
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + name);
    }
    // Reached whether or not UpdateFile threw its runtime_error, as ADD_FAILURE does not leave the
    // test. Left in place, the small limit would break later writes in this process.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(TTempDir::Read(name), old);
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(IniFileWrite, MissingDirectoryRaises)
{
    TTempDir dir;
    TIniFile ini(dir.File("no/such/dir/a.ini"), false);
    ini.WriteString("S", "k", "v");
    EXPECT_THROW(
        {
            try {
                ini.UpdateFile();
            } catch (const std::runtime_error &e) {
                EXPECT_EQ(std::string(e.what()),
                          "Unable to write to " + dir.File("no/such/dir/a.ini"));
                // The inner catch checks the message and throws on, so that EXPECT_THROW still
                // sees the exception and fails if there was none.
                throw;
            }
        },
        std::runtime_error);
}

} // namespace
