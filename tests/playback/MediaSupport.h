// Test media made with ffmpeg at test time, and waiting on the Qt event loop.
#pragma once

#include "../support/HangGuard.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>

/// Writes a test-pattern clip with a tone: `seconds` long, one key frame a second (a single
/// key frame would make relative seeks jump to the end).
inline void MakeClip(const std::string &path, int seconds, const std::string &size = "160x120")
{
    const std::string d = std::to_string(seconds);
    const std::string command =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=" + size +
        ":rate=25:duration=" + d + " -f lavfi -i sine=frequency=440:duration=" + d +
        " -c:v libx264 -g 25 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest '" + path + "'";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("ffmpeg could not make " + path);
}

/// Runs the event loop until `done` holds, or gives up after `ms` as hung; returns `done()`.
inline bool WaitUntil(const std::function<bool()> &done, int ms = HangGuardMs)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return true;
}

/// Runs the event loop for `ms`.
inline void Pump(int ms)
{
    WaitUntil([] { return false; }, ms);
}
