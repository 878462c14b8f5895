// SIGINT and SIGTERM to the main thread: the handler only writes the signal's number into a
// pipe, the one thing that is safe there; the event loop reads it.
#include "app/u_SignalWatcher.h"

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace
{

// Globals, since a handler gets nothing but the signal's number; -1 means that no watcher holds
// the pipe.
int WriteEnd = -1;
int ReadEnd = -1;
// Indexed by signal number, 1 to 64; entry 0 stays unused.
struct sigaction OldActions[65];

void OnSignal(int number)
{
    // write may change errno, which the interrupted code may still have to read.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t n = write(WriteEnd, &byte, 1);
    errno = saved;
}

} // namespace

TSignalWatcher::TSignalWatcher(std::initializer_list<int> signalNumbers,
                               std::function<void(int)> onSignal, QObject *parent)
    : QObject(parent), FOnSignal(std::move(onSignal))
{
    if (WriteEnd >= 0)
        throw std::runtime_error("Signals are watched already");
    int fds[2];
    // Non-blocking at both ends: a full pipe cannot hang the handler, and ReadSignals stops once
    // the pipe is empty.
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("Unable to watch signals");
    ReadEnd = fds[0];
    WriteEnd = fds[1];
    FNotifier = std::make_unique<QSocketNotifier>(ReadEnd, QSocketNotifier::Read);
    connect(FNotifier.get(), &QSocketNotifier::activated, this, [this] { ReadSignals(); });

    // The pipe exists before this loop, as a signal may arrive as soon as its handler is
    // installed.
    for (int number : signalNumbers) {
        struct sigaction action = {};
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        if (FCount == static_cast<int>(std::size(FSignals)) || number <= 0 || number > 64 ||
            sigaction(number, &action, &OldActions[number]) != 0) {
            // The destructor does not run when the constructor throws; FCount covers just the
            // handlers installed so far.
            Restore();
            throw std::runtime_error("Unable to watch signals");
        }
        FSignals[FCount++] = number;
    }
}

TSignalWatcher::~TSignalWatcher()
{
    Restore();
}

void TSignalWatcher::Restore()
{
    // The handlers go first, while their pipe is still open.
    for (int i = 0; i < FCount; ++i)
        sigaction(FSignals[i], &OldActions[FSignals[i]], nullptr);
    FCount = 0;
    FNotifier.reset();
    close(ReadEnd);
    close(WriteEnd);
    ReadEnd = WriteEnd = -1;
}

void TSignalWatcher::ReadSignals()
{
    unsigned char byte;
    // One wake-up may find several signals: bytes 2 and 15 give two calls, in that order.
    while (read(ReadEnd, &byte, 1) == 1)
        FOnSignal(byte);
}
