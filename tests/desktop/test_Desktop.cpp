// The real program on its own session bus and X display: playerctl sees it over MPRIS, reads
// title, status and position while a generated clip plays, and its commands act; a web command
// shows at once on the bus, and its text shows on the picture and goes again. Without a session
// bus the program runs as before and says so once.
#include "support/ProcessSupport.h"
#include "support/TempDir.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <iostream>
#include <string>
#include <vector>
// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace
{

// Strips newlines and spaces from the end only, so "Paused\n" becomes "Paused". The test for empty
// has to come first, because back() on an empty string is undefined.
std::string Trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

/// What `playerctl -p lumbrel <args>` prints, without its line end.
std::string Playerctl(const std::string &args)
{
    return Trimmed(Output("playerctl -p lumbrel " + args + " 2>/dev/null"));
}

// Gives -1 when playerctl prints nothing, so a poll for a real position or volume keeps waiting
// instead of taking a missing player for one that stands at 0.
double PlayerctlNumber(const std::string &args)
{
    const std::string text = Playerctl(args);
    return text.empty() ? -1 : std::atof(text.c_str());
}

/// What dbus-send prints for a call to the player's object, its error included.
std::string BusCall(const std::string &method, const std::string &args)
{
    return Output("dbus-send --session --print-reply --dest=org.mpris.MediaPlayer2.lumbrel "
                  "/org/mpris/MediaPlayer2 " +
                  method + ' ' + args + " 2>&1");
}

/// One grab of window `id` as RGB bytes; empty when it cannot be grabbed.
std::vector<unsigned char> Grab(const std::string &id, int &width, int &height)
{
    std::vector<unsigned char> pixels;
    Display *display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return pixels;
    // The id is hexadecimal text, with or without a leading 0x. std::stoul throws when no
    // hexadecimal digits can be read from it.
    const Window window = std::stoul(id, nullptr, 16);
    XWindowAttributes attributes{};
    // Zero means failure here, unlike in most system calls. In that case width and height keep the
    // caller's values and the result stays empty.
    if (XGetWindowAttributes(display, window, &attributes) != 0) {
        width = attributes.width;
        height = attributes.height;
        if (XImage *image = XGetImage(display, window, 0, 0, static_cast<unsigned>(width),
                                      static_cast<unsigned>(height), AllPlanes, ZPixmap)) {
            pixels.reserve(static_cast<std::size_t>(width * height * 3));
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    // The shifts rely on a pixel layout with red in bits 16 to 23, green in 8 to
                    // 15 and blue in 0 to 7: 0x336699 is stored as 51, 102, 153.
                    const unsigned long p = XGetPixel(image, x, y);
                    pixels.push_back(static_cast<unsigned char>((p >> 16) & 0xFF));
                    pixels.push_back(static_cast<unsigned char>((p >> 8) & 0xFF));
                    pixels.push_back(static_cast<unsigned char>(p & 0xFF));
                }
            XDestroyImage(image);
        }
    }
    XCloseDisplay(display);
    return pixels;
}

/// Pixels that differ clearly between two grabs of the same size.
long Differing(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b)
{
    // A failed grab or a resized window gives -1, not 0, so callers that wait for "no difference"
    // cannot mistake it for equal pictures, and it never reaches a minimum count either.
    if (a.size() != b.size() || a.empty())
        return -1;
    long count = 0;
    for (std::size_t i = 0; i + 2 < a.size(); i += 3) {
        int d = 0;
        for (std::size_t c = 0; c < 3; ++c)
            d = std::max(d, std::abs(int(a[i + c]) - int(b[i + c])));
        // The channel that differs most decides for the whole pixel. Red going from 10 to 70 is a
        // difference of 60 and is not counted; from 10 to 71 it is.
        if (d > 60)
            ++count;
    }
    return count;
}

