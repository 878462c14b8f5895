// The keyboard shortcut table: one row per player command, with its text form for the INI file.
#pragma once

#include "playback/u_Commands.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TIniFile;

/// Key codes are Windows virtual-key numbers: letters 0x41..0x5A, digits 0x30..0x39, F1 0x70.
namespace vk
{
inline constexpr uint16_t Back = 0x08, Tab = 0x09, Return = 0x0D, Escape = 0x1B, Space = 0x20,
                          Prior = 0x21, Next = 0x22, End = 0x23, Home = 0x24, Left = 0x25,
                          Up = 0x26, Right = 0x27, Down = 0x28, Insert = 0x2D, Delete = 0x2E,
                          Numpad0 = 0x60, F1 = 0x70, F24 = 0x87;
}

/// The name of a key ("Space", "A", "F5", ...); empty for 0 and for codes outside 1..255.
std::string KeyName(uint16_t key);
/// The modifier prefixes "Shift+", "Ctrl+", "Alt+" of `shift`, in this order, as present.
std::string ModifierText(TShiftState shift);
/// The text form of a shortcut: "Shift+", "Ctrl+", "Alt+" as present, then the key's name;
/// empty when the key has no name.
std::string ShortCutToText(uint16_t key, TShiftState shift);
/// Reads a shortcut text; key 0 and no modifiers when it names no key.
void TextToShortCut(std::string_view text, uint16_t &key, TShiftState &shift);

class TKeyCommand
{
public:
    TKeyCommand(std::string name, int32_t command, uint16_t key, TShiftState shift)
        : Name(std::move(name)), Command(command), Key(key), Shift(shift)
    {
    }
    [[nodiscard]] std::string ShortCutText() const { return ShortCutToText(Key, Shift); }

    std::string Name;
    int32_t Command;
    uint16_t Key;
    TShiftState Shift;
};

class TKeyCommnds
{
public:
    TKeyCommnds() { LoadDefaults(); }

    /// Removes all rows and adds the built-in ones, one per row of CommandTable.
    void LoadDefaults();
    [[nodiscard]] int Count() const { return static_cast<int>(FItems.size()); }
    [[nodiscard]] TKeyCommand &Items(int index) { return *FItems.at(index); }
    [[nodiscard]] const TKeyCommand &Items(int index) const { return *FItems.at(index); }
    /// The first row whose name equals `name` without regard to case; nullptr when none does.
    [[nodiscard]] TKeyCommand *FindByName(std::string_view name);
    /// The command of the first row with exactly this key and modifiers; 0 when none.
    [[nodiscard]] int32_t CommandForKey(uint16_t key, TShiftState shift) const;
    /// Reads the [Keys] section; absent entries leave their rows unchanged.
    void LoadFromIni(const TIniFile &ini);
    /// Writes the [Keys] section, one entry per row numbered from 1.
    void SaveToIni(TIniFile &ini) const;

private:
    std::vector<std::unique_ptr<TKeyCommand>> FItems;
};
