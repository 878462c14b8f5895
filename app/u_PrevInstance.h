// The single-instance guard: only one copy of the program runs; a second launch asks the running
// copy to bring its main window to the front and then ends, and `lumbrel --address` asks it where
// its phone remote is.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QPointer>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
    void SetMainWindow(QWidget *window);
    /// What a later launch's request does.
    void Activate();
    /// What an address request is answered with: the remote's addresses now, none while the
    /// server is not active. Without a source the answer is none.
    void SetAddressSource(std::function<std::vector<std::string>()> source)
    {
        FAddresses = std::move(source);
    }

    /// Asks the running copy called `name` (as InstanceName gives it) for the remote's addresses;
    /// blocks up to `limitMs`. nullopt: no copy runs, or it gave no whole answer in time (an
    /// older copy hangs up on the question); otherwise its answer, empty while its server is
    /// not active. Needs an application object.
    [[nodiscard]] static std::optional<std::vector<std::string>>
    AskAddresses(const std::string &name, int limitMs);

    /// The message that a second instance sends.
    static constexpr std::string_view ActivateMessage = "activate\n";
    /// The message that asks for the remote's addresses. The answer is one address a line, then
    /// an empty line.
    static constexpr std::string_view AddressesMessage = "addresses\n";

private:
    void ReadRequest(class QLocalSocket *socket);

    std::string FName;
    QLocalServer FServer;
    QPointer<QWidget> FMainWindow;
    std::function<std::vector<std::string>()> FAddresses;
};