// Each test gets its own directory, copy of the program, port and settings file, while the
// generated clips are made once and shared. SetUp only prepares; a test calls Start itself, so
// that it can still change the environment the program inherits.
class Desktop : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        Media = std::make_unique<TTempDir>();
        for (const char *name : {"Clip 1", "Clip 2"}) {
            // Each clip runs 30 seconds at 25 frames a second, with a key frame at least every 25
            // frames, thus every second, for seeks to land on. The single quotes around the file
            // name are needed because it contains a space.
            const std::string command =
                "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25:"
                "duration=30 -f lavfi -i sine=frequency=440:duration=30 -c:v libx264 -g 25 "
                "-preset ultrafast -pix_fmt yuv420p -c:a aac -shortest '" +
                Media->File(std::string(name) + ".mp4") + "'";
            ASSERT_EQ(std::system(command.c_str()), 0);
        }
    }
    static void TearDownTestSuite() { Media.reset(); }

    void SetUp() override
    {
        // A failed ASSERT in SetUp makes GoogleTest skip the test body but still run TearDown,
        // which therefore has to cope with a program that was never started.
        const char *binary = std::getenv("LUMBREL_BINARY");
        ASSERT_NE(binary, nullptr);
        ASSERT_NE(std::getenv("DISPLAY"), nullptr)
            << "run on an X server (tests/support/with-xvfb.sh)";
        ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under dbus-run-session";
        ASSERT_EQ(system("command -v playerctl xwininfo curl >/dev/null"), 0)
            << "playerctl, xwininfo and curl are needed";
        static int counter = 0;
        // Process id and counter together keep the name unique among tests and among runs at the
        // same time: the second test of process 4242 gets "lbdesk4242n2".
        Binary = Dir.File("lbdesk" + std::to_string(getpid()) + "n" + std::to_string(++counter));
        std::filesystem::copy_file(binary, Binary);
        Log = Dir.File("lumbrel.log");
        std::filesystem::create_directory(Dir.Path() / "runtime");
        // The mode is set explicitly because create_directory leaves it to the umask, while a
        // runtime directory must be open to its owner alone.
        chmod((Dir.Path() / "runtime").c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", (Dir.Path() / "runtime").c_str(), 1);
        // An inherited platform choice such as offscreen would leave no window on the X server for
        // the tests to find and grab.
        unsetenv("QT_QPA_PLATFORM");
        Port = FreePort();
        // The port written here is the one Start waits for and Get calls. AutoStart has the server
        // come up without a click. The section counts from 1 but the web path from 0, so VidDir1
        // is reached as /dir/0.
        Dir.Write("lumbrel.ini", "[Settings]\nAutoStart=1\nPort=" + std::to_string(Port) +
                                     "\nVidDirs=1\n[VidDir1]\nDir=" + Media->Path().string() +
                                     "\nName=Videos\nDescend=1\n");
    }
    void TearDown() override
    {
        // Program is null when SetUp failed or the test never reached Start. Otherwise it is asked
        // to end and given up to HangGuard to do so, before its log is read below.
        if (Program) {
            Program->Signal(SIGTERM);
            (void)Program->Wait(HangGuard);
        }
        if (HasFailure())
            std::cerr << "program output:\n" << TTempDir::Read(Log) << '\n';
    }

    /// Starts the program and waits for its window and its server.
    void Start()
    {
        Program = std::make_unique<TProcess>(std::vector{Binary}, Log);
        // Exactly one window has to be up, so that the id kept for Grab is unambiguous.
        ASSERT_TRUE(WaitFor([&] { return ShownWindows("Lumbrel").size() == 1; }, HangGuard));
        Window = ShownWindows("Lumbrel").front();
        // The window can show before the server listens, and a request sent too early would be
        // refused, so both are awaited.
        ASSERT_TRUE(WaitFor([&] { return PortOpen(Port); }, HangGuard));
    }

    /// The status of a GET of `path` (already escaped for a URL).
    int Get(const std::string &path)
    {
        // curl discards the body and prints just the status code. Without a connection it prints
        // 000, which turns into 0 and so matches no expected status.
        return std::atoi(Output("curl -s -o /dev/null -w '%{http_code}' 'http://127.0.0.1:" +
                                std::to_string(Port) + path + "'")
                             .c_str());
    }

    static std::unique_ptr<TTempDir> Media;
    TTempDir Dir;
    // Window holds the id as the hexadecimal text that Grab parses. Inside the fixture the name
    // hides Xlib's type of the same name.
    std::string Binary, Log, Window;
    int Port = 0;
    // Declared last and so destroyed first, while the directory holding the program's binary and
    // log still exists.
    std::unique_ptr<TProcess> Program;
};

