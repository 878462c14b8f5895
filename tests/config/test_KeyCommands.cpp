// The shortcut table: built-in rows, lookups, and the text form of shortcuts.
#include "config/u_IniFile.h"
#include "playback/u_KeyCommands.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace
{

// Checks the rows by position: row i must carry command number i + 1, so the order of the table is
// also the numbering of the commands. A row inserted in the middle would shift the numbers after
// it and fail here.
TEST(KeyCommands, BuiltInRows)
{
    TKeyCommnds table;
    ASSERT_EQ(table.Count(), 21);
    const char *expected[][2] = {
        {"Play", "Ctrl+P"},
        {"Stop", "Ctrl+S"},
        {"Pause", "Space"},
        {"Fast Forward", "Shift+Ctrl+F"},
        {"Fast Reverse", "Shift+Ctrl+B"},
        {"Next", "Ctrl+F"},
        {"Previous", "Ctrl+B"},
        {"Rewind 5m", "F2"},
        {"Rewind 1m", "F3"},
        {"Rewind 30s", "F4"},
        {"Forward 30s", "F5"},
        {"Forward 1m", "F6"},
        {"Forward 5m", "F7"},
        {"Mute", "F8"},
        {"Volume 0", "Ctrl+F8"},
        {"Volume 50", "Ctrl+F9"},
        {"Volume 100", "Ctrl+F10"},
        {"Volume Down", "F9"},
        {"Volume Up", "F10"},
        {"Enqueue Dir", "Ctrl+E"},
        {"Anime Back 5s", "Ctrl+A"},
    };
    for (int i = 0; i < 21; ++i) {
        EXPECT_EQ(table.Items(i).Name, expected[i][0]);
        EXPECT_EQ(table.Items(i).Command, i + 1);
        EXPECT_EQ(table.Items(i).ShortCutText(), expected[i][1]);
    }
}

TEST(KeyCommands, LookupByKeyAndName)
{
    TKeyCommnds table;
    EXPECT_EQ(table.CommandForKey(0x50, ssCtrl), 1);
    // Keys are compared together with their modifiers: 0x77 is F8, which alone gives Mute (14) and
    // with Ctrl gives Volume 0 (15).
    EXPECT_EQ(table.CommandForKey(0x77, 0), 14);
    EXPECT_EQ(table.CommandForKey(0x77, ssCtrl), 15);
    // An extra modifier is no match, although Ctrl+P itself is in the table; 0 stands for no
    // command.
    EXPECT_EQ(table.CommandForKey(0x50, ssCtrl | ssShift), 0);
    EXPECT_EQ(table.CommandForKey(0x50, 0), 0);
    EXPECT_EQ(table.CommandForKey(0, 0), 0);

    // With two rows on one shortcut the earlier row wins.
    table.FindByName("stop")->Key = 0x50;
    EXPECT_EQ(table.CommandForKey(0x50, ssCtrl), 1);
    // A key of 0 takes the row out of the lookup, so the same keystroke now reaches Stop, which
    // kept its own Ctrl.
    table.Items(0).Key = 0;
    EXPECT_EQ(table.CommandForKey(0x50, ssCtrl), 2);

    EXPECT_EQ(table.FindByName("VOLUME UP")->Command, 19);
    // The whole name must match, apart from case: five rows begin with this word and none is
    // returned.
    EXPECT_EQ(table.FindByName("Volume"), nullptr);
    // Undoes both edits above, so Ctrl+P is Play again.
    table.LoadDefaults();
    EXPECT_EQ(table.CommandForKey(0x50, ssCtrl), 1);
}

TEST(ShortCutText, ReadingTexts)
{
    struct TCase {
        const char *Text;
        uint16_t Key;
        TShiftState Shift;
    };
    // A text with no usable key gives 0 for the modifiers too, so a misspelt "Ctrl+NoSuchKey" does
    // not leave a bare Ctrl behind. The plus sign can be part of a key name ("Num +"), so
    // splitting at every plus would break that case.
    const TCase cases[] = {
        {"Ctrl+P", 0x50, ssCtrl},
        {"ctrl+p", 0x50, ssCtrl},
        {"^P", 0x50, ssCtrl},
        {"^p", 0x50, ssCtrl},
        {"Alt+Shift+Ctrl+Del", vk::Delete, ssShift | ssAlt | ssCtrl},
        {"shift+SHIFT+f12", 0x7B, ssShift},
        {"Space", vk::Space, 0},
        {"pgdn", vk::Next, 0},
        {"7", 0x37, 0},
        {"Ctrl+", 0, 0},
        {"Shift+Alt+", 0, 0},
        {"", 0, 0},
        {"Ctrl+NoSuchKey", 0, 0},
        {"F25", 0, 0},
        {"Ctrl+Num +", 0x6B, ssCtrl},
        {"Key $E5", 0xE5, 0},
        {"Ctrl+Ctrl", 0x11, ssCtrl},
    };
    for (const TCase &c : cases) {
        // Both start at 99, which no case expects, so a result left unwritten shows as a failure,
        // also where the text is unreadable.
        uint16_t key = 99;
        TShiftState shift = 99;
        TextToShortCut(c.Text, key, shift);
        EXPECT_EQ(key, c.Key) << c.Text;
        EXPECT_EQ(shift, c.Shift) << c.Text;
    }
}

TEST(ShortCutText, EveryNamedKeyRoundTrips)
{
    // The counter needs more than 8 bits: an 8-bit one would wrap from 255 to 0 and never end the
    // loop.
    for (uint16_t key = 8; key < 256; ++key) {
        for (TShiftState shift : {TShiftState(0), ssCtrl, TShiftState(ssShift | ssAlt)}) {
            const std::string text = ShortCutToText(key, shift);
            ASSERT_FALSE(text.empty()) << key;
            uint16_t back = 0;
            TShiftState backShift = 0;
            TextToShortCut(text, back, backShift);
            // Keypad digits are written as bare digits and come back as the main-row digit.
            const uint16_t expected = (key >= 0x60 && key <= 0x69) ? key - 0x30 : key;
            EXPECT_EQ(back, expected) << text;
            EXPECT_EQ(backShift, shift) << text;
        }
    }
    EXPECT_EQ(ShortCutToText(0, ssCtrl), "");
    // Modifiers are written in a fixed order, Shift, Ctrl, Alt, however the flags are combined.
    EXPECT_EQ(ShortCutToText(0x1B, ssShift | ssCtrl | ssAlt), "Shift+Ctrl+Alt+Esc");
    EXPECT_EQ(ShortCutToText(0x08, 0), "BkSp");
    EXPECT_EQ(ShortCutToText(0x87, 0), "F24");
}

TEST(KeyCommands, IniSection)
{
    TTempDir dir;
    // One entry for each situation: 1 is replaced, 2 is absent, 3 is empty, 21 is unreadable and
    // 22 lies past the last row.
    TIniFile in(dir.Write("k.ini", "[Keys]\n1=^Q\n3=\n21=nonsense\n22=Ctrl+Z\n"));
    TKeyCommnds table;
    table.LoadFromIni(in);
    EXPECT_EQ(table.Items(0).ShortCutText(), "Ctrl+Q");
    EXPECT_EQ(table.Items(1).ShortCutText(), "Ctrl+S"); // absent entry: unchanged
    EXPECT_EQ(table.Items(2).ShortCutText(), "");       // empty entry: no shortcut
    // Unreadable text clears the row rather than leaving its built-in Ctrl+A.
    EXPECT_EQ(table.Items(20).ShortCutText(), "");
    EXPECT_EQ(table.CommandForKey(vk::Space, 0), 0);

    TIniFile out(dir.File("out.ini"), false);
    table.SaveToIni(out);
    const std::string text = out.Text();
    // Searching backwards from position 0 can match only at the start, so this is a prefix check.
    // The "^Q" that was read is written in the long form.
    EXPECT_EQ(text.rfind("[Keys]\n1=Ctrl+Q\n2=Ctrl+S\n3=\n4=Shift+Ctrl+F\n", 0), 0u);
    EXPECT_NE(text.find("\n21=\n"), std::string::npos);
    EXPECT_EQ(text.find("22="), std::string::npos);
}

} // namespace
