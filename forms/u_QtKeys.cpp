// Translation of Qt key events into the shortcut table's Windows virtual-key codes.
#include "forms/u_QtKeys.h"

namespace
{

// A row pairs a Qt key with its code. Both tables are scanned from the front and the first match
// is taken, so row order matters only if a key is listed twice within one table. A key that stands
// in both tables, such as Qt::Key_Asterisk, is settled by which table is searched first.
struct TKeyMap {
    int QtKey;
    uint16_t Vk;
};

// Keys of the numeric keypad whose code differs from the main keyboard's.
constexpr TKeyMap KeypadKeys[] = {
    {Qt::Key_Asterisk, 0x6A}, {Qt::Key_Plus, 0x6B},   {Qt::Key_Comma, 0x6C},
    {Qt::Key_Minus, 0x6D},    {Qt::Key_Period, 0x6E}, {Qt::Key_Slash, 0x6F},
};

// Everything else that has a code. Shifted symbols map to the key they sit on in the US layout,
// as the system gives the key and not the character.
constexpr TKeyMap Keys[] = {
    {Qt::Key_Backspace, vk::Back},
    {Qt::Key_Tab, vk::Tab},
    {Qt::Key_Backtab, vk::Tab},
    {Qt::Key_Clear, 0x0C},
    {Qt::Key_Return, vk::Return},
    {Qt::Key_Enter, vk::Return},
    {Qt::Key_Shift, 0x10},
    {Qt::Key_Control, 0x11},
    {Qt::Key_Alt, 0x12},
    {Qt::Key_Pause, 0x13},
    {Qt::Key_CapsLock, 0x14},
    {Qt::Key_Escape, vk::Escape},
    {Qt::Key_Space, vk::Space},
    {Qt::Key_PageUp, vk::Prior},
    {Qt::Key_PageDown, vk::Next},
    {Qt::Key_End, vk::End},
    {Qt::Key_Home, vk::Home},
    {Qt::Key_Left, vk::Left},
    {Qt::Key_Up, vk::Up},
    {Qt::Key_Right, vk::Right},
    {Qt::Key_Down, vk::Down},
    {Qt::Key_Print, 0x2C},
    {Qt::Key_Insert, vk::Insert},
    {Qt::Key_Delete, vk::Delete},
    {Qt::Key_Help, 0x2F},
    {Qt::Key_ParenRight, 0x30},
    {Qt::Key_Exclam, 0x31},
    {Qt::Key_At, 0x32},
    {Qt::Key_NumberSign, 0x33},
    {Qt::Key_Dollar, 0x34},
    {Qt::Key_Percent, 0x35},
    {Qt::Key_AsciiCircum, 0x36},
    {Qt::Key_Ampersand, 0x37},
    {Qt::Key_Asterisk, 0x38},
    {Qt::Key_ParenLeft, 0x39},
    {Qt::Key_Meta, 0x5B},
    {Qt::Key_Super_L, 0x5B},
    {Qt::Key_Super_R, 0x5C},
    {Qt::Key_Menu, 0x5D},
    {Qt::Key_Sleep, 0x5F},
    {Qt::Key_NumLock, 0x90},
    {Qt::Key_ScrollLock, 0x91},
    {Qt::Key_Back, 0xA6},
    {Qt::Key_Forward, 0xA7},
    {Qt::Key_VolumeMute, 0xAD},
    {Qt::Key_VolumeDown, 0xAE},
    {Qt::Key_VolumeUp, 0xAF},
    {Qt::Key_MediaNext, 0xB0},
    {Qt::Key_MediaPrevious, 0xB1},
    {Qt::Key_MediaStop, 0xB2},
    {Qt::Key_MediaTogglePlayPause, 0xB3},
    {Qt::Key_MediaPlay, 0xB3},
    {Qt::Key_MediaPause, 0xB3},
    {Qt::Key_Semicolon, 0xBA},
    {Qt::Key_Colon, 0xBA},
    {Qt::Key_Equal, 0xBB},
    {Qt::Key_Plus, 0xBB},
    {Qt::Key_Comma, 0xBC},
    {Qt::Key_Less, 0xBC},
    {Qt::Key_Minus, 0xBD},
    {Qt::Key_Underscore, 0xBD},
    {Qt::Key_Period, 0xBE},
    {Qt::Key_Greater, 0xBE},
    {Qt::Key_Slash, 0xBF},
    {Qt::Key_Question, 0xBF},
    {Qt::Key_QuoteLeft, 0xC0},
    {Qt::Key_AsciiTilde, 0xC0},
    {Qt::Key_BracketLeft, 0xDB},
    {Qt::Key_BraceLeft, 0xDB},
    {Qt::Key_Backslash, 0xDC},
    {Qt::Key_Bar, 0xDC},
    {Qt::Key_BracketRight, 0xDD},
    {Qt::Key_BraceRight, 0xDD},
    {Qt::Key_Apostrophe, 0xDE},
    {Qt::Key_QuoteDbl, 0xDE},
};

} // namespace

// Letters, digits and function keys are computed; the rest is looked up. The modifiers serve just
// to tell the keypad from the main keyboard: Shift+1 arrives as Qt::Key_Exclam and gives 0x31, and
// the Shift itself has to come from QtModsToShift.
uint16_t QtKeyToVk(int qtKey, Qt::KeyboardModifiers mods)
{
    // Qt reports letters as their capitals whatever the modifiers, like the virtual-key codes.
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z)
        return static_cast<uint16_t>(qtKey);
    // A 5 gives 0x35 from the main row and vk::Numpad0 + 5 from the keypad.
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) {
        const int digit = qtKey - Qt::Key_0;
        return static_cast<uint16_t>((mods & Qt::KeypadModifier) ? vk::Numpad0 + digit
                                                                 : 0x30 + digit);
    }
    // Qt numbers these keys consecutively, so the distance from F1 carries over: F5 gives vk::F1 +
    // 4. A key past F24 matches no later row and ends as 0.
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24)
        return static_cast<uint16_t>(vk::F1 + (qtKey - Qt::Key_F1));
    // This search has to come before the general one, which also lists these operators: a keypad
    // "*" gives 0x6A here but would give 0x38 there. Keypad keys without a row here, such as Enter
    // or Home, fall through and share the main keyboard's code.
    if (mods & Qt::KeypadModifier)
        for (const TKeyMap &k : KeypadKeys)
            if (k.QtKey == qtKey)
                return k.Vk;
    for (const TKeyMap &k : Keys)
        if (k.QtKey == qtKey)
            return k.Vk;
    return 0;
}

// Each flag is tested on its own, so combinations add up: Ctrl+Shift gives ssCtrl | ssShift. Other
// flags, such as Meta or the keypad's, leave no trace in the result.
TShiftState QtModsToShift(Qt::KeyboardModifiers mods)
{
    TShiftState shift = 0;
    if (mods & Qt::ShiftModifier)
        shift |= ssShift;
    if (mods & Qt::ControlModifier)
        shift |= ssCtrl;
    if (mods & Qt::AltModifier)
        shift |= ssAlt;
    return shift;
}
