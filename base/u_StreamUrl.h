// Links to media on the network that the player may be handed: which are taken, and how one is
// named while it plays. Pure rules on text; nothing is opened or looked up.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

/// The longest link taken, in bytes.
inline constexpr std::size_t MaxStreamUrl = 8 * 1024;

/// Why `text` is not a link the player may be handed; empty when it is one. Taken: an http,
/// https, rtsp, rtmp or rtmps address (scheme in any case) with a host, at most MaxStreamUrl
/// bytes, without control characters (C0, DEL, C1). Refused: every other scheme (file: too),
/// local paths (absolute, relative, "~"), text beginning with '-'.
[[nodiscard]] std::string StreamUrlRefusal(std::string_view text);
/// True for text that StreamUrlRefusal takes: a playlist item that is a link, not a file.
[[nodiscard]] bool IsStreamUrl(std::string_view text);
/// A link as its title shows it when the media has none: the address without its query and
/// fragment.
[[nodiscard]] std::string_view StreamAddressTitle(std::string_view url);
/// True for a link that names media itself (rtsp, rtmp, or a path ending in a media file's
/// extension, an HLS or DASH playlist included), rather than a page of a video site.
[[nodiscard]] bool LooksLikeMediaAddress(std::string_view url);
