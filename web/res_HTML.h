// Resource texts of the web pages: the short HTML fragments, the URL prefixes and the URL words
// of the player commands.
#pragma once

#include "playback/u_Commands.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace res_HTML
{

/// Placeholders are "%s" (text) and "%d" (decimal integer), filled in the order they stand.
extern const char *const BodyTag;
extern const char *const ReloadAttribute;
extern const char *const PageEnd;
extern const char *const RootHeading;
extern const char *const DirHeading;
extern const char *const NavOpen;
extern const char *const NavClose;
extern const char *const ReadmeOpen;
extern const char *const ReadmeClose;
/// After a readme that was cut; %s is the file's whole size as a size text.
extern const char *const ReadmeCutNote;
extern const char *const ListBreak;
extern const char *const TransportRow;
extern const char *const SeekRow;
extern const char *const VolumeRow;
extern const char *const NowPlayingLine;

/// URL prefixes; request paths use them followed by "/".
extern const char *const CmdPrefix;
extern const char *const DirPrefix;

/// One URL word of a player command code.
struct TCommandWord {
    int32_t Code;
    std::string_view Word;
};

/// The URL words of all command codes in code order, taken from CommandTable.
inline constexpr std::array<TCommandWord, CommandTable.size()> CommandWords = [] {
    std::array<TCommandWord, CommandTable.size()> words{};
    for (std::size_t i = 0; i < CommandTable.size(); ++i)
        words[i] = {CommandTable[i].Code, CommandTable[i].Word};
    return words;
}();

/// The code whose URL word equals `word` without regard to letter case; 0 when none does.
[[nodiscard]] int32_t CommandOfWord(std::string_view word);

} // namespace res_HTML
