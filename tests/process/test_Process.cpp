// The program as a user starts it, under a virtual X server: a second launch brings the running
// copy to the front and ends without a window and without touching the INI file; of two
// simultaneous launches one runs; SIGTERM, SIGINT and SIGHUP end it as closing the window does,
// at once and with a failing status when the settings cannot be saved; an INI file that starts
// with a byte-order mark, holds garbage, or is no regular file loses nothing the owner set;
// --autostart on and off write and remove the session's entry for this program, running or not;
// a file asked for from the first moment the port answers plays, with its picture, once the
// player is ready; the first start without an INI file shows the welcome, writes nothing until
// "Serve" and then serves the videos folder on 8080; a privileged port as an ordinary user, a port
// outside the range, and --address with and without a running copy.
#include "base/u_NetAddresses.h"
#include "config/u_IniFile.h"
#include "history/u_HistoryPlace.h"
#include "history/u_PlayHistory.h"
#include "support/ProcessSupport.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <netinet/in.h>
#include <optional>
#include <random>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <X11/Xlib.h>

namespace
{

using namespace std::chrono_literals;

/// Asks window `id` to close, as a window manager does when its close button is pressed.
void CloseWindow(const std::string &id)
{
    Display *display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const Window window = std::stoul(id, nullptr, 16);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XCloseDisplay(display); // sends what is queued
}

class Process : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char *binary = std::getenv("LUMBREL_BINARY");
        ASSERT_NE(binary, nullptr);
        ASSERT_NE(std::getenv("DISPLAY"), nullptr)
            << "run on an X server (tests/support/with-xvfb.sh)";
        ASSERT_EQ(system("command -v xwininfo xmessage >/dev/null"), 0)
            << "xwininfo and xmessage are needed (Debian package x11-utils)";
        // A file name of its own, so that no other copy of the program counts as running.
        static int counter = 0;
        Binary = Dir.File("lbproc" + std::to_string(getpid()) + "n" + std::to_string(++counter));
        std::filesystem::copy_file(binary, Binary);
        IniFile = Dir.File("lumbrel.ini");
        Log = Dir.File("lumbrel.log");
        std::filesystem::create_directory(Dir.Path() / "runtime");
        chmod((Dir.Path() / "runtime").c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", (Dir.Path() / "runtime").c_str(), 1);
        unsetenv("QT_QPA_PLATFORM");
    }
    void TearDown() override
    {
        if (HasFailure())
            std::cerr << "program output:\n" << TTempDir::Read(Log) << '\n';
    }

    /// Writes an INI that serves `folder` as "Videos" from the start, on a free port it gives.
    int ServeOnStart(const std::string &folder)
    {
        const int port = FreePort();
        Dir.Write("lumbrel.ini", "[Settings]\nAutoStart=1\nPort=" + std::to_string(port) +
                                     "\nVidDirs=1\n[VidDir1]\nDir=" + folder + "\nName=Videos\n");
        return port;
    }

    std::unique_ptr<TProcess> Launch()
    {
        return std::make_unique<TProcess>(std::vector{Binary}, Log);
    }

    /// Waits until exactly one window titled "Lumbrel" is shown; its id.
    std::string WaitForTheWindow()
    {
        std::string id;
        WaitFor(
            [&] {
                const auto ids = TopLevelWindows("Lumbrel");
                if (ids.size() == 1 &&
                    Output("xwininfo -id " + ids[0]).find("IsViewable") != std::string::npos)
                    id = ids[0];
                return !id.empty();
            },
            HangGuard);
        return id;
    }

    TTempDir Dir;
    std::string Binary;
    std::string IniFile;
    std::string Log;
};

struct TFileState {
    std::string Bytes;
    timespec Modified{};
    bool operator==(const TFileState &o) const
    {
        return Bytes == o.Bytes && Modified.tv_sec == o.Modified.tv_sec &&
               Modified.tv_nsec == o.Modified.tv_nsec;
    }
};

TFileState StateOf(const std::string &file)
{
    TFileState s{TTempDir::Read(file), {}};
    struct stat st {
    };
    if (stat(file.c_str(), &st) == 0)
        s.Modified = st.st_mtim;
    return s;
}

TEST_F(Process, ASecondLaunchRaisesTheFirstWindowAndEndsWithoutTouchingTheIni)
{
    Dir.Write("lumbrel.ini", "[Settings]\nPort=" + std::to_string(FreePort()) + "\n");
    auto first = Launch();
    const std::string window = WaitForTheWindow();
    ASSERT_FALSE(window.empty());

    // Another window over it.
    TProcess cover({"/usr/bin/xmessage", "-geometry", "800x700+0+0", "cover"}, Log);
    std::string coverId;
    ASSERT_TRUE(WaitFor(
        [&] {
            const auto ids = TopLevelWindows("xmessage");
            coverId = ids.empty() ? "" : ids[0];
            return !coverId.empty() && StackIndex(coverId) < StackIndex(window);
        },
        HangGuard));
    const TFileState ini = StateOf(IniFile);

    // The same file name in another directory is the same program.
    TTempDir elsewhere;
    const std::string copy = elsewhere.File(std::filesystem::path(Binary).filename());
    std::filesystem::copy_file(Binary, copy);
    const auto start = Clock::now();
    auto second = std::make_unique<TProcess>(std::vector{copy}, Log);
    const std::optional<int> status = second->Wait(HangGuard);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    ASSERT_TRUE(status.has_value()) << "the second launch does not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    std::cout << "second launch ended after " << took.count() << " ms\n";

    EXPECT_TRUE(WaitFor([&] { return StackIndex(window) < StackIndex(coverId); }, HangGuard))
        << "the first window was not raised";
    EXPECT_EQ(TopLevelWindows("Lumbrel").size(), 1u) << "the second launch showed no window";
    EXPECT_TRUE(StateOf(IniFile) == ini) << "the INI file was touched";
    EXPECT_FALSE(std::filesystem::exists(elsewhere.File("lumbrel.ini")));
    EXPECT_TRUE(first->Running());

    first->Signal(SIGTERM);
    EXPECT_TRUE(first->Wait(HangGuard).has_value());
}

