// WPL playlists: the file Lumbrel writes for an enqueued directory, and the reading of any WPL
// file into the paths it lists.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class TWplFile
{
public:
    /// Whether `path` names a WPL playlist: its name ends in ".wpl", in any case.
    [[nodiscard]] static bool IsPlaylist(const std::string &path);
    /// Writes `paths`, in order, as the WPL playlist `fileName` (atomically; CRLF line ends). A
    /// path XML cannot carry (invalid UTF-8, control characters) is left out, since it would
    /// make the whole playlist unreadable. Returns how many were written. Throws what
    /// WriteFileAtomically throws.
    static std::size_t Write(const std::string &fileName, const std::vector<std::string> &paths);
    /// The media items of WPL playlist `fileName` in file order; a relative item is taken from
    /// the playlist's directory. Throws std::runtime_error "Cannot read the playlist <file>: ..."
    /// when the file cannot be read or is not well-formed XML.
    [[nodiscard]] static std::vector<std::string> Read(const std::string &fileName);
};
