// Qt pieces for tests that hand work to the main thread: the application object, and running the
// main thread's event loop while a client works on another thread.
#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <thread>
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
template <class F>
void ServeEventsWhile(F work, std::chrono::milliseconds limit = std::chrono::seconds(60))
{
    CoreApp();
    QEventLoop loop;
    std::exception_ptr error;
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        // By name: a functor's slot object would be freed here while the main thread may still
        // hold it, through reference counts inside Qt that ThreadSanitizer cannot see.
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    bool timedOut = false;
    QTimer::singleShot(limit, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    loop.exec();
    if (timedOut) {
        worker.detach();
        throw std::runtime_error("the work did not finish in time: deadlock?");
    }
    worker.join();
    if (error)
        std::rethrow_exception(error);
}
