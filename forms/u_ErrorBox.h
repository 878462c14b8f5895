// The program's standard error handler: an event handler that fails shows the error's text here
// instead of letting the exception cross Qt's event loop.
#pragma once

#include <exception>
#include <functional>

class QWidget;

/// Shows `text` in a message box titled "Lumbrel" with `parent` as owner, and writes
/// "lumbrel: <text>" on stderr.
void ShowErrorBox(QWidget *parent, const char *text);

/// Runs `action`; an exception it raises is shown with ShowErrorBox. Returns false after an error.
bool RunGuarded(QWidget *parent, const std::function<void()> &action);

/// Replaces the message box (for tests): receives the parent and the text instead.
void SetErrorBoxHook(std::function<void(QWidget *, const char *)> hook);

/// true: nobody is there to close a box any more (the end came from a signal or the session),
/// so ShowErrorBox writes "lumbrel: <text>" on stderr instead and returns at once.
void SetErrorBoxUnattended(bool value);
