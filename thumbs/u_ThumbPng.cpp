// PNG files with text chunks, through libpng.
//
// libpng reports errors by longjmp to the setjmp of the calling function. Each function that
// sets one (EncodeRows, ReadHead, ReadRest) holds only trivial locals, and every C++ object that
// outlives a jump (the output buffer, the row, the handles) belongs to its caller, so a jump
// skips no destructor; our own I/O callback turns an exception into png_error after its catch.
#include "thumbs/u_ThumbPng.h"

#include <csetjmp>
#include <cstdio>
#include <memory>
#include <png.h>

namespace
{

// libpng requires that its error handler does not return. The 1 is what setjmp then yields in
// EncodeRows, ReadHead or ReadRest, which report false; the message is dropped.
[[noreturn]] void PngError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

// Without a handler of ours, libpng would print its warnings to stderr.
void PngWarning(png_structp, png_const_charp) {}

/// A write struct and its info struct, which libpng frees together.
class TPngWriter
{
public:
    TPngWriter()
        : FPng(png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning))
    {
        // An info struct needs its png struct, so a failed first step leaves both null. Nothing is
        // thrown; the caller has to ask Ready() before using the handles.
        if (FPng)
            FInfo = png_create_info_struct(FPng);
    }
    ~TPngWriter() { png_destroy_write_struct(&FPng, &FInfo); }
    TPngWriter(const TPngWriter &) = delete;
    TPngWriter &operator=(const TPngWriter &) = delete;

    [[nodiscard]] bool Ready() const { return FPng && FInfo; }
    png_structp Png() const { return FPng; }
    png_infop Info() const { return FInfo; }

private:
    png_structp FPng = nullptr;
    png_infop FInfo = nullptr;
};

/// A read struct with the info structs of the chunks before and after the image data.
class TPngReader
{
public:
    TPngReader()
        : FPng(png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning))
    {
        if (FPng) {
            FInfo = png_create_info_struct(FPng);
            FEnd = png_create_info_struct(FPng);
        }
    }
    // libpng accepts null handles here, so a reader that was half made is freed the same way.
    ~TPngReader() { png_destroy_read_struct(&FPng, &FInfo, &FEnd); }
    TPngReader(const TPngReader &) = delete;
    TPngReader &operator=(const TPngReader &) = delete;

    [[nodiscard]] bool Ready() const { return FPng && FInfo && FEnd; }
    png_structp Png() const { return FPng; }
    png_infop Info() const { return FInfo; }
    png_infop End() const { return FEnd; }

private:
    png_structp FPng = nullptr;
    png_infop FInfo = nullptr;
    png_infop FEnd = nullptr;
};

/// What EncodeRows writes: the picture and where its bytes go.
struct TEncodeJob {
    int Width;
    int Height;
    int ColorType;
    std::size_t RowBytes;
    const unsigned char *Pixels;
    png_text *Texts;
    int TextCount;
    std::string *Out;
    // Set inside AppendToJob's catch and read after it, so that the jump starts once the exception
    // has been released.
    bool OutOfMemory;
};

void AppendToJob(png_structp png, png_bytep data, png_size_t length)
{
    auto *job = static_cast<TEncodeJob *>(png_get_io_ptr(png));
    try {
        job->Out->append(reinterpret_cast<const char *>(data), length);
    } catch (...) {
        job->OutOfMemory = true;
    }
    if (job->OutOfMemory)
        png_error(png, "out of memory");
}

void FlushNothing(png_structp) {}

