// The single-instance guard over a local socket in the abstract namespace: binding the name is
// atomic, and the name disappears with the process that holds it, however it ends.
#include "app/u_PrevInstance.h"

#include "base/u_FileSystem.h"
#include "base/u_Text.h"

#include <QLocalSocket>
#include <QThread>
#include <QWidget>
#include <algorithm>
#include <unistd.h>

namespace
{

/// How long a second launch tries to reach the first one before it gives up.
constexpr int ConnectTimeoutMs = 1000;
/// A holder that is just ending may refuse the connection and free the name a moment later.
constexpr int ClaimAttempts = 5;
constexpr unsigned long RetryDelayMs = 50;

QString SocketName(const std::string &name)
{
    // Per user, as the running copy of another user can be neither reached nor raised.
    return QString::fromStdString(name) + QLatin1Char('.') + QString::number(getuid());
}

} // namespace

std::string TPrevInstance::InstanceName(std::string_view executablePath)
{
    std::string_view name = executablePath;
    if (const auto slash = name.rfind('/'); slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    if (const auto dot = name.find('.'); dot != std::string_view::npos)
        name = name.substr(0, dot);
    // The first letter keeps its case.
    std::string result(name.substr(0, 1));
    result += AsciiLowerCase(name.substr(std::min<std::size_t>(1, name.size())));
    return result;
}

std::string TPrevInstance::CurrentInstanceName()
{
    const std::string path = ExecutablePath();
    return InstanceName(path.empty() ? std::string_view("lumbrel") : std::string_view(path));
}

TPrevInstance::TPrevInstance(std::string name, QObject *parent)
    : QObject(parent), FName(std::move(name))
{
    FServer.setSocketOptions(QLocalServer::AbstractNamespaceOption);
    connect(&FServer, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = FServer.nextPendingConnection()) {
            connect(socket, &QLocalSocket::readyRead, this,
                    [this, socket] { ReadRequest(socket); });
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            ReadRequest(socket);
        }
    });
}

bool TPrevInstance::Claim()
{
    const QString name = SocketName(FName);
    for (int attempt = 0; attempt < ClaimAttempts; ++attempt) {
        if (FServer.listen(name))
            return true;
        if (FServer.serverError() != QAbstractSocket::AddressInUseError)
            return true;
        QLocalSocket socket;
        socket.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
        socket.connectToServer(name);
        if (socket.waitForConnected(ConnectTimeoutMs)) {
            socket.write(ActivateMessage.data(), static_cast<qint64>(ActivateMessage.size()));
            socket.waitForBytesWritten(ConnectTimeoutMs);
            socket.disconnectFromServer();
            return false;
        }
        QThread::msleep(RetryDelayMs);
    }
    return true;
}

void TPrevInstance::ReadRequest(QLocalSocket *socket)
{
    // Only a whole, exact message counts; anything else ends the connection. Neither message is
    // the beginning of the other.
    const QByteArray head = socket->peek(
        static_cast<qint64>(std::max(ActivateMessage.size(), AddressesMessage.size())));
    const std::string_view text(head.constData(), static_cast<std::size_t>(head.size()));
    const auto begins = [&text](std::string_view message) {
        return text.substr(0, message.size()) == message;
    };
    if (begins(ActivateMessage)) {
        socket->read(static_cast<qint64>(ActivateMessage.size()));
        socket->disconnectFromServer();
        Activate();
        return;
    }
    if (begins(AddressesMessage)) {
        socket->read(static_cast<qint64>(AddressesMessage.size()));
        std::string answer;
        if (FAddresses)
            for (const std::string &address : FAddresses())
                answer += address + "\n";
        answer += "\n";
        socket->write(answer.data(), static_cast<qint64>(answer.size()));
        // Ends once the answer is written.
        socket->disconnectFromServer();
        return;
    }
    const auto partOf = [&text](std::string_view message) {
        return message.substr(0, text.size()) == text;
    };
    if (!partOf(ActivateMessage) && !partOf(AddressesMessage))
        socket->disconnectFromServer();
}

std::optional<std::vector<std::string>> TPrevInstance::AskAddresses(const std::string &name,
                                                                    int limitMs)
{
    QLocalSocket socket;
    socket.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
    socket.connectToServer(SocketName(name));
    if (!socket.waitForConnected(limitMs))
        return std::nullopt;
    socket.write(AddressesMessage.data(), static_cast<qint64>(AddressesMessage.size()));
    socket.waitForBytesWritten(limitMs);
    QByteArray answer;
    while (socket.state() == QLocalSocket::ConnectedState && socket.waitForReadyRead(limitMs))
        answer += socket.readAll();
    answer += socket.readAll();
    // Whole: ended by the empty line.
    if (!(answer == "\n" || answer.endsWith("\n\n")))
        return std::nullopt;
    std::vector<std::string> addresses;
    for (const QByteArray &line : answer.split('\n'))
        if (!line.isEmpty())
            addresses.push_back(line.toStdString());
    return addresses;
}

void TPrevInstance::SetMainWindow(QWidget *window)
{
    FMainWindow = window;
}

void TPrevInstance::Activate()
{
    QWidget *window = FMainWindow;
    if (!window)
        return;
    if (window->isMinimized())
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}
