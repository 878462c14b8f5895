// The announcement between test hosts: each a network namespace with its own system bus and
// Avahi daemon, joined by a bridge (tests/support/DnsSdHosts.h), with announce_driver in each.
#include "support/DnsSdHosts.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// Starts announce_driver processes on separate test hosts and judges them by what they print to
// their logs. The fixture builds the network, TwoPlayers brings up a pair that has already found
// each other, and the tests then signal a driver or stop and start a host's daemon. WaitForPlayers
// polls the newest list in a log, since a change on one host reaches the other with a delay. Entry
// rebuilds the driver's print format, so the two must change together. The last test needs no
// network, just a bus address where nothing listens.
const std::string NoDaemonLine =
    "lumbrel: no DNS-SD announcement: the Avahi daemon is not running\n";

std::string DriverPath()
{
    // A std::string must not be built from a null pointer, so an unset variable becomes an empty
    // path, which the callers assert against before they start a driver.
    const char *path = std::getenv("ANNOUNCE_DRIVER");
    return path ? path : "";
}

/// The lines of `log` that start with `prefix`, in order.
std::vector<std::string> Lines(const std::string &log, const std::string &prefix)
{
    std::vector<std::string> lines;
    // The log is read afresh on each call, so a polling caller sees what the driver has written
    // since.
    std::istringstream in(TTempDir::Read(log));
    std::string line;
    // rfind at position 0 can match only at the start, so a prefix further inside a line does not
    // count. getline drops the line end, which lets callers compare a whole line with "players:".
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0)
            lines.push_back(line);
    return lines;
}

/// Waits until the last "players:" line of `log` satisfies `test`.
bool WaitForPlayers(const std::string &log, const std::function<bool(const std::string &)> &test)
{
    return WaitFor(
        [&] {
            // A log without a list yet does not satisfy the wait, even when `test` would accept an
            // empty list: the driver must have printed one.
            const std::vector<std::string> lines = Lines(log, "players:");
            return !lines.empty() && test(lines.back());
        },
        HangGuard);
}

bool Has(const std::string &line, const std::string &part)
{
    return line.find(part) != std::string::npos;
}

/// How announce_driver prints a player of `host` announced as `name` on `port`.
std::string Entry(const std::string &name, const TDnsSdHost &host, int port,
                  const std::string &version)
{
    const std::string p = std::to_string(port);
    return "[" + name + " | " + host.HostName() + ".local | " + p + " | " + version + " | http://" +
           host.Address() + ":" + p + "/remote/]";
}

int ExitStatusAfterSigterm(TProcess &process)
{
    process.Signal(SIGTERM);
    // Without a status the result is -1, so a comparison with 0 fails and the empty optional is
    // not read.
    const std::optional<int> status = process.Wait(HangGuard);
    return status ? *status : -1;
}

class Announce : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Both the skip and the fatal assertion leave SetUp before FNet is made. gtest then does
        // not run the test body, so the bodies can use FNet unchecked.
        const std::string why = DnsSdHostsUnavailable();
        if (!why.empty())
            GTEST_SKIP() << why;
        ASSERT_FALSE(DriverPath().empty()) << "ANNOUNCE_DRIVER is not set";
        FNet = std::make_unique<TDnsSdNetwork>();
    }

    /// announce_driver on `host`, announcing `name` on `port` with `version`.
    std::unique_ptr<TProcess> Driver(const TDnsSdHost &host, const std::string &name, int port,
                                     const std::string &version, const std::string &log)
    {
        return host.Run({DriverPath(), name, std::to_string(port), version}, log);
    }

    /// Alpha on a host of its own (port 8081) and Beta on another (8082), each host with its
    /// daemon; returned once each lists the other.
    struct TTwoPlayers {
        // The hosts are held by reference, so this must not outlive FNet. As a local of a test
        // body it is destroyed before the fixture.
        TDnsSdHost &A, &B;
        std::string LogA, LogB;
        std::unique_ptr<TProcess> Alpha, Beta;
        std::string AlphaEntry, BetaEntry; ///< how each is listed
    };
    TTwoPlayers TwoPlayers(const std::string &versionA, const std::string &versionB)
    {
        TDnsSdHost &a = FNet->AddHost();
        TDnsSdHost &b = FNet->AddHost();
        a.StartDaemon();
        b.StartDaemon();
        // The initialisers follow the order of the members, so a member added or moved in
        // TTwoPlayers has to be added or moved here too.
        TTwoPlayers p{a,
                      b,
                      FNet->Log("alpha.log"),
                      FNet->Log("beta.log"),
                      nullptr,
                      nullptr,
                      Entry("Alpha", a, 8081, versionA),
                      Entry("Beta", b, 8082, versionB)};
        p.Alpha = Driver(a, "Alpha", 8081, versionA, p.LogA);
        p.Beta = Driver(b, "Beta", 8082, versionB, p.LogB);
        // EXPECT, because a fatal ASSERT may only stand in a function that returns void. The
        // callers therefore check HasFailure() right after the call and stop there.
        EXPECT_TRUE(WaitForPlayers(p.LogA, [&](const std::string &l) {
            return Has(l, p.BetaEntry);
        })) << TTempDir::Read(p.LogA);
        EXPECT_TRUE(WaitForPlayers(p.LogB, [&](const std::string &l) {
            return Has(l, p.AlphaEntry);
        })) << TTempDir::Read(p.LogB);
        return p;
    }

    // Made in SetUp, so a skipped test builds no network. gtest makes a new fixture for each test,
    // so no host or daemon carries over.
    std::unique_ptr<TDnsSdNetwork> FNet;
};

