// WPL playlists written and read.
#include "playback/u_WplFile.h"

#include "base/u_FileSystem.h"
#include "base/u_Text.h"

#include <QFile>
#include <QXmlStreamReader>
#include <filesystem>
#include <stdexcept>
#include <string_view>

namespace fs = std::filesystem;

namespace
{

const char *const PlaylistHead[] = {
    "<?wpl version=\"1.0\"?>",
    "<smil>",
    "<head>",
    "<meta name=\"Generator\" content=\"Microsoft Windows Media Player -- 9.0.0.3008\"/>",
    "<title>Lumbrel Playlist</title>",
    "</head>",
    "<body>",
    "<seq>",
};
const char *const PlaylistTail[] = {"</seq>", "</body>", "</smil>"};

/// Length of the UTF-8 sequence starting at text[i] when it is one XML may hold, else 0.
std::size_t XmlCharLength(std::string_view text, std::size_t i)
{
    const std::size_t len = Utf8SequenceLength(text, i);
    const auto c = static_cast<unsigned char>(text[i]);
    if (len == 1)
        return (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') ? 1 : 0;
    // U+FFFE and U+FFFF are not characters.
    if (len == 3 && c == 0xEF && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
        static_cast<unsigned char>(text[i + 2]) >= 0xBE)
        return 0;
    return len;
}

/// `text` as an XML attribute value between double quotes; false when the bytes are not text
/// XML can carry (invalid UTF-8, control characters), which no reader could give back.
bool AppendXmlAttribute(std::string &out, std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t len = XmlCharLength(text, i);
        if (len == 0)
            return false;
        if (const char *reference = MarkupReference(text[i]))
            out += reference;
        // A reader would turn these into spaces unless they are written as references.
        else if (text[i] == '\t')
            out += "&#9;";
        else if (text[i] == '\n')
            out += "&#10;";
        else if (text[i] == '\r')
            out += "&#13;";
        else
            out.append(text.substr(i, len));
        i += len;
    }
    return true;
}

} // namespace

bool TWplFile::IsPlaylist(const std::string &path)
{
    const std::string name = fs::path(path).filename().string();
    if (name.size() < 4)
        return false;
    return SameText(std::string_view(name).substr(name.size() - 4), ".wpl");
}

std::size_t TWplFile::Write(const std::string &fileName, const std::vector<std::string> &paths)
{
    std::string text;
    for (const char *line : PlaylistHead)
        text.append(line).append("\r\n");
    std::size_t count = 0;
    for (const std::string &path : paths) {
        std::string line = "<media src=\"";
        if (!AppendXmlAttribute(line, path))
            continue;
        text.append(line).append("\"/>\r\n");
        ++count;
    }
    for (const char *line : PlaylistTail)
        text.append(line).append("\r\n");
    WriteFileAtomically(fileName, text);
    return count;
}

std::vector<std::string> TWplFile::Read(const std::string &fileName)
{
    QFile file(QString::fromStdString(fileName));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("Cannot read the playlist " + fileName + ": " +
                                 file.errorString().toStdString());
    const fs::path dir = fs::path(fileName).parent_path();
    std::vector<std::string> items;
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement ||
            xml.name() != QLatin1StringView("media"))
            continue;
        const std::string src =
            xml.attributes().value(QLatin1StringView("src")).toString().toStdString();
        if (src.empty())
            continue;
        // Items are local paths only; a relative one (even one that looks like a URL) is a
        // file beside the playlist.
        items.push_back(src[0] == '/' ? src : (dir / src).string());
    }
    if (xml.hasError())
        throw std::runtime_error("Cannot read the playlist " + fileName + ": " +
                                 xml.errorString().toStdString() + " (line " +
                                 std::to_string(xml.lineNumber()) + ")");
    return items;
}
