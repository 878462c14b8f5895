// Resource texts of the web pages: the short HTML fragments, the URL prefixes and the URL words
// of the player commands.
#pragma once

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

/// The URL words of all command codes, 1 to 21 in order. The control page links codes 1 to 19;
/// "enqdir" (20) and "r5" (21) are formed by clients themselves.
inline constexpr std::array<TCommandWord, 21> CommandWords{{
    {1, "play"},   {2, "stop"},    {3, "pause"}, {4, "ff"},     {5, "rew"},     {6, "next"},
    {7, "prev"},   {8, "r300"},    {9, "r60"},   {10, "r30"},   {11, "f30"},    {12, "f60"},
    {13, "f300"},  {14, "mute"},   {15, "vol0"}, {16, "vol50"}, {17, "vol100"}, {18, "voldn"},
    {19, "volup"}, {20, "enqdir"}, {21, "r5"},
}};

/// The code whose URL word equals `word` without regard to letter case; 0 when none does.
[[nodiscard]] int32_t CommandOfWord(std::string_view word);
/// The URL word of `code`; empty for 0 and codes outside the table.
[[nodiscard]] std::string_view WordOfCommand(int32_t code);

} // namespace res_HTML
