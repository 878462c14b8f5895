// One frame of a video as a small picture, through libffmpegthumbnailer.
#include "thumbs/u_FrameGrabber.h"

#include <cstring>
#include <libffmpegthumbnailer/videothumbnailerc.h>
#include <stdexcept>

namespace
{

/// Where the library's error messages go during this thread's Grab: its log callback carries no
/// pointer of ours, and each thread has its own decoder.
thread_local std::string *GrabErrors = nullptr;

void CollectLog(ThumbnailerLogLevel level, const char *message) noexcept
{
    if (level != ThumbnailerLogLevelError || !GrabErrors || !message)
        return;
    try {
        if (!GrabErrors->empty())
            *GrabErrors += "; ";
        *GrabErrors += message;
    } catch (...) {
        // A lost message only makes the reason shorter; nothing may reach the library.
    }
}

} // namespace

TFrameGrabber::TFrameGrabber()
    : FThumbnailer(video_thumbnailer_create(), &video_thumbnailer_destroy),
      FImage(video_thumbnailer_create_image_data(), &video_thumbnailer_destroy_image_data)
{
    if (!FThumbnailer || !FImage)
        throw std::runtime_error("libffmpegthumbnailer could not start");
    FThumbnailer->seek_percentage = 10;
    FThumbnailer->overlay_film_strip = 0;
    FThumbnailer->maintain_aspect_ratio = 1;
    // The video's own picture, not a cover image a file may carry.
    FThumbnailer->prefer_embedded_metadata = 0;
    // Raw RGB: the PNG and its text chunks are written by us.
    FThumbnailer->thumbnail_image_type = Rgb;
    video_thumbnailer_set_log_callback(FThumbnailer.get(), CollectLog);
}

TFrameGrabber::~TFrameGrabber() = default;

TGrabbedFrame TFrameGrabber::Grab(const std::string &path, int longSide)
{
    TGrabbedFrame result;
    GrabErrors = &result.Error;
    video_thumbnailer_set_size(FThumbnailer.get(), longSide, longSide);
    const int status = video_thumbnailer_generate_thumbnail_to_buffer(FThumbnailer.get(),
                                                                      path.c_str(), FImage.get());
    GrabErrors = nullptr;
    const image_data &image = *FImage;
    const long long expected = 3LL * image.image_data_width * image.image_data_height;
    if (status != 0 || !image.image_data_ptr || expected <= 0 ||
        image.image_data_size != expected) {
        if (result.Error.empty())
            result.Error = "no frame could be decoded";
        return result;
    }
    TRgbImage frame;
    frame.Width = image.image_data_width;
    frame.Height = image.image_data_height;
    frame.Pixels.assign(image.image_data_ptr, image.image_data_ptr + image.image_data_size);
    result.Image = std::move(frame);
    result.Error.clear();
    return result;
}
