// What the thumbnail tests share: clips that open black, PNG files read back through Qt (a
// reader independent of the libpng code under test), and answers collected from any thread.
#pragma once

#include "support/HangGuard.h"
#include "thumbs/u_Thumbnailer.h"

#include <QImage>
#include <QString>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

/// A test-pattern clip of `seconds` whose first second fades in from black (so its first frame
/// is black and a later one is not), one key frame a second.
inline void MakeFadedClip(const std::string &path, int seconds, const std::string &size = "320x240")
{
    const std::string command =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=" + size +
        ":rate=25:duration=" + std::to_string(seconds) +
        " -vf fade=in:0:25 -c:v libx264 -g 25 -preset ultrafast -pix_fmt yuv420p '" + path + "'";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("ffmpeg could not make " + path);
}

/// The first frame of the video at `path` as a PNG at `png`, taken by ffmpeg.
inline void ExtractFirstFrame(const std::string &path, const std::string &png)
{
    const std::string command =
        "ffmpeg -nostdin -loglevel error -y -i '" + path + "' -frames:v 1 -update 1 '" + png + "'";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("ffmpeg could not take the first frame of " + path);
}

/// The PNG at `path` as Qt reads it (every text chunk, before or after the image data).
inline QImage ReadImage(const std::string &path)
{
    return QImage(QString::fromStdString(path));
}

/// The text chunk `key` of the PNG at `path`, as Qt reads it.
inline std::string PngText(const std::string &path, const char *key)
{
    return ReadImage(path).text(key).toStdString();
}

/// The variance of the pixels' grey levels: 0 for a picture of one colour.
inline double GreyVariance(const QImage &image)
{
    double sum = 0, squares = 0;
    const double count = static_cast<double>(image.width()) * image.height();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const double grey = qGray(image.pixel(x, y));
            sum += grey;
            squares += grey * grey;
        }
    const double mean = sum / count;
    return squares / count - mean * mean;
}

/// The answers a set of requests got, with the thread each came on.
class TAnswers
{
public:
    TThumbCallback Callback()
    {
        return [this](const TThumbResult &result) {
            std::lock_guard lock(FMutex);
            FResults.push_back(result);
            FThreads.push_back(std::this_thread::get_id());
            FChanged.notify_all();
        };
    }
    /// Waits until `count` answers have come; false when that took a hang guard's time.
    bool WaitFor(std::size_t count)
    {
        std::unique_lock lock(FMutex);
        return FChanged.wait_for(lock, HangGuard, [&] { return FResults.size() >= count; });
    }
    std::size_t Count() const
    {
        std::lock_guard lock(FMutex);
        return FResults.size();
    }
    TThumbResult At(std::size_t i) const
    {
        std::lock_guard lock(FMutex);
        return FResults.at(i);
    }
    std::thread::id ThreadOf(std::size_t i) const
    {
        std::lock_guard lock(FMutex);
        return FThreads.at(i);
    }

private:
    mutable std::mutex FMutex;
    std::condition_variable FChanged;
    std::vector<TThumbResult> FResults;
    std::vector<std::thread::id> FThreads;
};
