// The player commands, one row each: code, URL word, shortcut label, default shortcut and what
// the command does to the player. The cmd:: codes, the URL words of the web interface, the
// built-in shortcuts and the command routine all come from here.
#pragma once

#include "playback/u_Player.h"

#include <array>
#include <cstdint>
#include <string_view>

/// Modifier flags of a shortcut; only these three are carried.
using TShiftState = uint8_t;
inline constexpr TShiftState ssShift = 1;
inline constexpr TShiftState ssAlt = 2;
inline constexpr TShiftState ssCtrl = 4;

/// The kinds of thing a command does; TCommandAction says with what.
enum class TCommandKind : uint8_t {
    None,
    Call,
    Seek,
    SetVolume,
    StepVolume,
    ToggleMute,
    EnqueueDir
};

/// What one command does to the player, and the text it shows on the picture.
struct TCommandAction {
    TCommandKind Kind = TCommandKind::None;
    void (IPlayer::*Call)() = nullptr; ///< Call: the player's operation
    std::string_view Shown;            ///< Call: the text on the picture afterwards
    int16_t SeekStep = 0;              ///< Seek: seconds from the position, back when negative
    int16_t VolumeLevel = 0;           ///< SetVolume: the level, 0 to 100
    int16_t VolumeStep = 0;            ///< StepVolume: from the volume, down when negative
};

/// The actions a row names, so that each row reads as one line.
namespace act
{
constexpr TCommandAction Kind(TCommandKind kind)
{
    TCommandAction action;
    action.Kind = kind;
    return action;
}
constexpr TCommandAction Call(void (IPlayer::*call)(), std::string_view shown)
{
    TCommandAction action = Kind(TCommandKind::Call);
    action.Call = call;
    action.Shown = shown;
    return action;
}
constexpr TCommandAction Seek(int16_t seconds)
{
    TCommandAction action = Kind(TCommandKind::Seek);
    action.SeekStep = seconds;
    return action;
}
constexpr TCommandAction SetVolume(int16_t level)
{
    TCommandAction action = Kind(TCommandKind::SetVolume);
    action.VolumeLevel = level;
    return action;
}
constexpr TCommandAction StepVolume(int16_t step)
{
    TCommandAction action = Kind(TCommandKind::StepVolume);
    action.VolumeStep = step;
    return action;
}
} // namespace act

/// One player command. `Key` is a Windows virtual-key number (letters 0x41..0x5A, F1 0x70).
struct TCommandRow {
    int32_t Code;
    std::string_view Word;  ///< the URL word: "/cmd/<word>"
    std::string_view Label; ///< the shortcut row's name
    uint16_t Key;           ///< the built-in shortcut
    TShiftState Shift;
    TCommandAction Action;
};

/// The commands in code order; a row's position is also its shortcut's entry in the INI file.
/// The control page links codes 1 to 19; "enqdir" (20) and "r5" (21) are formed by clients.
inline constexpr std::array<TCommandRow, 21> CommandTable{{
    {1, "play", "Play", 0x50, ssCtrl, act::Call(&IPlayer::Play, "Playing")},
    {2, "stop", "Stop", 0x53, ssCtrl, act::Call(&IPlayer::Stop, "Stopped")},
    {3, "pause", "Pause", 0x20, 0, act::Call(&IPlayer::Pause, "Paused")},
    {4, "ff", "Fast Forward", 0x46, ssShift | ssCtrl,
     act::Call(&IPlayer::FastForward, "Fast forward")},
    {5, "rew", "Fast Reverse", 0x42, ssShift | ssCtrl,
     act::Call(&IPlayer::FastReverse, "Fast reverse")},
    {6, "next", "Next", 0x46, ssCtrl, act::Call(&IPlayer::Next, "Next")},
    {7, "prev", "Previous", 0x42, ssCtrl, act::Call(&IPlayer::Previous, "Previous")},
    {8, "r300", "Rewind 5m", 0x71, 0, act::Seek(-300)},
    {9, "r60", "Rewind 1m", 0x72, 0, act::Seek(-60)},
    {10, "r30", "Rewind 30s", 0x73, 0, act::Seek(-30)},
    {11, "f30", "Forward 30s", 0x74, 0, act::Seek(30)},
    {12, "f60", "Forward 1m", 0x75, 0, act::Seek(60)},
    {13, "f300", "Forward 5m", 0x76, 0, act::Seek(300)},
    {14, "mute", "Mute", 0x77, 0, act::Kind(TCommandKind::ToggleMute)},
    {15, "vol0", "Volume 0", 0x77, ssCtrl, act::SetVolume(0)},
    {16, "vol50", "Volume 50", 0x78, ssCtrl, act::SetVolume(50)},
    {17, "vol100", "Volume 100", 0x79, ssCtrl, act::SetVolume(100)},
    {18, "voldn", "Volume Down", 0x78, 0, act::StepVolume(-10)},
    {19, "volup", "Volume Up", 0x79, 0, act::StepVolume(10)},
    // The directory comes with the command (a request) or is the loaded file's (a shortcut).
    {20, "enqdir", "Enqueue Dir", 0x45, ssCtrl, act::Kind(TCommandKind::EnqueueDir)},
    {21, "r5", "Anime Back 5s", 0x41, ssCtrl, act::Seek(-5)},
}};

/// The row of command `code`; nullptr for a code no command has.
constexpr const TCommandRow *CommandRow(int32_t code)
{
    if (code < 1 || code > static_cast<int32_t>(CommandTable.size()))
        return nullptr;
    return &CommandTable[static_cast<std::size_t>(code - 1)];
}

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
consteval bool CommandCallsAreNamed()
{
    for (const TCommandRow &row : CommandTable)
        if (row.Action.Kind == TCommandKind::Call &&
            (row.Action.Call == nullptr || row.Action.Shown.empty()))
            return false;
    return true;
}
} // namespace detail
static_assert(detail::CommandCodesAreOneToN(), "command codes are 1 to N in table order");
static_assert(detail::CommandCallsAreNamed(), "a player call names its operation and its text");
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