TEST_F(Process, OfTwoSimultaneousLaunchesOneRuns)
{
    const int port = FreePort();
    Dir.Write("lumbrel.ini", "[Settings]\nAutoStart=1\nPort=" + std::to_string(port) + "\n");
    auto a = Launch();
    auto b = Launch();
    ASSERT_FALSE(WaitForTheWindow().empty());
    // The one that lost ends by itself.
    EXPECT_TRUE(WaitFor([&] { return a->Running() != b->Running(); }, HangGuard));
    TProcess &loser = a->Running() ? *b : *a;
    TProcess &winner = a->Running() ? *a : *b;
    const std::optional<int> status = loser.Wait(0ms);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    // The winner goes on: after the loser's end it still carries out a command from a browser.
    ASSERT_TRUE(WaitFor([&] { return PortOpen(port); }, HangGuard));
    EXPECT_EQ(Output("curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:" +
                     std::to_string(port) + "/cmd/"),
              "200");
    EXPECT_TRUE(winner.Running());
    EXPECT_EQ(TopLevelWindows("Lumbrel").size(), 1u);
    winner.Signal(SIGTERM);
    EXPECT_TRUE(winner.Wait(HangGuard).has_value());
}

TEST_F(Process, SigtermAndSigintEndTheProgramAsClosingTheWindowDoes)
{
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(number));
        const int port = FreePort();
        Dir.Write("lumbrel.ini", "[Settings]\nAutoStart=1\nPort=" + std::to_string(port) + "\n");
        auto program = Launch();
        ASSERT_FALSE(WaitForTheWindow().empty());
        ASSERT_TRUE(WaitFor([&] { return PortOpen(port); }, HangGuard))
            << "the server did not start";

        program->Signal(number);
        const std::optional<int> status = program->Wait(HangGuard);
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
        EXPECT_FALSE(PortOpen(port));
        // The settings were saved: the file is now written whole.
        const TIniFile ini(IniFile);
        EXPECT_EQ(ini.ReadInteger("Settings", "Port", 0), port);
        EXPECT_TRUE(ini.ReadBool("Settings", "AutoStart", false));
        EXPECT_EQ(ini.ReadString("Keys", "1", ""), "Ctrl+P");
        EXPECT_TRUE(TopLevelWindows("Lumbrel").empty());
    }
}

bool Contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

