// The keyboard shortcut table and the text form of shortcuts.
#include "playback/u_KeyCommands.h"

#include "base/u_Text.h"
#include "config/u_IniFile.h"

#include <array>
#include <cstdio>

namespace
{

// Names of keys outside the fixed ranges; what is not here gets "Key $XX", which reads back.
struct TNamedKey {
    uint16_t Key;
    const char *Name;
};
// The modifier keys are named without a plus sign, which is how TextToShortCut tells them from
// prefixes: "Ctrl" is key 0x11, "Ctrl+A" is A with a modifier.
constexpr TNamedKey NamedKeys[] = {
    {0x08, "BkSp"},
    {0x09, "Tab"},
    {0x0C, "Clear"},
    {0x0D, "Enter"},
    {0x10, "Shift"},
    {0x11, "Ctrl"},
    {0x12, "Alt"},
    {0x13, "Pause Break"},
    {0x14, "Caps Lock"},
    {0x1B, "Esc"},
    {0x20, "Space"},
    {0x21, "PgUp"},
    {0x22, "PgDn"},
    {0x23, "End"},
    {0x24, "Home"},
    {0x25, "Left"},
    {0x26, "Up"},
    {0x27, "Right"},
    {0x28, "Down"},
    {0x2C, "Print Screen"},
    {0x2D, "Ins"},
    {0x2E, "Del"},
    {0x2F, "Help"},
    {0x5B, "Left Windows"},
    {0x5C, "Right Windows"},
    {0x5D, "Application"},
    {0x5F, "Sleep"},
    {0x6A, "Num *"},
    {0x6B, "Num +"},
    {0x6C, "Separator"},
    {0x6D, "Num -"},
    {0x6E, "Num Del"},
    {0x6F, "Num /"},
    {0x90, "Num Lock"},
    {0x91, "Scroll Lock"},
    {0xA6, "Browser Back"},
    {0xA7, "Browser Forward"},
    {0xAD, "Volume Mute"},
    {0xAE, "Volume Down"},
    {0xAF, "Volume Up"},
    {0xB0, "Next Track"},
    {0xB1, "Previous Track"},
    {0xB2, "Stop Media"},
    {0xB3, "Play/Pause Media"},
    {0xBA, ";"},
    {0xBB, "="},
    {0xBC, ","},
    {0xBD, "-"},
    {0xBE, "."},
    {0xBF, "/"},
    {0xC0, "`"},
    {0xDB, "["},
    {0xDC, "\\"},
    {0xDD, "]"},
    {0xDE, "'"},
};

// Every code from 8 to 255 has a name; lookups by name take the lowest code.
const std::array<std::string, 256> &NameTable()
{
    // Built once, on the first call, and only read afterwards.
    static const std::array<std::string, 256> table = [] {
        std::array<std::string, 256> t;
        // Entries 0 to 7 stay empty strings, so those codes have no text form.
        for (uint16_t k = 8; k < 256; ++k) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "Key $%02X", k);
            t[k] = buf;
        }
        // Must follow the loop above, whose generic names these and the ranges below overwrite.
        for (const TNamedKey &n : NamedKeys)
            t[n.Key] = n.Name;
        for (uint16_t k = 0; k < 10; ++k) {
            t[0x30 + k] = std::string(1, static_cast<char>('0' + k));
            // Numpad digits share the names of the digit row, so the text "5" is found at 0x35
            // before 0x65.
            t[vk::Numpad0 + k] = t[0x30 + k];
        }
        for (uint16_t k = 0; k < 26; ++k)
            t[0x41 + k] = std::string(1, static_cast<char>('A' + k));
        for (uint16_t k = 0; k < 24; ++k)
            t[vk::F1 + k] = "F" + std::to_string(k + 1);
        return t;
    }();
    return table;
}

// Removes `prefix` from the front of `text`, ignoring case. On a mismatch `text` is left as it
// was, so a caller can try one prefix after another.
bool StripPrefix(std::string_view &text, std::string_view prefix)
{
    if (text.size() < prefix.size() || !SameText(text.substr(0, prefix.size()), prefix))
        return false;
    text.remove_prefix(prefix.size());
    return true;
}

} // namespace

