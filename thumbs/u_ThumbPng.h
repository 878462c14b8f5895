// PNG files with text chunks, through libpng: the thumbnails we write and the text of those any
// program wrote.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

/// A picture as 8-bit RGB rows, `Width` * 3 bytes each, without padding.
struct TRgbImage {
    int Width = 0;
    int Height = 0;
    std::vector<unsigned char> Pixels;
};

/// Key and text of each tEXt chunk, in this order. Keys are 1 to 79 Latin-1 characters.
using TPngTexts = std::vector<std::pair<std::string, std::string>>;

/// The PNG file of `image` with `texts` as tEXt chunks before the image data; nullopt when
/// libpng refuses (a key out of range, pixels that do not fill the picture).
std::optional<std::string> EncodePng(const TRgbImage &image, const TPngTexts &texts);

/// A PNG of one fully transparent pixel carrying `texts`: the note of a file that gave no
/// thumbnail.
std::optional<std::string> EncodeEmptyPng(const TPngTexts &texts);

/// Every text chunk (tEXt, zTXt and iTXt, decompressed) of the PNG file at `path`, by key. The
/// chunks after the image data are read only when a key of `wanted` is not before it, since
/// that costs decoding the picture. nullopt when the file cannot be read or is no valid PNG (or
/// is larger than 4096 pixels a side, which no thumbnail is).
std::optional<std::map<std::string, std::string>>
ReadPngTexts(const std::string &path, const std::vector<std::string> &wanted);