TEST_F(Process, AutostartOnAndOffWriteAndRemoveTheSessionEntryWhetherOrNotACopyRuns)
{
    const std::string config = Dir.File("config");
    const TScopedEnv xdg("XDG_CONFIG_HOME", config);
    const std::string entry = config + "/autostart/lumbrel.desktop";
    const std::string out = Dir.File("autostart.log");
    // The exit status of the program run with `arguments`, its output in `out`.
    const auto run = [&](const std::vector<std::string> &arguments) -> std::optional<int> {
        std::filesystem::remove(out);
        std::vector<std::string> argv{Binary};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        TProcess process(argv, out);
        const std::optional<int> status = process.Wait(HangGuard);
        if (!status || !WIFEXITED(*status))
            return std::nullopt;
        return WEXITSTATUS(*status);
    };

    EXPECT_EQ(run({"--autostart", "on"}), 0) << TTempDir::Read(out);
    const std::string text = TTempDir::Read(entry);
    EXPECT_TRUE(Contains(text, "\nExec=" + Binary + "\n")) << text;
    EXPECT_TRUE(Contains(TTempDir::Read(out), entry)) << TTempDir::Read(out);
    EXPECT_EQ(Output("desktop-file-validate '" + entry + "' 2>&1 && echo valid"), "valid\n");
    EXPECT_EQ(run({"--autostart", "off"}), 0) << TTempDir::Read(out);
    EXPECT_FALSE(std::filesystem::exists(entry));

    // With a copy running, the options change the entry and leave the copy alone.
    auto program = Launch();
    const std::string window = WaitForTheWindow();
    ASSERT_FALSE(window.empty());
    EXPECT_EQ(run({"--autostart", "on"}), 0) << TTempDir::Read(out);
    EXPECT_TRUE(Contains(TTempDir::Read(entry), "\nExec=" + Binary + "\n"));
    EXPECT_EQ(run({"--autostart", "off"}), 0) << TTempDir::Read(out);
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_EQ(run({"--autostart", "off"}), 0) << TTempDir::Read(out);
    EXPECT_TRUE(Contains(TTempDir::Read(out), "there is no " + entry)) << TTempDir::Read(out);
    EXPECT_EQ(run({"--autostart", "maybe"}), 2);
    EXPECT_TRUE(program->Running());
    EXPECT_EQ(ShownWindows("Lumbrel"), std::vector<std::string>{window});

    // A folder that cannot be made: a failure with its reason.
    const std::string file = Dir.Write("not-a-folder", "");
    const TScopedEnv blocked("XDG_CONFIG_HOME", file);
    EXPECT_EQ(run({"--autostart", "on"}), 1);
    EXPECT_EQ(TTempDir::Read(out),
              "lumbrel: Unable to write to " + file + "/autostart/lumbrel.desktop\n");

    program->Signal(SIGTERM);
    const std::optional<int> status = program->Wait(HangGuard);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

TEST_F(Process, ASignalEndsAtOnceWithAFailureWhenTheSettingsCannotBeSaved)
{
    const struct {
        const char *Name;
        bool BeforeStart; ///< the directory stands there from the start, else it comes later
    } cases[] = {{"INI replaced by a directory while running", false},
                 {"INI path a directory from the start", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        std::filesystem::remove_all(IniFile);
        std::filesystem::remove(Log);
        if (c.BeforeStart)
            std::filesystem::create_directory(IniFile);
        else
            Dir.Write("lumbrel.ini", "[Settings]\nPort=" + std::to_string(FreePort()) + "\n");
        auto program = Launch();
        // From the start, an error box says why the file is not read; the window waits behind.
        ASSERT_TRUE(WaitFor([&] { return !TopLevelWindows("Lumbrel").empty(); }, HangGuard));
        if (!c.BeforeStart) {
            ASSERT_FALSE(WaitForTheWindow().empty());
            std::filesystem::remove(IniFile);
            std::filesystem::create_directory(IniFile);
        }

        program->Signal(SIGTERM);
        const auto start = Clock::now();
        const std::optional<int> status = program->Wait(HangGuard);
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        ASSERT_TRUE(status.has_value()) << "still running after SIGTERM";
        std::cout << c.Name << ": ended " << took.count() << " ms after SIGTERM\n";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0) << *status;
        EXPECT_TRUE(Contains(TTempDir::Read(Log), "lumbrel: Unable to write to " + IniFile));
        EXPECT_TRUE(std::filesystem::is_directory(IniFile));
        EXPECT_TRUE(std::filesystem::is_empty(IniFile));
    }
}

TEST_F(Process, AfterTheUserClosesTheWindowAFailedSaveWaitsInABoxUntilASecondCloseOrASignal)
{
    for (const bool bySignal : {false, true}) {
        SCOPED_TRACE(bySignal ? "ended by SIGTERM" : "box closed");
        std::filesystem::remove_all(IniFile);
        std::filesystem::remove(Log);
        Dir.Write("lumbrel.ini", "[Settings]\nPort=" + std::to_string(FreePort()) + "\n");
        auto program = Launch();
        const std::string window = WaitForTheWindow();
        ASSERT_FALSE(window.empty());
        std::filesystem::remove(IniFile);
        std::filesystem::create_directory(IniFile);

        CloseWindow(window);
        std::string box;
        ASSERT_TRUE(WaitFor(
            [&] {
                const auto shown = ShownWindows("Lumbrel");
                box = shown.size() == 1 && shown[0] != window ? shown[0] : "";
                return !box.empty();
            },
            HangGuard))
            << "no error box";
        EXPECT_TRUE(Contains(TTempDir::Read(Log), "lumbrel: Unable to write to " + IniFile));
        // The box is there for the user: the program waits for them. A second launch, which
        // ends once it has reached the running copy, comes after the box.
        const auto second = Launch();
        const std::optional<int> secondStatus = second->Wait(HangGuard);
        ASSERT_TRUE(secondStatus.has_value());
        EXPECT_TRUE(WIFEXITED(*secondStatus) && WEXITSTATUS(*secondStatus) == 0)
            << "the second launch found no running copy";
        EXPECT_TRUE(program->Running());

        if (bySignal)
            program->Signal(SIGTERM);
        else
            CloseWindow(box);
        const std::optional<int> status = program->Wait(HangGuard);
        ASSERT_TRUE(status.has_value()) << "the box did not let the program end";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0) << *status;
    }
}

TEST_F(Process, AByteOrderMarkKeepsTheServedDirectoriesThroughAStartAndAnExit)
{
    const int port = FreePort();
    Dir.Write("lumbrel.ini",
              "\xEF\xBB\xBF[Settings]\r\nAutoStart=1\r\nPort=" + std::to_string(port) +
                  "\r\nVidDirs=2\r\n[VidDir1]\r\nDir=/srv/films\r\nName=Films\r\n"
                  "[VidDir2]\r\nDescend=0\r\nDir=/srv/series\r\nName=Series\r\n");
    auto program = Launch();
    ASSERT_FALSE(WaitForTheWindow().empty());
    EXPECT_TRUE(WaitFor([&] { return PortOpen(port); }, HangGuard)) << "the settings were not read";
    program->Signal(SIGTERM);
    const std::optional<int> status = program->Wait(HangGuard);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    const std::string saved = TTempDir::Read(IniFile);
    EXPECT_EQ(saved.rfind("[Settings]\n", 0), 0u) << "the mark was written back";
    const TIniFile ini(IniFile);
    EXPECT_EQ(ini.ReadInteger("Settings", "VidDirs", 0), 2);
    EXPECT_EQ(ini.ReadString("VidDir1", "Dir", ""), "/srv/films");
    EXPECT_EQ(ini.ReadString("VidDir2", "Name", ""), "Series");
    EXPECT_FALSE(ini.ReadBool("VidDir2", "Descend", true));
    EXPECT_FALSE(std::filesystem::exists(IniFile + ".bak"));
}

