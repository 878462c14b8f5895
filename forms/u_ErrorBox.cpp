// The program's standard error handler.
#include "forms/u_ErrorBox.h"

#include <QMessageBox>
#include <QString>
#include <atomic>
#include <iostream>

namespace
{

// Built on first use, so it is ready even for a call made during static initialization.
std::function<void(QWidget *, const char *)> &Hook()
{
    static std::function<void(QWidget *, const char *)> hook;
    return hook;
}

std::atomic<bool> Unattended{false};

} // namespace

void SetErrorBoxUnattended(bool value)
{
    Unattended = value;
}

void SetErrorBoxHook(std::function<void(QWidget *, const char *)> hook)
{
    Hook() = std::move(hook);
}

void ShowErrorBox(QWidget *parent, const char *text)
{
    // Unattended mode wins over a hook. An empty hook counts as none, which brings the message box
    // back.
    if (Hook() && !Unattended) {
        Hook()(parent, text);
        return;
    }
    // Also on stderr, for the journal and for whoever started the program from a terminal.
    std::cerr << "lumbrel: " << text << std::endl;
    if (Unattended)
        return;
    // Modal: this returns only once the box is closed, which is why unattended mode must leave
    // before it.
    QMessageBox::critical(parent, QStringLiteral("Lumbrel"), QString::fromUtf8(text));
}

bool RunGuarded(QWidget *parent, const std::function<void()> &action)
{
    try {
        action();
        return true;
    } catch (const std::exception &e) {
        // Shown inside the handler, because the text belongs to the exception.
        ShowErrorBox(parent, e.what());
    } catch (...) {
        ShowErrorBox(parent, "Unknown error");
    }
    return false;
}