TEST_F(Announce, TwoPlayersSeeEachOtherAndLoseThePlayerThatEnds)
{
    // The versions differ, so an entry that showed the wrong player's version would not match.
    const TTwoPlayers p = TwoPlayers("3.1", "3.2");
    ASSERT_FALSE(HasFailure());
    const std::string &logA = p.LogA, &logB = p.LogB;
    const auto &alpha = p.Alpha, &beta = p.Beta;
    // Neither lists itself: its own services are left out.
    for (const std::string &line : Lines(logA, "players:"))
        EXPECT_FALSE(Has(line, "[Alpha ")) << line;
    // As for Alpha above, the lines so far are all searched and not just the last, so an entry
    // that appeared briefly and went again fails too. The bracket ties the match to the name
    // field.
    for (const std::string &line : Lines(logB, "players:"))
        EXPECT_FALSE(Has(line, "[Beta ")) << line;

    // Beta ends first, while Alpha still runs to notice the loss. An empty list prints as the bare
    // "players:", so the exact comparison fails as long as anyone is left.
    EXPECT_EQ(ExitStatusAfterSigterm(*beta), 0) << TTempDir::Read(logB);
    EXPECT_TRUE(WaitForPlayers(logA, [](const std::string &l) { return l == "players:"; }))
        << TTempDir::Read(logA);
    EXPECT_EQ(ExitStatusAfterSigterm(*alpha), 0) << TTempDir::Read(logA);
}

TEST_F(Announce, AvahiBrowseReadsBothServicesAndTheirTxtRecords)
{
    TDnsSdHost &a = FNet->AddHost();
    TDnsSdHost &b = FNet->AddHost();
    a.StartDaemon();
    b.StartDaemon();
    const std::string logA = FNet->Log("alpha.log");
    const auto alpha = Driver(a, "Alpha", 8081, "3.1", logA);
    ASSERT_TRUE(WaitForText(logA, "announced: Alpha\n")) << TTempDir::Read(logA);

    // Host b runs a daemon but no driver, so what is found there came over the network from a, and
    // is read without TAnnouncer's own browsing.
    const std::string player =
        b.BrowseFor("_lumbrel._tcp", {";IPv4;Alpha;_lumbrel._tcp;local;" + a.HostName() +
                                      ".local;" + a.Address() + ";8081;"});
    ASSERT_FALSE(player.empty()) << b.Browse("_lumbrel._tcp");
    EXPECT_TRUE(Has(player, "\"version=3.1\"")) << player;
    EXPECT_TRUE(Has(player, "\"path=/remote/\"")) << player;

    // Spaces in a service name appear as \032, a backslash and the decimal code of the space. The
    // web service carries the path but no version, which only the player's own service type has.
    const std::string web = b.BrowseFor(
        "_http._tcp", {";Lumbrel\\032on\\032Alpha;_http._tcp;local;", a.Address() + ";8081;"});
    ASSERT_FALSE(web.empty()) << b.Browse("_http._tcp");
    EXPECT_TRUE(Has(web, "\"path=/remote/\"")) << web;
    EXPECT_FALSE(Has(web, "version=")) << web;
}