TEST_F(Process, AGarbageFileIsKeptBesideTheNewOne)
{
    std::string garbage;
    for (int i = 0; i < 3000; ++i)
        garbage += static_cast<char>((i * 7919 + 5) % 256);
    Dir.Write("lumbrel.ini", garbage);
    auto program = Launch();
    ASSERT_FALSE(WaitForTheWindow().empty());
    program->Signal(SIGTERM);
    const std::optional<int> status = program->Wait(HangGuard);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_EQ(TTempDir::Read(IniFile + ".bak"), garbage);
    EXPECT_TRUE(Contains(TTempDir::Read(Log), "the old file is kept as " + IniFile + ".bak"));
    EXPECT_EQ(TIniFile(IniFile).ReadString("Keys", "1", ""), "Ctrl+P");
}

TEST_F(Process, AnIniThatIsNoRegularFileIsRefusedAndTheProgramStillEnds)
{
    const struct {
        const char *Name;
        std::function<void(const std::string &)> Make;
        std::function<bool(const std::string &)> StillThere;
    } cases[] = {
        {"FIFO", [](const std::string &p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); },
         [](const std::string &p) {
             return std::filesystem::is_fifo(std::filesystem::symlink_status(p));
         }},
        {"link to /dev/zero",
         [](const std::string &p) { std::filesystem::create_symlink("/dev/zero", p); },
         [](const std::string &p) { return std::filesystem::read_symlink(p) == "/dev/zero"; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        std::filesystem::remove(IniFile);
        std::filesystem::remove(Log);
        c.Make(IniFile);
        auto program = Launch();
        // The error box is up, and says why.
        EXPECT_TRUE(WaitFor(
            [&] {
                return Contains(TTempDir::Read(Log), IniFile + " is not a regular file") &&
                       !TopLevelWindows("Lumbrel").empty();
            },
            HangGuard))
            << "no message at start-up";
        program->Signal(SIGTERM);
        const std::optional<int> status = program->Wait(HangGuard);
        ASSERT_TRUE(status.has_value()) << "SIGTERM did not end it";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0) << "nothing was saved";
        EXPECT_TRUE(c.StillThere(IniFile));
        // The play history lives beside a portable INI; it is no settings file.
        EXPECT_EQ(std::count_if(std::filesystem::directory_iterator(Dir.Path()),
                                std::filesystem::directory_iterator(),
                                [](const std::filesystem::directory_entry &e) {
                                    return !e.path().filename().string().starts_with(
                                        HistoryFileBaseName);
                                }),
                  4)
            << "binary, INI, log and runtime directory only";
    }
}

/// The program's JSON answer at `path`, asked with curl (`method` GET or POST).
QJsonObject Api(int port, const std::string &method, const std::string &path)
{
    const std::string out =
        Output("curl -s -X " + method + " 'http://127.0.0.1:" + std::to_string(port) + path + "'");
    return QJsonDocument::fromJson(QByteArray::fromStdString(out)).object();
}

TEST_F(Process, AfterAKillTheNextStartNamesTheFileWhereItWasLeft)
{
    const std::string clip = Dir.File("videos/clip.mp4");
    std::filesystem::create_directory(Dir.Path() / "videos");
    ASSERT_EQ(system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=25:"
                      "duration=100 -f lavfi -i sine=frequency=440:duration=100 -c:v libx264 -g 25 "
                      "-preset ultrafast -pix_fmt yuv420p -c:a aac -shortest '" +
                      clip + "'")
                         .c_str()),
              0);
    const int port = ServeOnStart(Dir.File("videos"));
    auto first = Launch();
    ASSERT_TRUE(WaitFor([&] { return PortOpen(port); }, HangGuard));
    ASSERT_EQ(Api(port, "POST", "/api/play/0/clip.mp4").value("state").toString(), "playing");
    // Moved there and paused, so that the wait is for the position, not for the clock; past
    // the first minute, before which a file has no resume point.
    Api(port, "POST", "/api/seek/75");
    Api(port, "POST", "/api/cmd/pause");
    ASSERT_TRUE(WaitFor(
        [&] {
            const QJsonObject status = Api(port, "GET", "/api/status");
            return status.value("state").toString() == "paused" &&
                   status.value("position").toDouble() >= 70;
        },
        HangGuard));
    // The pause's record on disk is the event to kill after; the history sits beside the
    // portable INI.
    const std::string database = Dir.File(HistoryFileBaseName);
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(database); }, HangGuard));
    {
        const TPlayHistory reader({database, true});
        ASSERT_TRUE(WaitFor(
            [&] {
                const auto progress = reader.Lookup(*IdentityOfFile(clip));
                return progress && progress->ResumePoint >= 70;
            },
            HangGuard))
            << "the pause was not recorded";
    }
    first->Signal(SIGKILL);
    ASSERT_TRUE(first->Wait(HangGuard).has_value());

    auto second = Launch();
    ASSERT_TRUE(WaitFor([&] { return PortOpen(port); }, HangGuard));
    const QJsonObject recent = Api(port, "GET", "/api/recent");
    const QJsonArray files = recent.value("recent").toArray();
    ASSERT_EQ(files.size(), 1) << QJsonDocument(recent).toJson().toStdString();
    EXPECT_EQ(files[0].toObject().value("path").toString(), "clip.mp4");
    EXPECT_NEAR(files[0].toObject().value("position").toDouble(), 75, 10);
    // Resumed, it opens where it was left.
    const QJsonObject resumed = Api(port, "POST", "/api/play/0/clip.mp4?from=resume");
    EXPECT_EQ(resumed.value("state").toString(), "playing");
    // Paused at once: from its start it would be at a second or two, not near where it was left.
    Api(port, "POST", "/api/cmd/pause");
    double position = 0;
    EXPECT_TRUE(WaitFor(
        [&] {
            const QJsonObject status = Api(port, "GET", "/api/status");
            position = status.value("position").toDouble();
            return status.value("state").toString() == "paused" && position >= 1;
        },
        HangGuard));
    EXPECT_NEAR(position, 75, 10);
    second->Signal(SIGTERM);
    EXPECT_TRUE(second->Wait(HangGuard).has_value());
}

