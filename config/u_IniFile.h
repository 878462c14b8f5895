// The INI file layer: case-insensitive sections and keys, private-profile reading rules, and a
// whole-file write that replaces the old file only once the new one is safely on disk.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class TIniFile
{
public:
    /// Most bytes of a file that are read; the rest is left unread. Within them every value is
    /// read whole, whatever its length.
    static constexpr std::size_t MaxFileSize = 4 * 1024 * 1024;

    /// How reading the file went.
    enum class TReadState {
        Read,       ///< read whole (also when nothing was asked to be read)
        Missing,    ///< no such file: reads as empty
        NotAFile,   ///< a directory, FIFO, device, socket: never opened, reads as empty
        Unreadable, ///< it could not be opened or read: reads as empty
        TooLarge,   ///< only its first MaxFileSize bytes (whole lines) were read
    };

    /// Opens `fileName` and reads it when it exists; a missing or unreadable file reads as empty,
    /// and so does a path that is not a regular file (it is not even opened, so a FIFO cannot
    /// block and a device cannot feed it without end). A UTF-8 byte-order mark is skipped.
    explicit TIniFile(std::string fileName, bool readExisting = true);

    [[nodiscard]] const std::string &FileName() const { return FFileName; }
    [[nodiscard]] TReadState ReadState() const { return FReadState; }
    /// What went wrong reading, as a sentence naming the file; empty when Read or Missing.
    [[nodiscard]] const std::string &ReadProblem() const { return FReadProblem; }
    /// Lines of the file that held more than white space.
    [[nodiscard]] std::size_t LinesRead() const { return FLinesRead; }
    /// The sections' names in file order.
    [[nodiscard]] std::vector<std::string> SectionNames() const;
    /// The keys of `section` in file order, as the file spells them; empty when it is missing.
    [[nodiscard]] std::vector<std::string> KeyNames(std::string_view section) const;

    /// The key's value, byte for byte; `def` when the section or key is missing. An empty value
    /// reads as empty.
    [[nodiscard]] std::string ReadString(std::string_view section, std::string_view key,
                                         std::string_view def) const;
    /// Decimal, "0x"/"0X" or "$" hexadecimal; anything else gives `def`.
    [[nodiscard]] int32_t ReadInteger(std::string_view section, std::string_view key,
                                      int32_t def) const;
    [[nodiscard]] bool ReadBool(std::string_view section, std::string_view key, bool def) const;
    [[nodiscard]] bool SectionExists(std::string_view section) const;
    [[nodiscard]] bool KeyExists(std::string_view section, std::string_view key) const;

    /// New sections go to the end of the file, new keys to the end of their section.
    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view key, int32_t value);
    void WriteBool(std::string_view section, std::string_view key, bool value);

    /// The file's text as it would be written (LF line ends).
    [[nodiscard]] std::string Text() const;
    /// Writes a temporary file beside the target, flushes it and renames it over the target.
    /// Throws std::runtime_error("Unable to write to <file>") when any step fails.
    void UpdateFile() const;

    /// Reads an integer the way the private-profile functions do; false when it is none.
    static bool ParseInteger(std::string_view text, int32_t &value);

private:
    struct TEntry {
        std::string Key;
        std::string Value;
    };
    struct TSection {
        std::string Name;
        std::vector<TEntry> Entries;
        /// Case-folded key to its position in Entries: a save of thousands of keys stays linear.
        std::unordered_map<std::string, std::size_t> Index;

        [[nodiscard]] TEntry *Find(std::string_view key);
        [[nodiscard]] const TEntry *Find(std::string_view key) const;
        void Add(std::string key, std::string value);
    };

    void Read();
    void Parse(std::string_view text);
    [[nodiscard]] const TSection *FindSection(std::string_view name) const;
    TSection *FindSection(std::string_view name);
    TSection &AddSection(std::string name);

    std::string FFileName;
    TReadState FReadState = TReadState::Read;
    std::string FReadProblem;
    std::size_t FLinesRead = 0;
    std::vector<TSection> FSections;
    std::unordered_map<std::string, std::size_t> FSectionIndex;
};
