// The single-instance guard: only one copy of the program runs; a second launch asks the running
// copy to bring its main window to the front and then ends.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QPointer>
#include <string>
#include <string_view>

class QWidget;

class TPrevInstance : public QObject
{
public:
    /// The single-instance name of an executable: its file name up to the first ".", every
    /// character after the first in lower case ("MyServer.EXE" and "MYSERVER.exe" give
    /// "Myserver").
    [[nodiscard]] static std::string InstanceName(std::string_view executablePath);
    /// InstanceName of the running executable.
    [[nodiscard]] static std::string CurrentInstanceName();

    explicit TPrevInstance(std::string name, QObject *parent = nullptr);

    /// Becomes the first instance (true), or, when another copy holds the name, asks it to come
    /// to the front (false). Atomic: of two simultaneous launches exactly one is the first. A
    /// failure that leaves the question open counts as being the first.
    [[nodiscard]] bool Claim();
    /// The window that a later launch restores, raises and activates.
    void SetMainWindow(QWidget *window) { FMainWindow = window; }
    /// What a later launch's request does.
    void Activate();

    /// The message that a second instance sends.
    static constexpr std::string_view ActivateMessage = "activate\n";

private:
    void ReadRequest(class QLocalSocket *socket);

    std::string FName;
    QLocalServer FServer;
    QPointer<QWidget> FMainWindow;
};
