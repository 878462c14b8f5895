// Qt pieces for tests that hand work to the main thread: the application object, and running the
// main thread's event loop while a client works on another thread.
#pragma once

#include "support/HangGuard.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <utility>

/// The process's QCoreApplication, made on first use; call it on the main thread.
inline QCoreApplication &CoreApp()
{
    static int argc = 1;
    static char name[] = "lumbrel-tests";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

/// First member of a fixture whose later members need the application when they are made (the
/// hand-over's wake-up notifier does).
struct TCoreAppFirst {
    TCoreAppFirst() { CoreApp(); }
};

/// Runs `work` on a new thread while the main thread runs its event loop, as the program's main
/// thread does, and returns when `work` has returned (rethrowing its exception). Fails after
/// `limit` so that a deadlock shows as an error instead of a hung test.
template <class F> void ServeEventsWhile(F work, std::chrono::milliseconds limit = HangGuard)
{
    CoreApp();
    QEventLoop loop;
    std::exception_ptr error;
    // The end of the work is told through an eventfd, which ThreadSanitizer follows: a posted Qt
    // event would be made on the worker and freed here behind its back when the main thread is
    // awake already and Qt skips its own wake-up.
    const int doneFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (doneFd < 0)
        throw std::runtime_error("eventfd");
    QSocketNotifier notifier(doneFd, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &loop, [&] {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto n = ::read(doneFd, &count, sizeof count);
        loop.quit();
    });
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(doneFd, &one, sizeof one);
    });
    bool timedOut = false;
    QTimer::singleShot(limit, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    loop.exec();
    if (timedOut) {
        worker.detach(); // it may still write to doneFd, which stays open
        throw std::runtime_error("the work did not finish in time: deadlock?");
    }
    worker.join();
    ::close(doneFd);
    if (error)
        std::rethrow_exception(error);
}