std::string KeyName(uint16_t key)
{
    // Keeps the index inside the 256 entries; codes 1 to 7 pass and get their empty entry.
    if (key == 0 || key > 255)
        return {};
    return NameTable()[key];
}

std::string ModifierText(TShiftState shift)
{
    // The order is fixed here and is not that of the flag bits: 5 (ssShift and ssCtrl) gives
    // "Shift+Ctrl+".
    std::string text;
    if (shift & ssShift)
        text += "Shift+";
    if (shift & ssCtrl)
        text += "Ctrl+";
    if (shift & ssAlt)
        text += "Alt+";
    return text;
}

std::string ShortCutToText(uint16_t key, TShiftState shift)
{
    std::string name = KeyName(key);
    // Without a key name the modifiers are dropped too, so no text such as "Ctrl+" is produced.
    if (name.empty())
        return name;
    return ModifierText(shift) + name;
}

void TextToShortCut(std::string_view text, uint16_t &key, TShiftState &shift)
{
    TShiftState mods = 0;
    // Takes one prefix per pass, so order and repeats do not matter: "^shift+f" sets ssCtrl, then
    // ssShift, and leaves "f", which is key 0x46.
    for (;;) {
        if (StripPrefix(text, "Shift+"))
            mods |= ssShift;
        else if (StripPrefix(text, "^") || StripPrefix(text, "Ctrl+"))
            mods |= ssCtrl;
        else if (StripPrefix(text, "Alt+"))
            mods |= ssAlt;
        else
            break;
    }
    // Cleared before the lookup, so that "Ctrl+" alone or an unknown name leaves no modifiers
    // behind.
    key = 0;
    shift = 0;
    if (text.empty())
        return;
    const auto &names = NameTable();
    for (uint16_t k = 8; k < 256; ++k)
        if (SameText(names[k], text)) {
            key = k;
            shift = mods;
            return;
        }
}

void TKeyCommnds::LoadDefaults()
{
    // Destroys the rows, so pointers from FindByName and references from Items end here. The new
    // rows follow CommandTable's order, on which the INI entry numbers rest.
    FItems.clear();
    for (const TCommandRow &row : CommandTable)
        FItems.push_back(
            std::make_unique<TKeyCommand>(std::string(row.Label), row.Code, row.Key, row.Shift));
}

TKeyCommand *TKeyCommnds::FindByName(std::string_view name)
{
    for (auto &item : FItems)
        if (SameText(item->Name, name))
            return item.get();
    return nullptr;
}

int32_t TKeyCommnds::CommandForKey(uint16_t key, TShiftState shift) const
{
    // Modifiers must match exactly: with the built-in rows, 0x46 with ssCtrl is command 6, and
    // with ssShift added it is command 4. If two rows share a shortcut, the earlier one wins.
    for (const auto &item : FItems)
        if (item->Key == key && item->Shift == shift)
            return item->Command;
    return 0;
}

void TKeyCommnds::LoadFromIni(const TIniFile &ini)
{
    for (int i = 0; i < Count(); ++i) {
        // Entries count from 1, so row 0 is entry "1"; as codes are 1 to N in table order, the
        // number is also the command's code.
        const std::string entry = std::to_string(i + 1);
        if (!ini.KeyExists("Keys", entry))
            continue;
        uint16_t key = 0;
        TShiftState shift = 0;
        // An entry that is present replaces the row even when its text names no key: the row then
        // has key 0 and no modifiers instead of its former shortcut.
        TextToShortCut(ini.ReadString("Keys", entry, ""), key, shift);
        FItems[static_cast<std::size_t>(i)]->Key = key;
        FItems[static_cast<std::size_t>(i)]->Shift = shift;
    }
}

void TKeyCommnds::SaveToIni(TIniFile &ini) const
{
    // Writes unchanged rows too; one whose key has no name gets an empty text.
    for (int i = 0; i < Count(); ++i)
        ini.WriteString("Keys", std::to_string(i + 1),
                        FItems[static_cast<std::size_t>(i)]->ShortCutText());
}
