// The XDG autostart entry that starts the program with the desktop session: its place, its text,
// writing and removing it.
#pragma once

#include <string>

/// $XDG_CONFIG_HOME/autostart/lumbrel.desktop, with ~/.config when XDG_CONFIG_HOME is unset,
/// empty or relative. Throws std::runtime_error("Neither XDG_CONFIG_HOME nor HOME is set, so
/// there is no autostart folder") when neither names a folder.
[[nodiscard]] std::string AutostartEntryFileName();

/// The entry's text: a desktop entry whose Exec line starts `executable` without arguments,
/// quoted and escaped as desktop entries want when the path needs it. Throws
/// std::runtime_error("The program's path cannot be written in a desktop entry: <path>") for a
/// path that is not absolute or holds a control character.
[[nodiscard]] std::string AutostartEntryText(const std::string &executable);

/// Writes the entry for `executable` to `fileName` (replacing one that is there), creating the
/// missing folders (0700). Throws std::runtime_error("Unable to write to <fileName>") and the
/// errors of AutostartEntryText.
void WriteAutostartEntry(const std::string &fileName, const std::string &executable);

/// Removes the entry; false when there was none. Throws std::runtime_error("Unable to remove
/// <fileName>") when it is there and stays.
bool RemoveAutostartEntry(const std::string &fileName);
