// Qt key events to the shortcut table's virtual-key codes.
#include "forms/u_QtKeys.h"

#include <gtest/gtest.h>

namespace
{

struct TKeyCase {
    int QtKey;
    Qt::KeyboardModifiers Mods;
    uint16_t Vk;
};

constexpr Qt::KeyboardModifiers None = Qt::NoModifier;
constexpr Qt::KeyboardModifiers Pad = Qt::KeypadModifier;

const TKeyCase KeyCases[] = {
    // letters and digits, whatever the modifiers
    {Qt::Key_A, None, 0x41},
    {Qt::Key_P, Qt::ControlModifier, 0x50},
    {Qt::Key_Z, Qt::ShiftModifier | Qt::AltModifier, 0x5A},
    {Qt::Key_0, None, 0x30},
    {Qt::Key_9, Qt::ControlModifier, 0x39},
    // keypad digits only with the keypad flag
    {Qt::Key_0, Pad, 0x60},
    {Qt::Key_5, Pad, 0x65},
    {Qt::Key_9, Pad | Qt::ControlModifier, 0x69},
    // function keys
    {Qt::Key_F1, None, 0x70},
    {Qt::Key_F2, None, 0x71},
    {Qt::Key_F10, Qt::ControlModifier, 0x79},
    {Qt::Key_F24, None, 0x87},
    {Qt::Key_F25, None, 0},
    // editing and navigation, also from the keypad with Num Lock off
    {Qt::Key_Backspace, None, 0x08},
    {Qt::Key_Tab, None, 0x09},
    {Qt::Key_Backtab, Qt::ShiftModifier, 0x09},
    {Qt::Key_Return, None, 0x0D},
    {Qt::Key_Enter, Pad, 0x0D},
    {Qt::Key_Escape, None, 0x1B},
    {Qt::Key_Space, None, 0x20},
    {Qt::Key_PageUp, None, 0x21},
    {Qt::Key_PageDown, None, 0x22},
    {Qt::Key_End, None, 0x23},
    {Qt::Key_Home, Pad, 0x24},
    {Qt::Key_Left, None, 0x25},
    {Qt::Key_Up, Pad, 0x26},
    {Qt::Key_Right, None, 0x27},
    {Qt::Key_Down, None, 0x28},
    {Qt::Key_Insert, None, 0x2D},
    {Qt::Key_Delete, Pad, 0x2E},
    {Qt::Key_Clear, Pad, 0x0C},
    // punctuation: the unshifted and the shifted symbol of one key give that key
    {Qt::Key_Semicolon, None, 0xBA},
    {Qt::Key_Colon, Qt::ShiftModifier, 0xBA},
    {Qt::Key_Equal, None, 0xBB},
    {Qt::Key_Plus, Qt::ShiftModifier, 0xBB},
    {Qt::Key_Comma, None, 0xBC},
    {Qt::Key_Less, Qt::ShiftModifier, 0xBC},
    {Qt::Key_Minus, None, 0xBD},
    {Qt::Key_Underscore, Qt::ShiftModifier, 0xBD},
    {Qt::Key_Period, None, 0xBE},
    {Qt::Key_Greater, Qt::ShiftModifier, 0xBE},
    {Qt::Key_Slash, None, 0xBF},
    {Qt::Key_Question, Qt::ShiftModifier, 0xBF},
    {Qt::Key_QuoteLeft, None, 0xC0},
    {Qt::Key_AsciiTilde, Qt::ShiftModifier, 0xC0},
    {Qt::Key_BracketLeft, None, 0xDB},
    {Qt::Key_BraceLeft, Qt::ShiftModifier, 0xDB},
    {Qt::Key_Backslash, None, 0xDC},
    {Qt::Key_Bar, Qt::ShiftModifier, 0xDC},
    {Qt::Key_BracketRight, None, 0xDD},
    {Qt::Key_BraceRight, Qt::ShiftModifier, 0xDD},
    {Qt::Key_Apostrophe, None, 0xDE},
    {Qt::Key_QuoteDbl, Qt::ShiftModifier, 0xDE},
    // shifted digits give their digit key
    {Qt::Key_Exclam, Qt::ShiftModifier, 0x31},
    {Qt::Key_At, Qt::ShiftModifier, 0x32},
    {Qt::Key_Asterisk, Qt::ShiftModifier, 0x38},
    {Qt::Key_ParenRight, Qt::ShiftModifier, 0x30},
    // the keypad's operators differ from the main keys with the same symbol
    {Qt::Key_Asterisk, Pad, 0x6A},
    {Qt::Key_Plus, Pad, 0x6B},
    {Qt::Key_Minus, Pad, 0x6D},
    {Qt::Key_Period, Pad, 0x6E},
    {Qt::Key_Slash, Pad, 0x6F},
    // modifiers pressed alone and other named keys
    {Qt::Key_Shift, Qt::ShiftModifier, 0x10},
    {Qt::Key_Control, Qt::ControlModifier, 0x11},
    {Qt::Key_Alt, Qt::AltModifier, 0x12},
    {Qt::Key_Pause, None, 0x13},
    {Qt::Key_Print, None, 0x2C},
    {Qt::Key_Menu, None, 0x5D},
    {Qt::Key_VolumeMute, None, 0xAD},
    {Qt::Key_MediaTogglePlayPause, None, 0xB3},
    // keys without a code
    {Qt::Key_unknown, None, 0},
    {Qt::Key_Adiaeresis, None, 0},
    {0x0410, None, 0}, // Cyrillic A
    {0, None, 0},
};

TEST(QtKeys, MapsKeysToVirtualKeyCodes)
{
    for (const TKeyCase &c : KeyCases)
        EXPECT_EQ(QtKeyToVk(c.QtKey, c.Mods), c.Vk)
            << "Qt key 0x" << std::hex << c.QtKey << " modifiers 0x" << c.Mods.toInt();
}

TEST(QtKeys, LettersDigitsAndFunctionKeysMapOneToOne)
{
    for (int k = 0; k < 26; ++k)
        EXPECT_EQ(QtKeyToVk(Qt::Key_A + k, Qt::NoModifier), 0x41 + k);
    for (int k = 0; k < 10; ++k)
        EXPECT_EQ(QtKeyToVk(Qt::Key_0 + k, Qt::NoModifier), 0x30 + k);
    for (int k = 0; k < 24; ++k)
        EXPECT_EQ(QtKeyToVk(Qt::Key_F1 + k, Qt::NoModifier), 0x70 + k);
}

// Every code the mapping gives is a key the shortcut text can write and read back, so a key
// captured in the editor survives the INI file. Keypad digits come back as the main digits.
TEST(QtKeys, EveryMappedKeyRoundTripsThroughItsShortcutText)
{
    for (const TKeyCase &c : KeyCases) {
        const uint16_t vk = QtKeyToVk(c.QtKey, c.Mods);
        if (vk == 0)
            continue;
        for (TShiftState shift = 0; shift <= (ssShift | ssAlt | ssCtrl); ++shift) {
            const std::string text = ShortCutToText(vk, shift);
            ASSERT_FALSE(text.empty()) << "key 0x" << std::hex << vk;
            uint16_t key = 0;
            TShiftState readShift = 0;
            TextToShortCut(text, key, readShift);
            const uint16_t expected = vk >= 0x60 && vk <= 0x69 ? vk - 0x60 + 0x30 : vk;
            EXPECT_EQ(key, expected) << text;
            EXPECT_EQ(readShift, shift) << text;
        }
    }
}

TEST(QtKeys, CarriesShiftCtrlAndAltOnly)
{
    struct TModsCase {
        Qt::KeyboardModifiers Mods;
        TShiftState Shift;
    };
    const TModsCase cases[] = {
        {Qt::NoModifier, 0},
        {Qt::ShiftModifier, ssShift},
        {Qt::ControlModifier, ssCtrl},
        {Qt::AltModifier, ssAlt},
        {Qt::ShiftModifier | Qt::ControlModifier, ssShift | ssCtrl},
        {Qt::ShiftModifier | Qt::AltModifier, ssShift | ssAlt},
        {Qt::ControlModifier | Qt::AltModifier, ssCtrl | ssAlt},
        {Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier, ssShift | ssCtrl | ssAlt},
        {Qt::MetaModifier, 0},
        {Qt::KeypadModifier | Qt::ControlModifier, ssCtrl},
        {Qt::GroupSwitchModifier | Qt::ShiftModifier, ssShift},
    };
    for (const TModsCase &c : cases)
        EXPECT_EQ(QtModsToShift(c.Mods), c.Shift) << "modifiers 0x" << std::hex << c.Mods.toInt();
}

} // namespace
