// Turns SIGINT and SIGTERM into a call on the main thread, so that they end the program the way
// closing its window does.
#pragma once

#include <QObject>
#include <functional>
#include <initializer_list>
#include <memory>

class QSocketNotifier;

class TSignalWatcher : public QObject
{
public:
    /// Installs handlers for `signalNumbers`; `onSignal` runs on this object's thread, in its event
    /// loop, with the signal's number. One watcher per process. Throws std::runtime_error when
    /// the handlers cannot be installed.
    TSignalWatcher(std::initializer_list<int> signalNumbers, std::function<void(int)> onSignal,
                   QObject *parent = nullptr);
    /// Puts the previous handlers back.
    ~TSignalWatcher() override;
    TSignalWatcher(const TSignalWatcher &) = delete;
    TSignalWatcher &operator=(const TSignalWatcher &) = delete;

private:
    void ReadSignals();
    void Restore();

    std::function<void(int)> FOnSignal;
    std::unique_ptr<QSocketNotifier> FNotifier;
    int FSignals[8] = {};
    int FCount = 0;
};
