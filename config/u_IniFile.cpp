// The INI file layer.
#include "config/u_IniFile.h"

#include "base/u_FileSystem.h"
#include "base/u_Text.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace
{

std::string_view Trim(std::string_view s)
{
    const char *ws = " \t\r\n";
    std::size_t b = s.find_first_not_of(ws);
    if (b == std::string_view::npos)
        return {};
    std::size_t e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

// A line break inside a value would split it into two lines of the file.
std::string OneLine(std::string_view value)
{
    std::string s(value);
    for (char &c : s)
        if (c == '\r' || c == '\n')
            c = ' ';
    return s;
}

// Names match without regard to the case of ASCII letters, as SameText compares them.
std::string Folded(std::string_view name)
{
    return AsciiLowerCase(name);
}

} // namespace

TIniFile::TIniFile(std::string fileName, bool readExisting) : FFileName(std::move(fileName))
{
    if (readExisting)
        Read();
}

void TIniFile::Read()
{
    auto fail = [this](TReadState state, std::string problem) {
        FReadState = state;
        FReadProblem = std::move(problem);
    };
    auto cannotRead = [&](int error) {
        fail(TReadState::Unreadable,
             "Cannot read " + FFileName + ": " + std::generic_category().message(error));
    };
    const std::string notAFile = FFileName + " is not a regular file";
    // Only a regular file is opened: opening a FIFO waits for a writer, a device may never end.
    struct stat st {
    };
    if (stat(FFileName.c_str(), &st) != 0) {
        if (errno == ENOENT)
            FReadState = TReadState::Missing;
        else
            cannotRead(errno);
        return;
    }
    if (!S_ISREG(st.st_mode))
        return fail(TReadState::NotAFile, notAFile);
    const int fd = open(FFileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return cannotRead(errno);
    // The path may have been replaced between the two looks.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return fail(TReadState::NotAFile, notAFile);
    }
    std::string text;
    char buffer[65536];
    while (text.size() <= MaxFileSize) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            close(fd);
            return cannotRead(error);
        }
        if (n == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    if (text.size() > MaxFileSize) {
        // A cut line would be read as a shorter value than the file holds: end at a line end.
        text.resize(text.rfind('\n', MaxFileSize - 1) + 1);
        fail(TReadState::TooLarge,
             FFileName + " is larger than " + std::to_string(MaxFileSize / (1024 * 1024)) +
                 " MiB; only its first " + std::to_string(MaxFileSize / (1024 * 1024)) +
                 " MiB were read");
    }
    Parse(text);
}

void TIniFile::Parse(std::string_view text)
{
    // Windows editors begin a UTF-8 file with a byte-order mark; it belongs to no line.
    constexpr std::string_view Bom = "\xEF\xBB\xBF";
    if (text.substr(0, Bom.size()) == Bom)
        text.remove_prefix(Bom.size());
    TSection *current = nullptr;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        // Every CR before the LF belongs to the line end: a value never ends in CR, so that the
        // text written from what was read reads back the same.
        while (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);

        std::string_view trimmed = Trim(line);
        if (!trimmed.empty())
            ++FLinesRead;
        if (trimmed.empty() || trimmed.front() == ';')
            continue;
        if (trimmed.front() == '[') {
            std::size_t close = trimmed.find(']');
            std::string_view name = Trim(trimmed.substr(
                1, close == std::string_view::npos ? std::string_view::npos : close - 1));
            // A repeated section header continues the first section of that name.
            current = FindSection(name);
            if (!current)
                current = &AddSection(std::string(name));
            continue;
        }
        std::size_t eq = line.find('=');
        if (!current || eq == std::string_view::npos)
            continue;
        std::string_view key = Trim(line.substr(0, eq));
        if (key.empty())
            continue;
        // Values are kept byte for byte (style lines begin with a TAB); only the first entry of a
        // repeated key is read, as the private-profile functions do.
        if (!current->Find(key))
            current->Add(std::string(key), std::string(line.substr(eq + 1)));
    }
}

TIniFile::TEntry *TIniFile::TSection::Find(std::string_view key)
{
    auto it = Index.find(Folded(key));
    return it == Index.end() ? nullptr : &Entries[it->second];
}

