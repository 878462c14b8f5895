// Where a video's thumbnail lives in the shared thumbnail cache.
#include "thumbs/u_ThumbNames.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <cstdlib>
#include <filesystem>

namespace
{

/// The bytes a path keeps unescaped in a file URI, as GLib's g_filename_to_uri keeps them.
bool KeptInUri(unsigned char c)
{
    // Plain range tests keep the answer the same in any locale, which isalnum would not.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view("!$&'()*+,-./:=@_~").find(static_cast<char>(c)) !=
           std::string_view::npos;
}

} // namespace

int ThumbPixels(TThumbSize size)
{
    return size == TThumbSize::Large ? 256 : 128;
}

const char *ThumbFolder(TThumbSize size)
{
    return size == TThumbSize::Large ? "large" : "normal";
}

std::string AbsoluteFilePath(std::string_view path)
{
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(path), ec);
    // When no absolute path can be formed, the path goes on relative and is merely tidied below.
    if (ec)
        absolute = std::filesystem::path(path);
    std::string text = absolute.lexically_normal().string();
    // lexically_normal keeps a trailing slash, so "/a/b/" needs this loop to become "/a/b"; the
    // size test leaves the root "/" whole.
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

std::string FileUri(std::string_view absolutePath)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    uri.reserve(uri.size() + absolutePath.size());
    for (const char ch : absolutePath) {
        // Plain char may be signed; a negative value shifted right would index outside `hex`.
        const auto c = static_cast<unsigned char>(ch);
        if (KeptInUri(c)) {
            uri += ch;
        } else {
            // The high half of the byte comes first: 0xC3 gives hex[12] and hex[3], so "%C3".
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 0xF];
        }
    }
    return uri;
}

std::string ThumbFileName(std::string_view uri)
{
    // The view hashes the URI's own bytes without copying them. The digest's 16 bytes become 32
    // hex digits, so a name has 36 characters.
    const QByteArray digest = QCryptographicHash::hash(
        QByteArrayView(uri.data(), static_cast<qsizetype>(uri.size())), QCryptographicHash::Md5);
    return digest.toHex().toStdString() + ".png";
}

std::string DefaultThumbnailsRoot()
{
    const char *cache = std::getenv("XDG_CACHE_HOME");
    if (cache && cache[0] == '/')
        return std::string(cache) + "/thumbnails";
    const char *home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.cache/thumbnails";
    return {};
}
