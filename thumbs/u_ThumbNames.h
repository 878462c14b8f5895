// Where a video's thumbnail lives in the shared thumbnail cache: the file's URI, its MD5 name,
// the size folders and the cache's root.
#pragma once

#include <string>
#include <string_view>

/// The two sizes the cache holds: the longest side of a "normal" thumbnail is 128 pixels, of a
/// "large" one 256.
enum class TThumbSize { Normal, Large };

/// 128 or 256.
int ThumbPixels(TThumbSize size);
/// "normal" or "large": the size's folder below the cache's root.
const char *ThumbFolder(TThumbSize size);

/// `path` made absolute (against the working directory) with "." and ".." parts and repeated or
/// trailing slashes taken out; symbolic links are kept as they are, as a file manager names the
/// file it shows.
std::string AbsoluteFilePath(std::string_view path);

/// The "file://" URI of the absolute `path`, escaped as desktops (GLib) escape it so that their
/// thumbnails and ours share names: ASCII letters, digits and !$&'()*+,-./:=@_~ stay as they
/// are, every other byte (space, #, %, ?, non-ASCII UTF-8 bytes...) becomes %XX in capitals.
std::string FileUri(std::string_view absolutePath);

/// The thumbnail's file name for `uri`: the MD5 of the URI in lower-case hex, then ".png".
std::string ThumbFileName(std::string_view uri);

/// The cache's root: $XDG_CACHE_HOME/thumbnails when that variable holds an absolute path, else
/// $HOME/.cache/thumbnails; empty when neither is known.
std::string DefaultThumbnailsRoot();