std::unique_ptr<TTempDir> Desktop::Media;

TEST_F(Desktop, PlayerctlSeesReadsAndDrivesThePlayer)
{
    Start();
    // Polls because the player may appear on the bus later than its window and port. Until then
    // playerctl prints nothing on its standard output, which is not "Stopped".
    ASSERT_TRUE(WaitFor([] { return Playerctl("status") == "Stopped"; }, HangGuard))
        << "no player on the bus: " << Output("playerctl -l 2>&1");
    EXPECT_NE(Output("playerctl -l").find("lumbrel"), std::string::npos);

    // Status changes reach the bus as signals: a follower sees the web's pause.
    auto follower = std::async(std::launch::async, [] {
        // A follower does not end by itself, so timeout stops it after 20 seconds and only then
        // does Output return. The play, pause and play below must all happen within that time.
        return Output("timeout 20 playerctl -p lumbrel --follow status 2>/dev/null");
    });

    // A web link: the bus tells at once what plays.
    ASSERT_EQ(Get("/dir/0/Clip%201.mp4"), 200);
    EXPECT_TRUE(WaitFor([] { return Playerctl("status") == "Playing"; }, HangGuard));
    EXPECT_EQ(Playerctl("metadata title"), "Clip 1");
    // MPRIS gives the length in microseconds, so 30 seconds is 30e6 and the tolerance is half a
    // second.
    EXPECT_NEAR(PlayerctlNumber("metadata mpris:length"), 30e6, 0.5e6);
    EXPECT_EQ(Playerctl("metadata xesam:url"),
              "file://" + Media->Path().string() + "/Clip%201.mp4");
    EXPECT_TRUE(WaitFor([] { return PlayerctlNumber("position") > 1; }, HangGuard));

    ASSERT_EQ(Get("/cmd/pause"), 200);
    // Waiting for "Paused" before sending play keeps the two changes apart, so that the follower
    // can report each of them.
    EXPECT_TRUE(WaitFor([] { return Playerctl("status") == "Paused"; }, HangGuard));
    ASSERT_EQ(Get("/cmd/play"), 200);
    // Becomes ready once the 20 seconds are over, so HangGuard has to outlast what is left of
    // them.
    ASSERT_EQ(follower.wait_for(HangGuard), std::future_status::ready);
    const std::string followed = follower.get();
    // The follower may print other states first, such as "Stopped", so the three lines are looked
    // for anywhere in its output.
    EXPECT_NE(followed.find("Playing\nPaused\nPlaying"), std::string::npos) << followed;

    // Commands from the bus act on the player.
    Output("playerctl -p lumbrel pause");
    EXPECT_TRUE(WaitFor([] { return Playerctl("status") == "Paused"; }, HangGuard));
    Output("playerctl -p lumbrel play");
    EXPECT_TRUE(WaitFor([] { return Playerctl("status") == "Playing"; }, HangGuard));
    Output("playerctl -p lumbrel play-pause");
    EXPECT_TRUE(WaitFor([] { return Playerctl("status") == "Paused"; }, HangGuard));

    // The player is paused here, so the position holds still while it is polled: the absolute jump
    // gives 20, and the step of 5 back from there gives 15.
    Output("playerctl -p lumbrel position 20"); // SetPosition
    EXPECT_TRUE(WaitFor([] { return std::abs(PlayerctlNumber("position") - 20) < 0.5; }, HangGuard))
        << Playerctl("position");
    Output("playerctl -p lumbrel position 5-"); // Seek
    EXPECT_TRUE(WaitFor([] { return std::abs(PlayerctlNumber("position") - 15) < 0.5; }, HangGuard))
        << Playerctl("position");

    Output("playerctl -p lumbrel volume 0.4");
    EXPECT_TRUE(WaitFor([] { return std::abs(PlayerctlNumber("volume") - 0.4) < 0.01; }, HangGuard))
        << Playerctl("volume");
    // The web command counts in percent and the bus from 0 to 1, so vol100 must read as 1.
    ASSERT_EQ(Get("/cmd/vol100"), 200);
    EXPECT_TRUE(WaitFor([] { return std::abs(PlayerctlNumber("volume") - 1) < 0.01; }, HangGuard));

    // An enqueued folder: Next and Previous walk it.
    ASSERT_EQ(Get("/cmd/enqdir" + Media->Path().string() + "/"), 200);
    EXPECT_TRUE(WaitFor([] { return Playerctl("metadata title") == "Clip 1"; }, HangGuard));
    // The queue holds the two generated clips in name order, so next and then previous leads from
    // Clip 1 to Clip 2 and back.
    Output("playerctl -p lumbrel next");
    EXPECT_TRUE(WaitFor([] { return Playerctl("metadata title") == "Clip 2"; }, HangGuard))
        << Playerctl("metadata title");
    Output("playerctl -p lumbrel previous");
    EXPECT_TRUE(WaitFor([] { return Playerctl("metadata title") == "Clip 1"; }, HangGuard));
    Output("playerctl -p lumbrel stop");
    EXPECT_TRUE(WaitFor([] { return Playerctl("status") == "Stopped"; }, HangGuard));
}

