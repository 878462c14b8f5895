// The player commands, one row each: code, URL word, shortcut label and default shortcut. The
// cmd:: codes, the URL words of the web interface and the built-in shortcuts all come from here.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

/// Modifier flags of a shortcut; only these three are carried.
using TShiftState = uint8_t;
inline constexpr TShiftState ssShift = 1;
inline constexpr TShiftState ssAlt = 2;
inline constexpr TShiftState ssCtrl = 4;

/// One player command. `Key` is a Windows virtual-key number (letters 0x41..0x5A, F1 0x70).
struct TCommandRow {
    int32_t Code;
    std::string_view Word;  ///< the URL word: "/cmd/<word>"
    std::string_view Label; ///< the shortcut row's name
    uint16_t Key;           ///< the built-in shortcut
    TShiftState Shift;
};

/// The commands in code order; a row's position is also its shortcut's entry in the INI file.
/// The control page links codes 1 to 19; "enqdir" (20) and "r5" (21) are formed by clients.
inline constexpr std::array<TCommandRow, 21> CommandTable{{
    {1, "play", "Play", 0x50, ssCtrl},
    {2, "stop", "Stop", 0x53, ssCtrl},
    {3, "pause", "Pause", 0x20, 0},
    {4, "ff", "Fast Forward", 0x46, ssShift | ssCtrl},
    {5, "rew", "Fast Reverse", 0x42, ssShift | ssCtrl},
    {6, "next", "Next", 0x46, ssCtrl},
    {7, "prev", "Previous", 0x42, ssCtrl},
    {8, "r300", "Rewind 5m", 0x71, 0},
    {9, "r60", "Rewind 1m", 0x72, 0},
    {10, "r30", "Rewind 30s", 0x73, 0},
    {11, "f30", "Forward 30s", 0x74, 0},
    {12, "f60", "Forward 1m", 0x75, 0},
    {13, "f300", "Forward 5m", 0x76, 0},
    {14, "mute", "Mute", 0x77, 0},
    {15, "vol0", "Volume 0", 0x77, ssCtrl},
    {16, "vol50", "Volume 50", 0x78, ssCtrl},
    {17, "vol100", "Volume 100", 0x79, ssCtrl},
    {18, "voldn", "Volume Down", 0x78, 0},
    {19, "volup", "Volume Up", 0x79, 0},
    {20, "enqdir", "Enqueue Dir", 0x45, ssCtrl},
    {21, "r5", "Anime Back 5s", 0x41, ssCtrl},
}};

/// The code of the row with this URL word; a word not in the table does not compile.
consteval int32_t CommandCode(std::string_view word)
{
    for (const TCommandRow &row : CommandTable)
        if (row.Word == word)
            return row.Code;
    throw "no command has this URL word";
}

namespace detail
{
consteval bool CommandCodesAreOneToN()
{
    for (std::size_t i = 0; i < CommandTable.size(); ++i)
        if (CommandTable[i].Code != static_cast<int32_t>(i + 1))
            return false;
    return true;
}
consteval bool CommandWordsAreUnique()
{
    for (std::size_t i = 0; i < CommandTable.size(); ++i)
        for (std::size_t k = i + 1; k < CommandTable.size(); ++k)
            if (CommandTable[i].Word == CommandTable[k].Word)
                return false;
    return true;
}
} // namespace detail
static_assert(detail::CommandCodesAreOneToN(), "command codes are 1 to N in table order");
static_assert(detail::CommandWordsAreUnique(), "each URL word names one command");

/// Command codes shared by the web interface, the shortcut table and the command routine.
namespace cmd
{
inline constexpr int32_t None = 0, Play = CommandCode("play"), Stop = CommandCode("stop"),
                         Pause = CommandCode("pause"), FastForward = CommandCode("ff"),
                         FastReverse = CommandCode("rew"), Next = CommandCode("next"),
                         Previous = CommandCode("prev"), Rewind5m = CommandCode("r300"),
                         Rewind1m = CommandCode("r60"), Rewind30s = CommandCode("r30"),
                         Forward30s = CommandCode("f30"), Forward1m = CommandCode("f60"),
                         Forward5m = CommandCode("f300"), Mute = CommandCode("mute"),
                         Volume0 = CommandCode("vol0"), Volume50 = CommandCode("vol50"),
                         Volume100 = CommandCode("vol100"), VolumeDown = CommandCode("voldn"),
                         VolumeUp = CommandCode("volup"), EnqueueDir = CommandCode("enqdir"),
                         Back5s = CommandCode("r5");
}
