// Resource texts of the settings: default page colour, style sheet and video file types.
#pragma once

#include <string>
#include <vector>

namespace const_General
{

extern const char *const DefaultBodyColor;
/// The default style sheet in two texts (lines 1 to 27, lines 28 to 47), each line ending CR LF.
extern const char *const DefaultCSS1;
extern const char *const DefaultCSS2;
/// The default video file types, one per line, without a final line break.
extern const char *const DefaultFileTypes;
extern const char *const IniFileName;
extern const char *const PlaylistFileName;
extern const char *const ReadmeFileName;

/// Splits a text at its line breaks (CR LF, LF or CR); a final line break adds no empty line.
std::vector<std::string> SplitLines(const std::string &text);

} // namespace const_General