const TIniFile::TEntry *TIniFile::TSection::Find(std::string_view key) const
{
    return const_cast<TSection *>(this)->Find(key);
}

void TIniFile::TSection::Add(std::string key, std::string value)
{
    Index.emplace(Folded(key), Entries.size());
    Entries.push_back({std::move(key), std::move(value)});
}

const TIniFile::TSection *TIniFile::FindSection(std::string_view name) const
{
    auto it = FSectionIndex.find(Folded(name));
    return it == FSectionIndex.end() ? nullptr : &FSections[it->second];
}

TIniFile::TSection &TIniFile::AddSection(std::string name)
{
    FSectionIndex.emplace(Folded(name), FSections.size());
    FSections.push_back({std::move(name), {}, {}});
    return FSections.back();
}

TIniFile::TSection *TIniFile::FindSection(std::string_view name)
{
    return const_cast<TSection *>(std::as_const(*this).FindSection(name));
}

std::vector<std::string> TIniFile::SectionNames() const
{
    std::vector<std::string> names;
    for (const TSection &s : FSections)
        names.push_back(s.Name);
    return names;
}

std::vector<std::string> TIniFile::KeyNames(std::string_view section) const
{
    std::vector<std::string> names;
    if (const TSection *s = FindSection(section))
        for (const TEntry &e : s->Entries)
            names.push_back(e.Key);
    return names;
}

bool TIniFile::SectionExists(std::string_view section) const
{
    return FindSection(section) != nullptr;
}

bool TIniFile::KeyExists(std::string_view section, std::string_view key) const
{
    const TSection *s = FindSection(section);
    return s && s->Find(key);
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 std::string_view def) const
{
    if (const TSection *s = FindSection(section))
        if (const TEntry *e = s->Find(key))
            return e->Value;
    return std::string(def);
}

bool TIniFile::ParseInteger(std::string_view text, int32_t &value)
{
    text = Trim(text);
    bool hex = false;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        hex = true;
    } else if (!text.empty() && text[0] == '$') {
        text.remove_prefix(1);
        hex = true;
    }
    if (text.empty())
        return false;
    if (hex) {
        // Hexadecimal covers the whole 32-bit pattern: $FFFFFFFF reads as -1.
        if (text.size() > 8 || text[0] == '-' || text[0] == '+')
            return false;
        uint32_t u = 0;
        auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), u, 16);
        if (ec != std::errc() || p != text.data() + text.size())
            return false;
        value = static_cast<int32_t>(u);
        return true;
    }
    if (text[0] == '+') {
        text.remove_prefix(1);
        if (text.empty() || text[0] == '+' || text[0] == '-')
            return false;
    }
    int32_t v = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 10);
    if (ec != std::errc() || p != text.data() + text.size())
        return false;
    value = v;
    return true;
}

int32_t TIniFile::ReadInteger(std::string_view section, std::string_view key, int32_t def) const
{
    int32_t value = def;
    if (!ParseInteger(ReadString(section, key, ""), value))
        return def;
    return value;
}

bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool def) const
{
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value)
{
    TSection *s = FindSection(section);
    if (!s)
        s = &AddSection(OneLine(section));
    if (TEntry *e = s->Find(key)) {
        e->Value = OneLine(value);
        return;
    }
    s->Add(OneLine(key), OneLine(value));
}

void TIniFile::WriteInteger(std::string_view section, std::string_view key, int32_t value)
{
    WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteBool(std::string_view section, std::string_view key, bool value)
{
    WriteString(section, key, value ? "1" : "0");
}

std::string TIniFile::Text() const
{
    std::string out;
    // Appended piece by piece: a value of megabytes is copied once.
    for (const TSection &s : FSections) {
        out += '[';
        out += s.Name;
        out += "]\n";
        for (const TEntry &e : s.Entries) {
            out += e.Key;
            out += '=';
            out += e.Value;
            out += '\n';
        }
    }
    return out;
}

void TIniFile::UpdateFile() const
{
    WriteFileAtomically(FFileName, Text());
}