/// A connection from loopback address `from` ("127.0.0.9") that has sent `request` and is not
/// read: its answer waits in the socket. -1 when it could not connect.
int SendFrom(const char *from, int port, const std::string &request)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    inet_pton(AF_INET, from, &source.sin_addr);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr *>(&source), sizeof source) != 0 ||
        connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(request.size())) {
        close(fd);
        return -1;
    }
    return fd;
}

/// Connections from 127.0.`Net`.1 onwards, `Count` of them, each sending GET `Path` as user "me"
/// with the password, or with `Guess` each with a wrong one of its own.
struct TParked {
    int Net;
    int Count;
    std::string Path;
    bool Guess = false;
};

/// The groups' connections in their order, each sent and not read (SendFrom): their sockets,
/// -1 for one that could not connect.
std::vector<int> SendParked(int port, const std::string &password,
                            const std::vector<TParked> &groups)
{
    std::vector<int> sockets;
    char from[32];
    for (const TParked &group : groups)
        for (int i = 0; i < group.Count; ++i) {
            std::snprintf(from, sizeof from, "127.0.%d.%d", group.Net, i + 1);
            const std::string user = "me:" + (group.Guess ? "guess" + std::to_string(i) : password);
            sockets.push_back(SendFrom(
                from, port,
                "GET " + group.Path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic " +
                    QByteArray::fromStdString(user).toBase64().toStdString() + "\r\n\r\n"));
        }
    return sockets;
}

TEST_F(Process, SigtermEndsCleanlyWithABigPlaylistParkedPollsGuessingAndListingsInFlight)
{
    constexpr int Items = 100000;
    const std::string videos = Dir.File("videos");
    std::filesystem::create_directory(videos);
    ASSERT_EQ(system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=25:"
                      "duration=100 -c:v libx264 -preset ultrafast -pix_fmt yuv420p '" +
                      videos + "/a.mp4'")
                         .c_str()),
              0);
    // Empty files after the clip: items of the playlist and of the listing, never played.
    char name[32];
    for (int i = 1; i < Items; ++i) {
        std::snprintf(name, sizeof name, "/b%05d.mp4", i);
        std::fclose(std::fopen((videos + name).c_str(), "w"));
    }
    const int port = ServeOnStart(videos);
    const std::string password = "Sesame-42";
    ASSERT_EQ(system(("printf '%s\\n%s\\n' '" + password + "' '" + password +
                      "' | env -u DISPLAY QT_QPA_PLATFORM= '" + Binary +
                      "' --set-password >/dev/null 2>&1")
                         .c_str()),
              0);
    const auto api = [&](const std::string &method, const std::string &path) {
        return QJsonDocument::fromJson(
                   QByteArray::fromStdString(
                       Output("curl -s -u 'me:" + password + "' -X " + method +
                              " 'http://127.0.0.1:" + std::to_string(port) + path + "'")))
            .object();
    };

    auto program = Launch();
    ASSERT_TRUE(WaitFor([&] { return PortOpen(port); }, HangGuard));
    ASSERT_EQ(api("POST", "/api/enqueue/0/").value("state").toString(), "playing");
    QJsonObject status;
    ASSERT_TRUE(WaitFor(
        [&] {
            status = api("GET", "/api/status");
            return status.value("playlist").toObject().value("length").toInt() == Items;
        },
        // Handing 100,000 items to mpv is the heaviest step of the suite; on a busy machine it
        // takes minutes, and the guard is there only to end a hang.
        5 * HangGuard))
        << "the playlist has " << status.value("playlist").toObject().value("length").toInt();
    const std::string version = std::to_string(status.value("version").toInteger());

    // In flight as the signal comes: polls parked on the version, big listings, and password
    // guesses from many addresses, none of them read.
    const std::vector<int> sockets = SendParked(port, password,
                                                {{1, 40, "/api/status?since=" + version},
                                                 {2, 8, "/api/dir/0/"},
                                                 {3, 60, "/api/status", true}});
    EXPECT_EQ(std::count(sockets.begin(), sockets.end(), -1), 0);

    program->Signal(SIGTERM);
    const auto start = Clock::now();
    const std::optional<int> ended = program->Wait(HangGuard);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    for (const int fd : sockets)
        if (fd >= 0)
            close(fd);
    ASSERT_TRUE(ended.has_value()) << "still running after SIGTERM";
    std::cout << "ended " << took.count() << " ms after SIGTERM\n";
    EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0) << *ended;
}