TEST_F(Announce, StopWithdrawsTheServicesAndStartAnnouncesThemAgain)
{
    const TTwoPlayers p = TwoPlayers("1", "1");
    ASSERT_FALSE(HasFailure());
    const std::string &logA = p.LogA, &logB = p.LogB, &beta8082 = p.BetaEntry;
    const auto &beta = p.Beta;

    beta->Signal(SIGUSR1);
    ASSERT_TRUE(WaitForText(logB, "stopped\n")) << TTempDir::Read(logB);
    // Stopped, Beta forgets whom it saw, and Alpha sees it go while it still runs.
    EXPECT_TRUE(WaitForPlayers(logB, [](const std::string &l) { return l == "players:"; }))
        << TTempDir::Read(logB);
    EXPECT_TRUE(WaitForPlayers(logA, [](const std::string &l) { return l == "players:"; }))
        << TTempDir::Read(logA);
    // Shows that Alpha lost Beta through Stop and not because the process ended.
    EXPECT_TRUE(beta->Running());

    beta->Signal(SIGUSR2);
    EXPECT_TRUE(WaitForPlayers(logA, [&](const std::string &l) { return Has(l, beta8082); }))
        << TTempDir::Read(logA);
    EXPECT_TRUE(WaitForPlayers(logB, [](const std::string &l) { return Has(l, "[Alpha "); }))
        << TTempDir::Read(logB);
}

TEST_F(Announce, ANameTakenOnTheNetworkOrOnTheHostGetsAvahisAlternative)
{
    const TTwoPlayers p = TwoPlayers("1", "1");
    ASSERT_FALSE(HasFailure());
    const TDnsSdHost &a = p.A, &b = p.B;
    const std::string &logA = p.LogA, &logB = p.LogB;
    const std::string logC = FNet->Log("alpha-on-b.log");
    const std::string logD = FNet->Log("alpha-on-a.log");
    // The first driver must hold the plain name before another asks for it, or it would be open
    // which of the two becomes "Alpha #2".
    ASSERT_TRUE(WaitForText(logA, "announced: Alpha\n")) << TTempDir::Read(logA);

    // Another host: its probe meets Alpha's answer on the network.
    const auto second = Driver(b, "Alpha", 8083, "1", logC);
    ASSERT_TRUE(WaitForText(logC, "announced: Alpha #2\n")) << TTempDir::Read(logC);
    // An escape has three decimal digits, so \032\0352 is a space (32), a # (35) and then the
    // plain digit 2.
    EXPECT_FALSE(a.BrowseFor("_lumbrel._tcp",
                             {";Alpha\\032\\0352;_lumbrel._tcp;local;", b.Address() + ";8083;"})
                     .empty())
        << a.Browse("_lumbrel._tcp");
    EXPECT_FALSE(
        a.BrowseFor("_http._tcp", {";Lumbrel\\032on\\032Alpha\\032\\0352;", ";8083;"}).empty())
        << a.Browse("_http._tcp");
    const std::string second8083 = Entry("Alpha #2", b, 8083, "1");
    EXPECT_TRUE(WaitForPlayers(logA, [&](const std::string &l) {
        return Has(l, second8083) && Has(l, "[Beta ");
    })) << TTempDir::Read(logA);
    // Beta shares host b with the second Alpha and must still list it: a driver leaves out its own
    // services, not those of its whole host.
    EXPECT_TRUE(WaitForPlayers(logB, [&](const std::string &l) {
        return Has(l, second8083) && Has(l, Entry("Alpha", a, 8081, "1"));
    })) << TTempDir::Read(logB);

    // The same host: the daemon refuses the name at once; "Alpha #2" is then taken on the
    // network, so it goes on to "Alpha #3".
    const auto third = Driver(a, "Alpha", 8084, "1", logD);
    ASSERT_TRUE(WaitForText(logD, "announced: Alpha #3\n")) << TTempDir::Read(logD);
    EXPECT_TRUE(WaitForPlayers(logB, [&](const std::string &l) {
        return Has(l, Entry("Alpha #3", a, 8084, "1")) && Has(l, second8083) &&
               Has(l, Entry("Alpha", a, 8081, "1"));
    })) << TTempDir::Read(logB);
    // A renaming of the first Alpha would have printed another "announced:" line, with a # after
    // the name.
    EXPECT_FALSE(Has(TTempDir::Read(logA), "announced: Alpha #")) << TTempDir::Read(logA);
}