// Runs libpng's write sequence, whose order is fixed: output function, header, texts, info, rows,
// end. On false `job->Out` may hold part of a file, which Encode discards.
bool EncodeRows(const TPngWriter &writer, TEncodeJob *job)
{
    png_structp png = writer.Png();
    png_infop info = writer.Info();
    // Yields 0 on the first pass and 1 when PngError jumps back. `png` and `info` are not changed
    // after this point, so they need no volatile.
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_write_fn(png, job, AppendToJob, FlushNothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(job->Width),
                 static_cast<png_uint_32>(job->Height), 8, job->ColorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Has to come before png_write_info, which is what puts the text chunks ahead of the image
    // data.
    png_set_text(png, info, job->Texts, job->TextCount);
    png_write_info(png, info);
    for (int y = 0; y < job->Height; ++y)
        png_write_row(png, job->Pixels + static_cast<std::size_t>(y) * job->RowBytes);
    // With no info struct given, no further text is written, just the closing chunk.
    png_write_end(png, nullptr);
    return true;
}

std::optional<std::string> Encode(int width, int height, int colorType, int channels,
                                  const unsigned char *pixels, std::size_t pixelBytes,
                                  const TPngTexts &texts)
{
    const std::size_t rowBytes = static_cast<std::size_t>(width) * channels;
    // EncodeRows reads Height rows of RowBytes without checking again, so the buffer must match
    // exactly: 128 by 72 in RGB is 384 bytes a row and 27648 in all. A negative width has wrapped
    // in `rowBytes` but is refused here first.
    if (width <= 0 || height <= 0 || pixelBytes != rowBytes * static_cast<std::size_t>(height))
        return std::nullopt;
    std::vector<png_text> chunks(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // One bad key refuses the whole picture instead of leaving out its chunk.
        if (texts[i].first.empty() || texts[i].first.size() > 79)
            return std::nullopt;
        chunks[i].compression = PNG_TEXT_COMPRESSION_NONE;
        // libpng takes non-const pointers but only reads through them.
        chunks[i].key = const_cast<char *>(texts[i].first.c_str());
        // Key and text point into `texts`, which the caller keeps alive until the encoding is
        // done.
        chunks[i].text = const_cast<char *>(texts[i].second.c_str());
        chunks[i].text_length = texts[i].second.size();
    }
    TPngWriter writer;
    if (!writer.Ready())
        return std::nullopt;
    std::string out;
    TEncodeJob job{
        width, height, colorType, rowBytes, pixels, chunks.data(), static_cast<int>(chunks.size()),
        &out,  false};
    if (!EncodeRows(writer, &job))
        return std::nullopt;
    return out;
}

/// Where a read stands between ReadHead and ReadRest.
struct TReadJob {
    std::FILE *File;
    std::size_t RowBytes;
    // 1 for a plain image, 7 for an interlaced one.
    int Passes;
};

// Reads up to the start of the image data and leaves the stream there, where ReadRest goes on with
// the same `job`.
bool ReadHead(const TPngReader &reader, TReadJob *job)
{
    png_structp png = reader.Png();
    png_infop info = reader.Info();
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_init_io(png, job->File);
    // The limits are checked as the header is read, so they must be set before png_read_info; a
    // larger picture then ends in the error jump.
    png_set_user_limits(png, 4096, 4096);
    png_read_info(png, info);
    job->Passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // Asked after png_read_update_info, so that it is the length png_read_row will really fill;
    // ReadPngTexts sizes its row by it.
    job->RowBytes = png_get_rowbytes(png, info);
    return true;
}

bool ReadRest(const TPngReader &reader, TReadJob *job, unsigned char *row)
{
    png_structp png = reader.Png();
    // A jump target of its own: the one ReadHead set died when that function returned.
    if (setjmp(png_jmpbuf(png)))
        return false;
    const png_uint_32 height = png_get_image_height(png, reader.Info());
    // The pixels are not wanted, so all rows overwrite one buffer, but libpng must get through
    // them to reach the later chunks. An interlaced picture of 100 rows takes 700 calls.
    for (int pass = 0; pass < job->Passes; ++pass)
        for (png_uint_32 y = 0; y < height; ++y)
            png_read_row(png, row, nullptr);
    png_read_end(png, reader.End());
    return true;
}

// Adds to `into`, so it can run once for each info struct; a key met again takes the later text.
void CollectTexts(png_structp png, png_infop info, std::map<std::string, std::string> &into)
{
    png_textp texts = nullptr;
    int count = 0;
    png_get_text(png, info, &texts, &count);
    for (int i = 0; i < count; ++i)
        if (texts[i].key && texts[i].text)
            into[texts[i].key] = texts[i].text;
}

} // namespace

std::optional<std::string> EncodePng(const TRgbImage &image, const TPngTexts &texts)
{
    return Encode(image.Width, image.Height, PNG_COLOR_TYPE_RGB, 3, image.Pixels.data(),
                  image.Pixels.size(), texts);
}

std::optional<std::string> EncodeEmptyPng(const TPngTexts &texts)
{
    // One pixel of four bytes, which meets Encode's size check: 1 * 4 * 1.
    const unsigned char transparent[4] = {0, 0, 0, 0};
    return Encode(1, 1, PNG_COLOR_TYPE_RGB_ALPHA, 4, transparent, sizeof transparent, texts);
}

std::optional<std::map<std::string, std::string>>
ReadPngTexts(const std::string &path, const std::vector<std::string> &wanted)
{
    // The "e" is glibc's close-on-exec flag, which keeps the descriptor out of programs started
    // meanwhile.
    const std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(std::fopen(path.c_str(), "rbe"),
                                                                &std::fclose);
    if (!file)
        return std::nullopt;
    unsigned char signature[8];
    // A file shorter than eight bytes fails on the read count, before the signature is compared.
    if (std::fread(signature, 1, sizeof signature, file.get()) != sizeof signature ||
        png_sig_cmp(signature, 0, sizeof signature) != 0)
        return std::nullopt;
    TPngReader reader;
    if (!reader.Ready())
        return std::nullopt;
    // The eight bytes are already consumed; untold, libpng would look for the signature in what
    // follows and fail.
    png_set_sig_bytes(reader.Png(), sizeof signature);
    TReadJob job{file.get(), 0, 1};
    if (!ReadHead(reader, &job))
        return std::nullopt;
    std::map<std::string, std::string> texts;
    CollectTexts(reader.Png(), reader.Info(), texts);
    bool complete = true;
    // An empty `wanted` counts as complete, so the image data is then not decoded.
    for (const std::string &key : wanted)
        complete = complete && texts.count(key) > 0;
    if (complete)
        return texts;
    std::vector<unsigned char> row(job.RowBytes);
    // Damage in the image data also loses the texts found before it, but it is noticed only if a
    // wanted key was missing there.
    if (!ReadRest(reader, &job, row.data()))
        return std::nullopt;
    CollectTexts(reader.Png(), reader.End(), texts);
    return texts;
}