TEST_F(Process, SigtermEndsCleanlyWithBigListingsFolderPagesParkedPollsAndPasswordChecksInFlight)
{
    // Names only: empty files are as costly to list as videos, and quick to make.
    constexpr int Files = 100000;
    const std::string videos = Dir.File("videos");
    std::filesystem::create_directory(videos);
    char name[32];
    for (int i = 0; i < Files; ++i) {
        std::snprintf(name, sizeof name, "/f%06d.mp4", i);
        std::fclose(std::fopen((videos + name).c_str(), "w"));
    }
    const int port = FreePort();
    Dir.Write("lumbrel.ini", "[Settings]\nAutoStart=1\nPort=" + std::to_string(port) +
                                 "\nVidDirs=1\n[VidDir1]\nDir=" + videos + "\nName=Videos\n");
    const std::string password = "Sesame-42";
    ASSERT_EQ(system(("printf '%s\\n%s\\n' '" + password + "' '" + password +
                      "' | env -u DISPLAY QT_QPA_PLATFORM= '" + Binary +
                      "' --set-password >/dev/null 2>&1")
                         .c_str()),
              0);
    const auto curl = [&](const std::string &path) {
        return Output("curl -s -u 'me:" + password + "' 'http://127.0.0.1:" + std::to_string(port) +
                      path + "'");
    };

    auto program = Launch();
    ASSERT_TRUE(WaitFor([&] { return PortOpen(port); }, HangGuard));
    // The search index walks the folder once after the start; its end is measured on its own
    // (bench/exit-time.sh), so the signal comes after it here.
    QJsonObject status;
    ASSERT_TRUE(WaitFor(
        [&] {
            status =
                QJsonDocument::fromJson(QByteArray::fromStdString(curl("/api/status"))).object();
            return status.value("index").toObject().value("done").toBool();
        },
        HangGuard));
    const std::string version = std::to_string(status.value("version").toInteger());

    // In flight as the signal comes, none of them read: listings and folder pages of the big
    // folder, polls parked on the version, and password checks from many addresses.
    const std::vector<int> sockets = SendParked(port, password,
                                                {{2, 50, "/api/dir/0/"},
                                                 {4, 8, "/dir/0/"},
                                                 {1, 20, "/api/status?since=" + version},
                                                 {3, 20, "/api/status", true}});
    EXPECT_EQ(std::count(sockets.begin(), sockets.end(), -1), 0);
    // A request answered after all of those were sent: they have reached the program.
    EXPECT_FALSE(curl("/api/dirs").empty());

    program->Signal(SIGTERM);
    const auto start = Clock::now();
    const std::optional<int> ended = program->Wait(HangGuard);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    for (const int fd : sockets)
        if (fd >= 0)
            close(fd);
    ASSERT_TRUE(ended.has_value()) << "still running after SIGTERM";
    std::cout << "ended " << took.count() << " ms after SIGTERM\n";
    EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0) << *ended;
}

/// The exit status of a short run (nullopt when it did not end) and what it printed.
struct TRun {
    std::optional<int> Exit;
    std::string Output;
};

TRun RunToEnd(const std::vector<std::string> &argv, const std::string &log)
{
    std::filesystem::remove(log);
    TProcess process(argv, log);
    const std::optional<int> status = process.Wait(HangGuard);
    TRun run{std::nullopt, TTempDir::Read(log)};
    if (status && WIFEXITED(*status))
        run.Exit = WEXITSTATUS(*status);
    return run;
}

/// The height of window `id` as xwininfo gives it; -1 when it does not tell.
int WindowHeight(const std::string &id)
{
    std::istringstream lines(Output("xwininfo -id " + id));
    std::string line;
    while (std::getline(lines, line))
        if (const auto at = line.find("Height:"); at != std::string::npos)
            return std::stoi(line.substr(at + 7));
    return -1;
}

