// The program's standard error handler.
#include "forms/u_ErrorBox.h"

#include <QMessageBox>
#include <QString>

namespace {

std::function<void(QWidget *, const char *)> &Hook()
{
    static std::function<void(QWidget *, const char *)> hook;
    return hook;
}

} // namespace

void SetErrorBoxHook(std::function<void(QWidget *, const char *)> hook)
{
    Hook() = std::move(hook);
}

void ShowErrorBox(QWidget *parent, const char *text)
{
    if (Hook()) {
        Hook()(parent, text);
        return;
    }
    QMessageBox::critical(parent, QStringLiteral("Lumbrel"), QString::fromUtf8(text));
}

bool RunGuarded(QWidget *parent, const std::function<void()> &action)
{
    try {
        action();
        return true;
    } catch (const std::exception &e) {
        ShowErrorBox(parent, e.what());
    } catch (...) {
        ShowErrorBox(parent, "Unknown error");
    }
    return false;
}