// A title tag in the media wins. Without one the address stands in as the title, cut before its
// query and fragment: "/untitled.mp4?key=2#x" shows as "/untitled.mp4". The url field keeps the
// query in the titled case.
TEST_F(Desktop, ALinkIsOnTheBusUnderItsTitleAndAddress)
{
    // The links' media, served by a small web server of its own, index in front for streaming.
    TTempDir web;
    // The second member goes into the ffmpeg command as it stands, hence its leading space. The
    // streams are copied, not encoded again, so the files differ from the clip just in container
    // and tags.
    for (const auto &[name, tags] : {std::pair<std::string, std::string>{"untitled.mp4", ""},
                                     {"titled.mp4", " -metadata title='Linked Title'"}}) {
        const std::string command =
            "ffmpeg -nostdin -loglevel error -y -i '" + Media->File("Clip 1.mp4") +
            "' -codec copy -movflags +faststart" + tags + " '" + web.File(name) + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    const int webPort = FreePort();
    TProcess server({"/usr/bin/python3", "-m", "http.server", std::to_string(webPort), "--bind",
                     "127.0.0.1", "--directory", web.Path().string()},
                    Dir.File("web.log"));
    ASSERT_TRUE(WaitFor([&] { return PortOpen(webPort); }, HangGuard));
    Start();
    const auto open = [&](const std::string &url) {
        // Returns the status as text, which is why callers compare with "200". The JSON sits
        // inside single quotes for the shell, so the address may contain neither kind of quote.
        return Output("curl -s -o /dev/null -w '%{http_code}' -H 'Content-Type: application/json' "
                      "--data '{\"url\": \"" +
                      url + "\"}' http://127.0.0.1:" + std::to_string(Port) + "/api/open");
    };
    const std::string base = "http://127.0.0.1:" + std::to_string(webPort);
    ASSERT_EQ(open(base + "/titled.mp4?key=1"), "200");
    EXPECT_TRUE(WaitFor([] { return Playerctl("metadata title") == "Linked Title"; }, HangGuard))
        << Playerctl("metadata title");
    EXPECT_EQ(Playerctl("metadata xesam:url"), base + "/titled.mp4?key=1");
    ASSERT_EQ(open(base + "/untitled.mp4?key=2#x"), "200");
    EXPECT_TRUE(
        WaitFor([&] { return Playerctl("metadata title") == base + "/untitled.mp4"; }, HangGuard))
        << Playerctl("metadata title");
}

// Sets volume and position to values other than their usual start, then checks after every call
// that neither has moved. Being paused keeps the position comparable to a tenth of a second.
TEST_F(Desktop, NotANumberOrAnEndlessNumberFromTheBusChangesNothing)
{
    Start();
    ASSERT_EQ(Get("/dir/0/Clip%201.mp4"), 200);
    ASSERT_TRUE(WaitFor([] { return Playerctl("status") == "Playing"; }, HangGuard));
    Output("playerctl -p lumbrel pause");
    ASSERT_TRUE(WaitFor([] { return Playerctl("status") == "Paused"; }, HangGuard));
    Output("playerctl -p lumbrel position 20");
    ASSERT_TRUE(
        WaitFor([] { return std::abs(PlayerctlNumber("position") - 20) < 0.5; }, HangGuard));
    Output("playerctl -p lumbrel volume 0.4");
    ASSERT_TRUE(
        WaitFor([] { return std::abs(PlayerctlNumber("volume") - 0.4) < 0.01; }, HangGuard));
    // The seek may land up to half a second from 20, so the position actually reached is the
    // reference for the narrow check below.
    const double position = PlayerctlNumber("position");
    // SetPosition names the track it is meant for, and MPRIS ignores a call for another one. With
    // the current id, a stale track cannot be the reason why nothing moves.
    const std::string track = Playerctl("metadata mpris:trackid");
    ASSERT_FALSE(track.empty());

    const std::string set =
        "org.freedesktop.DBus.Properties.Set string:org.mpris.MediaPlayer2.Player";
    const std::string player = "org.mpris.MediaPlayer2.Player.";
    struct TCase {
        std::string Method, Args;
        bool Refused; ///< by the bus's type check: the call takes whole microseconds
    };
    for (const std::string value : {"nan", "-nan", "inf", "-inf"}) {
        // Volume and Rate are doubles on the bus, so these values pass its type check and the
        // program itself has to ignore them while still answering normally. Seek and SetPosition
        // take integers, so a double is answered with an error.
        const TCase cases[] = {
            {set, "string:Volume variant:double:" + value, false},
            {set, "string:Rate variant:double:" + value, false},
            {player + "Seek", "double:" + value, true},
            {player + "SetPosition", "objpath:" + track + " double:" + value, true},
        };
        for (const TCase &c : cases) {
            SCOPED_TRACE(c.Method + ' ' + c.Args);
            // With --print-reply the call returns after the answer has come. Searching with rfind
            // from position 0 can match only at the very start, which makes it a test for how the
            // reply begins.
            const std::string reply = BusCall(c.Method, c.Args);
            if (c.Refused)
                EXPECT_NE(reply.find("Error"), std::string::npos) << reply;
            else
                EXPECT_EQ(reply.rfind("method return", 0), 0u) << reply;
            // Read after the call was answered: the program acted on it, or did not, before.
            EXPECT_NEAR(PlayerctlNumber("volume"), 0.4, 0.01);
            EXPECT_NEAR(PlayerctlNumber("position"), position, 0.1);
            EXPECT_EQ(Playerctl("status"), "Paused");
            // The line end belongs to the search text: without it, "double 1" would also be found
            // in "double 1.5".
            EXPECT_NE(BusCall("org.freedesktop.DBus.Properties.Get",
                              "string:org.mpris.MediaPlayer2.Player string:Rate")
                          .find("double 1\n"),
                      std::string::npos);
        }
    }
    // A finite value still acts.
    EXPECT_EQ(BusCall(set, "string:Volume variant:double:0.7").rfind("method return", 0), 0u);
    EXPECT_NEAR(PlayerctlNumber("volume"), 0.7, 0.01);
}

TEST_F(Desktop, RateIsSetOverTheBusWithinItsLimitsAndZeroPauses)
{
    Start();
    ASSERT_EQ(Get("/dir/0/Clip%201.mp4"), 200);
    ASSERT_TRUE(WaitFor([] { return Playerctl("status") == "Playing"; }, HangGuard));
    const std::string get =
        "org.freedesktop.DBus.Properties.Get string:org.mpris.MediaPlayer2.Player";
    const std::string set =
        "org.freedesktop.DBus.Properties.Set string:org.mpris.MediaPlayer2.Player";
    // Cuts the number out between "double " (7 characters) and the line end, so "double 1.5\n"
    // gives "1.5". A reply without a double is returned whole, so that a failed comparison shows
    // the error text.
    const auto read = [&](const std::string &name) {
        const std::string reply = BusCall(get, "string:" + name);
        const auto at = reply.find("double ");
        return at == std::string::npos ? reply
                                       : reply.substr(at + 7, reply.find('\n', at) - at - 7);
    };
    EXPECT_EQ(read("MinimumRate"), "0.25");
    EXPECT_EQ(read("MaximumRate"), "4");
    const std::string status = "curl -s 'http://127.0.0.1:" + std::to_string(Port) + "/api/status'";
    struct TCase {
        std::string Set, Rate, Speed;
    };
    // Values outside the limits are accepted and moved to the nearest one: 9 becomes 4 and 0.1
    // becomes 0.25. The last case goes back to 1, which the check after the zero rate relies on.
    const TCase cases[] = {{"1.5", "1.5", "\"speed\":1.5"},
                           {"9", "4", "\"speed\":4"},
                           {"0.1", "0.25", "\"speed\":0.25"},
                           {"1", "1", "\"speed\":1"}};
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Set);
        EXPECT_EQ(BusCall(set, "string:Rate variant:double:" + c.Set).rfind("method return", 0),
                  0u);
        EXPECT_EQ(read("Rate"), c.Rate);
        // The web status has to report the same speed as the bus, whichever side it was set from.
        EXPECT_NE(Output(status).find(c.Speed), std::string::npos) << Output(status);
    }
    // 0 is Pause, and leaves the speed as it was.
    EXPECT_EQ(BusCall(set, "string:Rate variant:double:0").rfind("method return", 0), 0u);
    EXPECT_TRUE(WaitFor([] { return Playerctl("status") == "Paused"; }, HangGuard));
    EXPECT_EQ(read("Rate"), "1");
}

