// One frame of a video as a small picture, through libffmpegthumbnailer.
#pragma once

#include "thumbs/u_ThumbPng.h"

#include <memory>
#include <optional>
#include <string>

struct video_thumbnailer_struct;
struct image_data_struct;

/// What Grab gives: the picture, or the library's reason for none.
struct TGrabbedFrame {
    std::optional<TRgbImage> Image;
    std::string Error;
};

/// A decoder of its own, for one thread at a time (each worker of the pool holds one).
class TFrameGrabber
{
public:
    /// Throws std::runtime_error("libffmpegthumbnailer could not start") when the library cannot
    /// make its decoder.
    TFrameGrabber();
    ~TFrameGrabber();
    TFrameGrabber(const TFrameGrabber &) = delete;
    TFrameGrabber &operator=(const TFrameGrabber &) = delete;

    /// The frame at a tenth of `path`'s length (past the black or faded opening most videos
    /// have), without a film-strip border, scaled so that its longer side is `longSide`, with the
    /// video's aspect ratio. Blocks for the decode; throws nothing but std::bad_alloc.
    [[nodiscard]] TGrabbedFrame Grab(const std::string &path, int longSide);

private:
    std::unique_ptr<video_thumbnailer_struct, void (*)(video_thumbnailer_struct *)> FThumbnailer;
    std::unique_ptr<image_data_struct, void (*)(image_data_struct *)> FImage;
};