std::size_t Count(const std::string &text, const std::string &part)
{
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST_F(Process, TheFirstStartWelcomesWritesNothingUntilServeAndThenServesTheVideosFolder)
{
    ASSERT_EQ(system("command -v unshare nsenter ip xdotool curl >/dev/null"), 0)
        << "unshare, nsenter (util-linux), ip (iproute2), xdotool and curl are needed";
    const std::string home = Dir.File("home");
    Dir.Write("home/Videos/clip.mp4", "not really a video");
    const TScopedEnv homeEnv("HOME", home);
    const TScopedEnv config("XDG_CONFIG_HOME", home + "/.config");
    // A network of its own, where port 8080 is free whatever runs beside the test, and which has
    // the loopback interface only.
    auto program = std::make_unique<TProcess>(
        std::vector<std::string>{"/usr/bin/unshare", "-n", "sh", "-c",
                                 "ip link set lo up && exec \"$0\"", Binary},
        Log);
    const std::string window = WaitForTheWindow();
    ASSERT_FALSE(window.empty());
    const std::string inside = "/usr/bin/nsenter";
    const std::string net = "--net=/proc/" + std::to_string(program->Pid()) + "/ns/net";
    const std::string out = Dir.File("address.log");

    // The window is taller by the welcome.
    EXPECT_GT(WindowHeight(window), 485);
    // Once the running copy has answered a later question, it has written nothing.
    const TRun before = RunToEnd({inside, net, Binary, "--address"}, out);
    EXPECT_EQ(before.Exit, 1);
    EXPECT_TRUE(Contains(before.Output, "its web server is not active")) << before.Output;
    EXPECT_FALSE(std::filesystem::exists(IniFile));
    EXPECT_FALSE(std::filesystem::exists(home + "/.config/lumbrel"));

    // "Serve" by its key, as a keyboard user gives it.
    ASSERT_EQ(system(("xdotool windowfocus --sync " + window + " key alt+r").c_str()), 0);
    const std::string listing = "/usr/bin/nsenter " + net +
                                " curl -s --max-time 5 http://127.0.0.1:8080/dir/0/ 2>/dev/null";
    std::string page;
    EXPECT_TRUE(WaitFor(
        [&] {
            page = Output(listing);
            return Contains(page, "clip.mp4");
        },
        HangGuard))
        << page;
    const TIniFile ini(IniFile);
    EXPECT_EQ(ini.ReadString("VidDir1", "Dir", ""), home + "/Videos");
    EXPECT_EQ(ini.ReadInteger("Settings", "VidDirs", 0), 1);
    EXPECT_EQ(ini.ReadInteger("Settings", "Port", 0), 8080);
    EXPECT_TRUE(ini.ReadBool("Settings", "AutoStart", false));
    // The address window with the remote's address on this computer; the welcome has gone.
    EXPECT_TRUE(WaitFor([&] { return !ShownWindows("Remote").empty(); }, HangGuard));
    EXPECT_EQ(WindowHeight(window), 485);
    const TRun after = RunToEnd({inside, net, Binary, "--address"}, out);
    EXPECT_EQ(after.Exit, 0);
    EXPECT_EQ(after.Output, "http://127.0.0.1:8080/remote/\n");

    program->Signal(SIGTERM);
    const std::optional<int> status = program->Wait(HangGuard);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

TEST_F(Process, AnExistingIniShowsNoWelcome)
{
    const std::string home = Dir.File("home");
    Dir.Write("home/Videos/clip.mp4", "x");
    const TScopedEnv homeEnv("HOME", home);
    Dir.Write("lumbrel.ini", "");
    auto program = Launch();
    const std::string window = WaitForTheWindow();
    ASSERT_FALSE(window.empty());
    EXPECT_EQ(WindowHeight(window), 485);
    program->Signal(SIGTERM);
    EXPECT_TRUE(program->Wait(HangGuard).has_value());
}

TEST_F(Process, APrivilegedPortAsAnOrdinaryUserSaysSoAndNames8080)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "running as another user needs root";
    ASSERT_EQ(system("command -v setpriv >/dev/null"), 0) << "setpriv (util-linux) is needed";
    // A folder of the user "nobody" (65534), who may bind no port below 1024.
    constexpr uid_t Nobody = 65534;
    chmod(Dir.Path().c_str(), 0711);
    const std::string own = Dir.File("nobody");
    std::filesystem::create_directories(own + "/runtime");
    const std::string binary = own + "/" + std::filesystem::path(Binary).filename().string();
    std::filesystem::copy_file(Binary, binary);
    Dir.Write("nobody/lumbrel.ini", "[Settings]\nAutoStart=1\nPort=80\n");
    for (const std::string &path : {own, own + "/runtime", binary, own + "/lumbrel.ini"})
        ASSERT_EQ(chown(path.c_str(), Nobody, Nobody), 0) << path;
    chmod((own + "/runtime").c_str(), 0700);
    const TScopedEnv homeEnv("HOME", own);
    const TScopedEnv config("XDG_CONFIG_HOME", own + "/.config");
    const TScopedEnv runtime("XDG_RUNTIME_DIR", own + "/runtime");

    TProcess program(
        {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", binary}, Log);
    const std::string said = "Could not bind socket. Port 80 needs administrator rights on "
                             "Linux; ports from 1024 up, e.g. 8080, work for everyone.";
    EXPECT_TRUE(WaitFor([&] { return Contains(TTempDir::Read(Log), said); }, HangGuard))
        << TTempDir::Read(Log);
    EXPECT_TRUE(program.Running());
    program.Signal(SIGTERM);
    const std::optional<int> status = program.Wait(HangGuard);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

TEST_F(Process, APortOutsideTheRangeInTheIniIsNamedOnceOnStandardError)
{
    const struct {
        int Written;
        int Used;
    } cases[] = {{40000, 32767}, {0, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Written);
        std::filesystem::remove(Log);
        Dir.Write("lumbrel.ini", "[Settings]\nPort=" + std::to_string(c.Written) + "\n");
        const std::string said = "lumbrel: the port " + std::to_string(c.Written) + " of " +
                                 IniFile + " is outside 1 to 32767; " + std::to_string(c.Used) +
                                 " is used instead.\n";
        auto program = Launch();
        ASSERT_FALSE(WaitForTheWindow().empty());
        EXPECT_TRUE(WaitFor([&] { return Contains(TTempDir::Read(Log), said); }, HangGuard))
            << TTempDir::Read(Log);
        program->Signal(SIGTERM);
        const std::optional<int> status = program->Wait(HangGuard);
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(Count(TTempDir::Read(Log), "is outside 1 to 32767"), 1u);
        EXPECT_EQ(TIniFile(IniFile).ReadInteger("Settings", "Port", -1), c.Used);
    }
}

TEST_F(Process, AddressAsksTheRunningCopyAndFailsWithoutOne)
{
    const std::string out = Dir.File("address.log");
    const TRun none = RunToEnd({Binary, "--address"}, out);
    EXPECT_EQ(none.Exit, 1);
    EXPECT_EQ(none.Output, "lumbrel is not running\n");

    const int port = FreePort();
    Dir.Write("lumbrel.ini", "[Settings]\nAutoStart=1\nPort=" + std::to_string(port) + "\n");
    auto program = Launch();
    ASSERT_FALSE(WaitForTheWindow().empty());
    ASSERT_TRUE(WaitFor([&] { return PortOpen(port); }, HangGuard));
    std::vector<std::string> expected = RemoteAddresses(port);
    if (expected.empty())
        expected.push_back(LoopbackRemoteAddress(port));
    std::string lines;
    for (const std::string &address : expected)
        lines += address + "\n";
    const TRun running = RunToEnd({Binary, "--address"}, out);
    EXPECT_EQ(running.Exit, 0);
    EXPECT_EQ(running.Output, lines);
    EXPECT_EQ(TopLevelWindows("Lumbrel").size(), 1u) << "the question opened a window";

    program->Signal(SIGTERM);
    const std::optional<int> status = program->Wait(HangGuard);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    const TRun ended = RunToEnd({Binary, "--address"}, out);
    EXPECT_EQ(ended.Exit, 1);
    EXPECT_EQ(ended.Output, "lumbrel is not running\n");
}

/// The brightest grey value in a 160x80 area of the screen from (`x`, `y`); -1 when no grab.
int BrightestIn(int x, int y)
{
    const std::string pixels =
        Output("ffmpeg -nostdin -loglevel error -f x11grab -video_size 160x80 -i '" +
               std::string(std::getenv("DISPLAY")) + "+" + std::to_string(x) + "," +
               std::to_string(y) + "' -frames:v 1 -f rawvideo -pix_fmt gray - 2>/dev/null");
    if (pixels.empty())
        return -1;
    return static_cast<unsigned char>(
        *std::max_element(pixels.begin(), pixels.end(), [](char a, char b) {
            return static_cast<unsigned char>(a) < static_cast<unsigned char>(b);
        }));
}

/// Where window `id`'s top left corner is on the screen.
std::pair<int, int> WindowCorner(const std::string &id)
{
    const std::string info = Output("xwininfo -id " + id);
    const auto number = [&](const std::string &label) {
        const auto at = info.find(label);
        return at == std::string::npos ? 0 : std::stoi(info.substr(at + label.size()));
    };
    return {number("Absolute upper-left X:"), number("Absolute upper-left Y:")};
}

TEST_F(Process,
       AFileAskedForFromTheFirstMomentThePortAnswersPlaysWithItsPictureOnceThePlayerIsReady)
{
    std::filesystem::create_directory(Dir.Path() / "videos");
    // A bright test picture, so that a video area left black tells a player without video.
    ASSERT_EQ(system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=320x240:rate="
                      "25:duration=60 -c:v libx264 -g 25 -preset ultrafast -pix_fmt yuv420p '" +
                      Dir.File("videos/clip.mp4") + "'")
                         .c_str()),
              0);
    const int port = ServeOnStart(Dir.File("videos"));
    auto program = Launch();
    // Sent again and again until one gets in: the first that does comes before the player and
    // its video are ready, and is answered once the file has opened.
    const std::string play =
        "curl -s -X POST 'http://127.0.0.1:" + std::to_string(port) + "/api/play/0/clip.mp4' -m 20";
    std::string answer;
    const auto end = Clock::now() + HangGuard;
    while (answer.empty() && Clock::now() < end && program->Running()) {
        answer = Output(play);
        std::this_thread::sleep_for(1ms);
    }
    const QJsonObject status = QJsonDocument::fromJson(QByteArray::fromStdString(answer)).object();
    EXPECT_FALSE(status.contains("error")) << answer;
    EXPECT_EQ(status.value("state").toString(), "playing") << answer;
    // The picture in the video area (the panel at 8, 232 in the window, its bar at the bottom).
    const auto [x, y] = WindowCorner(WaitForTheWindow());
    int brightest = -1;
    EXPECT_TRUE(WaitFor(
        [&] {
            brightest = BrightestIn(x + 50, y + 280);
            return brightest > 100;
        },
        HangGuard))
        << "the video area stayed dark (brightest " << brightest << "): the file played without "
        << "its video";
    program->Signal(SIGTERM);
    EXPECT_TRUE(program->Wait(HangGuard).has_value());
}

} // namespace
