// One start of a program under the X server of $DISPLAY: the time from its exec until its port
// answers an HTTP request (the first byte of the answer to GET /) and until its first top-level
// window is mapped. bench/startup.sh runs it in turns on the real program and on the floor, this
// same executable with --floor: a Qt program that listens at once and shows an empty window.
//   bench_startup PORT PROGRAM [ARGS...]   prints "result <ms to port> <ms to window> <pid>"
//   bench_startup --floor PORT             the floor program itself
#include <QApplication>
#include <QWidget>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
// Last: Xlib's macros would clash with the headers above.
#include <X11/Xlib.h>

extern char **environ;

namespace
{

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

/// Whether something on 127.0.0.1:`port` answers GET / with at least one byte.
bool Answers(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool answered = false;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
        const char request[] = "GET / HTTP/1.0\r\n\r\n";
        char byte = 0;
        answered = ::send(fd, request, sizeof request - 1, MSG_NOSIGNAL) > 0 &&
                   ::recv(fd, &byte, 1, 0) == 1;
    }
    ::close(fd);
    return answered;
}

/// The floor: listens before anything else, answers every connection from a thread of its own,
/// and shows an empty window, as a Qt program with a server does at the least.
int Floor(int argc, char **argv, int port)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::listen(listener, 16) != 0)
        return 1;
    std::thread([listener] {
        for (;;) {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            char buffer[512];
            (void)::recv(fd, buffer, sizeof buffer, 0);
            const char answer[] = "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n";
            (void)::send(fd, answer, sizeof answer - 1, MSG_NOSIGNAL);
            ::close(fd);
        }
    }).detach();
    QApplication app(argc, argv);
    QWidget window;
    window.resize(269, 485);
    window.show();
    return QApplication::exec();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--floor") == 0)
        return Floor(argc, argv, std::atoi(argv[2]));
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_startup PORT PROGRAM [ARGS...]\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "bench_startup: no X display\n");
        return 2;
    }
    // Without a window manager a top-level window is mapped as a child of the root.
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);

    pid_t pid = -1;
    const Clock::time_point start = Clock::now();
    if (posix_spawn(&pid, argv[2], nullptr, nullptr, argv + 2, environ) != 0) {
        std::fprintf(stderr, "bench_startup: cannot start %s\n", argv[2]);
        return 2;
    }
    double portMs = -1, windowMs = -1;
    const Clock::time_point giveUp = start + std::chrono::seconds(30);
    while ((portMs < 0 || windowMs < 0) && Clock::now() < giveUp) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            std::fprintf(stderr, "bench_startup: %s ended early\n", argv[2]);
            return 1;
        }
        while (windowMs < 0 && XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && !event.xmap.override_redirect)
                windowMs = MsSince(start);
        }
        if (portMs < 0 && Answers(port))
            portMs = MsSince(start);
        // A refused connection returns at once: a short pause keeps this loop off the CPU that
        // the program starting needs.
        pollfd x{ConnectionNumber(display), POLLIN, 0};
        (void)::poll(&x, 1, 1);
    }
    std::printf("result %.1f %.1f %d\n", portMs, windowMs, static_cast<int>(pid));
    std::fflush(stdout);
    ::kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    XCloseDisplay(display);
    return portMs < 0 || windowMs < 0 ? 1 : 0;
}
