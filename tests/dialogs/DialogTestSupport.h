// Helpers for driving the dialogs in tests: answering modal dialogs from inside their exec().
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

/// Answers the next modal dialog of type T as soon as it is up, from the event loop its exec()
/// runs. The returned flag turns true once `answer` has run. If no such dialog shows within
/// `timeoutMs`, whatever modal window is up is closed so the test cannot hang.
template <class T>
std::shared_ptr<bool> AnswerModal(std::function<void(T &)> answer, int timeoutMs = 5000)
{
    auto answered = std::make_shared<bool>(false);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    auto *timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, timer, [=] {
        if (auto *dialog = qobject_cast<T *>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            *answered = true;
            answer(*dialog);
        } else if (clock->elapsed() > timeoutMs) {
            timer->stop();
            timer->deleteLater();
            if (QWidget *modal = QApplication::activeModalWidget())
                modal->close();
        }
    });
    timer->start(5);
    return answered;
}

/// The centre of a widget's frame on the screen.
inline QPoint ScreenCentre(const QWidget &widget)
{
    return widget.frameGeometry().center();
}