TEST_F(Desktop, AWebCommandShowsItsTextOnThePictureAndItGoes)
{
    Start();
    ASSERT_EQ(Get("/dir/0/Clip%201.mp4"), 200);
    ASSERT_EQ(Get("/cmd/pause"), 200);
    // A still picture with no text left on it: two grabs a while apart agree.
    int width = 0, height = 0;
    std::vector<unsigned char> still;
    ASSERT_TRUE(WaitFor(
        [&] {
            // The pause command above puts up a text of its own. This wait is longer than that
            // text stays, so it cannot end up in the reference picture.
            std::this_thread::sleep_for(2500ms);
            const auto a = Grab(Window, width, height);
            std::this_thread::sleep_for(500ms);
            still = Grab(Window, width, height);
            // Only 0 ends the wait: a failed grab gives -1 and leads to another try. The second
            // grab is then the reference for the rest of the test.
            return Differing(a, still) == 0;
        },
        HangGuard));

    // Pause again, which leaves the picture as it is: its text shows. A busy machine may show the
    // text and take it away before a grab, so the command is sent again until a grab sees it.
    long shown = 0;
    EXPECT_TRUE(WaitFor(
        [&] {
            if (Get("/cmd/pause") != 200)
                return false;
            shown = Differing(still, Grab(Window, width, height));
            // A hundred clearly changed pixels count as text, which leaves room for a few stray
            // ones.
            return shown >= 100;
        },
        HangGuard))
        << "no text on the picture after the command";
    // About a second and a half later it is gone: the picture is as it was.
    EXPECT_TRUE(
        WaitFor([&] { return Differing(still, Grab(Window, width, height)) == 0; }, HangGuard));
}

TEST_F(Desktop, WithoutASessionBusTheProgramRunsAndSaysSoOnce)
{
    // A copy is needed, since the setenv below may invalidate the memory getenv points to.
    const std::string bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // The address names a socket that does not exist in the test's own directory, so connecting to
    // it must fail.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + Dir.File("no-bus")).c_str(), 1);
    Start();
    // The running program keeps the environment it was started with. Restoring the variable here
    // lets the playerctl call below, and later tests, reach the real bus.
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
    EXPECT_EQ(Get("/dir/0/Clip%201.mp4"), 200);
    const std::string log = TTempDir::Read(Log);
    const std::string line = "the desktop's media controls are off";
    EXPECT_NE(log.find(line), std::string::npos) << log;
    // The first and the last occurrence being the same means the line is there once. Two failed
    // searches would be equal too, which is why the check above comes first.
    EXPECT_EQ(log.find(line), log.rfind(line)) << log;
    EXPECT_EQ(Output("playerctl -l 2>/dev/null").find("lumbrel"), std::string::npos);
}

} // namespace
