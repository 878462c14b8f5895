// The order of names: the comparison itself and the listing that uses it.
#include "base/u_Text.h"
#include "config/u_Settings.h"
#include "library/u_FileListClasses.h"
#include "support/NameOrder.h"
#include "support/TempDir.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>

namespace
{

TEST(NaturalOrder, SortsTheTableIntoItsOrder)
{
    std::vector<std::string> names = Scrambled(NamesInOrder());
    std::sort(names.begin(), names.end(), NaturalLess);
    EXPECT_EQ(names, NamesInOrder());
}

TEST(NaturalOrder, IsATotalOrderOverTheTable)
{
    const std::vector<std::string> &names = NamesInOrder();
    for (std::size_t i = 0; i < names.size(); ++i)
        for (std::size_t j = 0; j < names.size(); ++j)
            EXPECT_EQ(NaturalLess(names[i], names[j]), i < j) << names[i] << " | " << names[j];
}

TEST(NaturalOrder, Pairs)
{
    struct TCase {
        const char *Less, *More;
    };
    const TCase cases[] = {
        {"", "a"},
        {"a", "a "},
        {"a", "A "},
        {"A", "a"},
        {"Episode 2", "episode 10"},
        {"x9", "x10"},
        {"x09", "x9"},
        {"x9", "x0010"},
        {"0", "00"},
        {"01.avi", "1.avi"},
        {"2 b", "02 c"},
        {"\xc3\xa0", "\xc3\xa9"}, // à, é
        {"\xc3\x80", "\xc3\xa0"}, // À, à: equal but for case
        {"\xc3\xa0", "\xc3\x89"}, // à, É
        {"\xc5\x81"
         "a",
         "\xc5\x82"
         "b"}, // Ł, ł
        {"\xc4\xb9"
         "a",
         "\xc4\xba"
         "b"},                                    // Ĺ, ĺ (capital at the odd place)
        {"\xce\x91\xce\xb2", "\xce\xb1\xce\x93"}, // Αβ, αΓ
        {"\xd0\x81", "\xd1\x91"},                 // Ё, ё
        {"z", "\xc3\xa0"},
        {"\xf0\x9f\x8e\xac", "\xff"}, // a character of four bytes, then a stray byte
        {"\xc3", "\xc3\xc3"},
    };
    for (const TCase &c : cases) {
        EXPECT_TRUE(NaturalLess(c.Less, c.More)) << c.Less << " < " << c.More;
        EXPECT_FALSE(NaturalLess(c.More, c.Less)) << c.More << " > " << c.Less;
    }
    for (const char *name : {"", "a", "Episode 10", "\xff", "007"})
        EXPECT_FALSE(NaturalLess(name, name)) << name;
}

/// The order of names by their cached keys, ties broken by the bytes, as a listing sorts.
bool KeyLess(const std::string &a, const std::string &b)
{
    const std::string ka = NaturalKey(a), kb = NaturalKey(b);
    return ka != kb ? ka < kb : a < b;
}

TEST(NaturalOrder, KeysOrderEveryPairAsTheComparisonDoes)
{
    std::vector<std::string> names = NamesInOrder();
    for (const char *extra : {"",
                              "0",
                              "00",
                              "000",
                              "1",
                              "01",
                              "9",
                              "10",
                              "a",
                              "A",
                              "a0",
                              "a00",
                              "a00b",
                              "a0b",
                              "a 0",
                              "a/0",
                              "a:0",
                              "a/",
                              "a:",
                              "/",
                              ":",
                              "9:",
                              "9/",
                              "1a",
                              "01a",
                              "1 a",
                              "file10b",
                              "file1 0",
                              "file1",
                              "file1.avi",
                              "file01.avi",
                              "x9y",
                              "x10y",
                              "x9",
                              "x009z",
                              "007",
                              "7",
                              "7x",
                              "99999999999999999999",
                              "100000000000000000000",
                              "0099999999999999999999",
                              "\xc3\x80",
                              "\xc3\xa0",
                              "\xc3\x89",
                              "\xc3\xa9",
                              "\xc5\x81",
                              "\xc5\x82",
                              "\xc4\xb9",
                              "\xc4\xba",
                              "\xce\x91",
                              "\xce\xb1",
                              "\xd0\x81",
                              "\xd1\x91",
                              "\xc5\xb8",
                              "\xc3\xbf",
                              "\xf0\x9f\x8e\xac",
                              "\xff",
                              "\xc3",
                              "\xc3\xc3",
                              "\xe2\x82",
                              "1\xff",
                              "1\xc3\xa9",
                              "Episode 2",
                              "episode 2",
                              "Episode 02",
                              "EPISODE 10"})
        names.emplace_back(extra);
    for (const std::string &a : names)
        for (const std::string &b : names)
            EXPECT_EQ(KeyLess(a, b), NaturalLess(a, b)) << a << " | " << b;

    std::vector<std::string> sorted = Scrambled(NamesInOrder());
    std::sort(sorted.begin(), sorted.end(), KeyLess);
    EXPECT_EQ(sorted, NamesInOrder());
}

TEST(NaturalOrder, FoldedTextFoldsAsTheOrderDoes)
{
    const std::pair<const char *, const char *> cases[] = {
        {"Episode 10.AVI", "episode 10.avi"},
        {"\xc3\x89T\xc3\x89", "\xc3\xa9t\xc3\xa9"},               // ÉTÉ
        {"\xd0\xaf\xd0\x81", "\xd1\x8f\xd1\x91"},                 // ЯЁ
        {"\xce\x91\xc5\x81\xc5\xb8", "\xce\xb1\xc5\x82\xc3\xbf"}, // ΑŁŸ
        {"a\xff"
         "B\xc3",
         "a\xff"
         "b\xc3"}, // bytes that are no UTF-8
    };
    for (const auto &[text, folded] : cases)
        EXPECT_EQ(FoldedText(text), folded) << text;
}

class ListingOrderTest : public ::testing::Test
{
protected:
    ListingOrderTest() : Settings(Tmp.File("lumbrel.ini"))
    {
        Settings.FileTypes = {"avi"};
        TVideoDirectory &dir = Settings.AddDir();
        dir.Dir = Tmp.File("served");
        dir.Name = "Films";
        std::filesystem::create_directories(dir.Dir);
    }
    TTempDir Tmp;
    TSettings Settings;
};

TEST_F(ListingOrderTest, FilesAndSubDirectoriesComeInNameOrder)
{
    for (const std::string &name : Scrambled(NamesInOrder())) {
        Tmp.Write("served/" + name, "x");
        std::filesystem::create_directory(Tmp.File("served/dir " + name));
    }
    const TFileEntryList list(0, "", Settings);
    std::vector<std::string> files, dirs, expectedDirs;
    for (int i = 0; i < list.FileCount(); ++i)
        files.emplace_back(list.Files(i).RelPath);
    for (int i = 0; i < list.SubDirCount(); ++i)
        dirs.emplace_back(list.SubDirs(i).RelPath);
    for (const std::string &name : NamesInOrder())
        expectedDirs.push_back("dir " + name);
    EXPECT_EQ(files, NamesInOrder());
    EXPECT_EQ(dirs, expectedDirs);
}

TEST_F(ListingOrderTest, NamesThatAgreeForLongComeInNameOrder)
{
    // Names that share a start, and names that go on alike well past it before they differ, the
    // bytes in another order than the names' (9 before 10, by case, "01" against "1").
    const std::vector<std::string> names = {
        "A.avi",
        "Long Title, Part 9.avi",
        "Long Title, Part 10.avi",
        "long title, part 10 b.avi",
        "Long Title, Part 10 C.avi",
        "Long Title, Part 010 d.avi",
        "Long Title, Part 10 d.avi",
        "Long Title, Part 10 e.avi",
        "Long Title, Part 10 E.avi",
        "Long Title, Part 11.avi",
        "Longer Title, Part 1.avi",
        "longer title, part 2.avi",
    };
    for (const std::string &name : Scrambled(names))
        Tmp.Write("served/" + name, "x");
    std::vector<std::string> expected = names;
    std::sort(expected.begin(), expected.end(), NaturalLess);

    const TFileEntryList list(0, "", Settings);
    std::vector<std::string> files;
    for (int i = 0; i < list.FileCount(); ++i)
        files.emplace_back(list.Files(i).RelPath);
    EXPECT_EQ(files, expected);
}

} // namespace
