// A TAnnouncer alone, for the tests: announces a name and port from its arguments and prints
// each change of the players it sees as one line on standard output.
//   announce_driver <name> <port> [<version> [<listen address>]]
// Lines: "announced: <name>", "players:" followed by " [<name> | <host> | <port> | <version> |
// <url>, <url>]" per player, "stopped", "started". SIGUSR1 stops the announcement, SIGUSR2 starts
// it again; SIGTERM or SIGINT end the program, which withdraws it.
#include "net/u_Announcer.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/signalfd.h>
#include <unistd.h>

namespace
{

void PrintPlayers(const TAnnouncer &announcer)
{
    std::string line = "players:";
    for (const TPlayerSeen &p : announcer.Players()) {
        line += " [" + p.Name + " | " + p.HostName + " | " + std::to_string(p.Port) + " | " +
                p.Version + " |";
        for (std::size_t i = 0; i < p.RemoteUrls.size(); ++i)
            line += (i ? ", " : " ") + p.RemoteUrls[i];
        line += "]";
    }
    std::printf("%s\n", line.c_str());
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <name> <port> [<version> [<listen address>]]\n", argv[0]);
        return 2;
    }
    const std::string name = argv[1];
    const int port = std::atoi(argv[2]);
    const std::string version = argc > 3 ? argv[3] : "1";
    const std::string listen = argc > 4 ? argv[4] : "";
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    // Blocked before Qt starts a thread, so that every thread leaves them to the signalfd.
    sigset_t watched;
    sigemptyset(&watched);
    for (const int s : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2})
        sigaddset(&watched, s);
    pthread_sigmask(SIG_BLOCK, &watched, nullptr);
    const int fd = signalfd(-1, &watched, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd < 0) {
        std::perror("signalfd");
        return 1;
    }

    QCoreApplication app(argc, argv);
    TAnnouncer announcer;
    QObject::connect(&announcer, &TAnnouncer::PlayersChanged,
                     [&announcer] { PrintPlayers(announcer); });
    QObject::connect(&announcer, &TAnnouncer::Announced, [](const QString &announced) {
        std::printf("announced: %s\n", announced.toStdString().c_str());
    });
    QSocketNotifier notifier(fd, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        signalfd_siginfo info{};
        while (read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            if (info.ssi_signo == SIGUSR1) {
                announcer.Stop();
                std::printf("stopped\n");
            } else if (info.ssi_signo == SIGUSR2) {
                announcer.Start(name, port, version, listen);
                std::printf("started\n");
            } else {
                app.quit();
            }
        }
    });
    announcer.Start(name, port, version, listen);
    const int status = app.exec();
    close(fd);
    return status;
}