TEST_F(Announce, ADaemonThatRestartsIsFollowed)
{
    TTwoPlayers p = TwoPlayers("1", "1");
    ASSERT_FALSE(HasFailure());
    TDnsSdHost &a = p.A;
    const std::string &logA = p.LogA, &logB = p.LogB;
    const std::string &alpha8081 = p.AlphaEntry, &beta8082 = p.BetaEntry;
    const auto &alpha = p.Alpha;

    a.StopDaemon();
    // The daemon's goodbye takes Alpha off Beta's list; Alpha, without its daemon, sees nobody.
    ASSERT_TRUE(WaitForPlayers(logB, [](const std::string &l) { return l == "players:"; }))
        << TTempDir::Read(logB);
    ASSERT_TRUE(WaitForPlayers(logA, [](const std::string &l) { return l == "players:"; }))
        << TTempDir::Read(logA);
    ASSERT_TRUE(WaitForText(logA, NoDaemonLine)) << TTempDir::Read(logA);

    // Both lists had to be seen empty first. Otherwise the old entries, still last in the logs,
    // would satisfy the waits below without any new announcement.
    a.StartDaemon();
    EXPECT_TRUE(WaitForPlayers(logB, [&](const std::string &l) { return Has(l, alpha8081); }))
        << TTempDir::Read(logB);
    EXPECT_TRUE(WaitForPlayers(logA, [&](const std::string &l) { return Has(l, beta8082); }))
        << TTempDir::Read(logA);
    EXPECT_EQ(ExitStatusAfterSigterm(*alpha), 0) << TTempDir::Read(logA);
}

TEST_F(Announce, WithoutADaemonItSaysSoOnceAndAnnouncesWhenTheDaemonComes)
{
    TDnsSdHost &a = FNet->AddHost();
    const std::string logA = FNet->Log("alpha.log");
    const auto alpha = Driver(a, "Alpha", 8081, "1", logA);
    // The daemon may start only after this line is in the log, or the driver could find it at once
    // and have nothing to report.
    ASSERT_TRUE(WaitForText(logA, NoDaemonLine)) << TTempDir::Read(logA);

    a.StartDaemon();
    ASSERT_TRUE(WaitForText(logA, "announced: Alpha\n")) << TTempDir::Read(logA);
    EXPECT_FALSE(a.BrowseFor("_lumbrel._tcp", {";Alpha;", ";8081;"}).empty())
        << a.Browse("_lumbrel._tcp");
    EXPECT_EQ(ExitStatusAfterSigterm(*alpha), 0) << TTempDir::Read(logA);
    // Counted after the driver has ended, so a repeat at any time in the run shows, as does any
    // other line with this prefix.
    EXPECT_EQ(Lines(logA, "lumbrel:").size(), 1u) << TTempDir::Read(logA);
}

} // namespace

// Without a system bus at all: nothing to do with namespaces, so it runs without root too.
TEST(AnnounceWithoutBus, SaysSoOnceAndEndsCleanlyOnSigterm)
{
    ASSERT_FALSE(DriverPath().empty()) << "ANNOUNCE_DRIVER is not set";
    TTempDir dir;
    const std::string log = dir.File("driver.log");
    // env sets the address for the driver alone, not for this test process. The folder is fresh
    // and nothing creates "no-bus" in it, so there is no socket to connect to.
    TProcess driver({ToolPath("env"), "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + dir.File("no-bus"),
                     DriverPath(), "Alpha", "8081"},
                    log);
    ASSERT_TRUE(WaitForText(log, NoDaemonLine)) << TTempDir::Read(log);
    EXPECT_EQ(ExitStatusAfterSigterm(driver), 0) << TTempDir::Read(log);
    EXPECT_EQ(Lines(log, "lumbrel:").size(), 1u) << TTempDir::Read(log);
}
