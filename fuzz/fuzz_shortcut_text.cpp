// Reads arbitrary shortcut texts and checks the text form's promises: a result is a real key or
// none at all, letter case does not matter, and the text of a result reads back to that result.
#include "playback/u_KeyCommands.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace
{

void Fail(const char *what, std::string_view text)
{
    std::fprintf(stderr, "fuzz_shortcut_text: %s (text of %zu bytes)\n", what, text.size());
    std::abort();
}

struct TShortCut {
    uint16_t Key = 0;
    TShiftState Shift = 0;
    bool operator==(const TShortCut &) const = default;
};

TShortCut Read(std::string_view text)
{
    TShortCut s{0xFFFF, 0xFF}; // the reader must set both
    TextToShortCut(text, s.Key, s.Shift);
    return s;
}

std::string FlipCase(std::string_view text)
{
    std::string out(text);
    for (char &c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

/// The key a text names: keypad digits are written as digits and read back as main-row ones.
uint16_t AsReadBack(uint16_t key)
{
    return key >= vk::Numpad0 && key <= vk::Numpad0 + 9 ? static_cast<uint16_t>(key - 0x30) : key;
}

void CheckResult(const TShortCut &s, std::string_view text)
{
    if (s.Key == 0) {
        if (s.Shift != 0)
            Fail("no key but modifiers", text);
        return;
    }
    if (s.Key < 8 || s.Key > 255)
        Fail("key code outside 8..255", text);
    if ((s.Shift & ~(ssShift | ssAlt | ssCtrl)) != 0)
        Fail("unknown modifier bits", text);
    const std::string written = ShortCutToText(s.Key, s.Shift);
    if (written.empty())
        Fail("a key that was read has no text", text);
    if (!(Read(written) == s))
        Fail("the text of a result does not read back to it", text);
    if (ShortCutToText(s.Key, s.Shift) != written)
        Fail("writing the same shortcut twice gives two texts", text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);

    const TShortCut s = Read(text);
    CheckResult(s, text);
    if (!(Read(FlipCase(text)) == s))
        Fail("letter case changes the result", text);

    // The first two bytes as a key code and modifiers: its text, when it has one, reads back.
    if (size >= 2) {
        const uint16_t key = data[0];
        const auto shift = static_cast<TShiftState>(data[1] & (ssShift | ssAlt | ssCtrl));
        const std::string written = ShortCutToText(key, shift);
        if (written.empty() != (KeyName(key).empty()))
            Fail("text empty although the key has a name, or the other way", text);
        if (!written.empty() && !(Read(written) == TShortCut{AsReadBack(key), shift}))
            Fail("a written shortcut does not read back", text);
    }
    return 0;
}
