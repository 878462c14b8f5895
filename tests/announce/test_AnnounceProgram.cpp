// The real program on test hosts (tests/support/DnsSdHosts.h): once its server is active it
// announces itself, lists the other players in /api/players and its status, loses one that ends,
// never sees one whose [Network] section turns the announcement off, and tells two of one name
// apart.
#include "net/u_Announcer.h"
#include "support/DnsSdHosts.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace
{

/// One copy of the program on a host, with its INI file and a served folder beside it.
struct TProgram {
    const TDnsSdHost *Host = nullptr;
    int Port = 0;
    std::string Log;
    std::unique_ptr<TProcess> Process;
};

class AnnounceProgram : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::string why = DnsSdHostsUnavailable();
        if (!why.empty())
            GTEST_SKIP() << why;
        if (std::system("command -v curl >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "curl is not installed";
        const char *binary = std::getenv("LUMBREL_BINARY");
        ASSERT_NE(binary, nullptr) << "LUMBREL_BINARY is not set";
        ASSERT_NE(std::getenv("DISPLAY"), nullptr)
            << "run on an X server (tests/support/with-xvfb.sh)";
        FBinary = binary;
        FCurl = ToolPath("curl");
        std::filesystem::create_directory(FDir.Path() / "runtime");
        chmod((FDir.Path() / "runtime").c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", (FDir.Path() / "runtime").c_str(), 1);
        unsetenv("QT_QPA_PLATFORM");
        FNet = std::make_unique<TDnsSdNetwork>();
    }
    void TearDown() override
    {
        if (HasFailure())
            for (const TProgram *p : FStarted)
                std::cerr << p->Log << ":\n" << TTempDir::Read(p->Log) << '\n';
    }

    /// The program on `host`, serving on `port` from the start, with `network` as its [Network]
    /// section ("" for none).
    TProgram Launch(const TDnsSdHost &host, int port, const std::string &network)
    {
        static int counter = 0;
        const std::string tag = std::to_string(getpid()) + "n" + std::to_string(++counter);
        const std::filesystem::path dir = FDir.Path() / ("program" + tag);
        std::filesystem::create_directories(dir / "videos");
        // A file name of its own, so that no other copy of the program counts as running.
        const std::string binary = (dir / ("lbnet" + tag)).string();
        std::filesystem::copy_file(FBinary, binary);
        WriteFile((dir / "lumbrel.ini").string(),
                  "[Settings]\nAutoStart=1\nPort=" + std::to_string(port) +
                      "\nVidDirs=1\n[VidDir1]\nDescend=1\nDir=" + (dir / "videos").string() +
                      "\nName=Videos\n" + network);
        TProgram program;
        program.Host = &host;
        program.Port = port;
        program.Log = (dir / "lumbrel.log").string();
        program.Process = host.Run({binary}, program.Log);
        return program;
    }

    /// GET `path` from `program`, asked inside its host; the body, empty when it did not answer.
    std::string Get(const TProgram &program, const std::string &path)
    {
        const std::string out = FDir.File("curl" + std::to_string(++FRequests) + ".out");
        const auto curl = program.Host->Run(
            {FCurl, "-s", "http://127.0.0.1:" + std::to_string(program.Port) + path}, out);
        if (!curl->Wait(HangGuard))
            return {};
        return TTempDir::Read(out);
    }
    QJsonObject GetJson(const TProgram &program, const std::string &path)
    {
        return QJsonDocument::fromJson(QByteArray::fromStdString(Get(program, path))).object();
    }

    /// Waits until `program`'s /api/players satisfies `test`; its last answer.
    QJsonArray WaitForPlayers(const TProgram &program,
                              const std::function<bool(const QJsonArray &)> &test)
    {
        QJsonArray players;
        WaitFor(
            [&] {
                players = GetJson(program, "/api/players").value("players").toArray();
                return test(players);
            },
            HangGuard);
        return players;
    }

    std::unique_ptr<TDnsSdNetwork> FNet;
    TTempDir FDir;
    std::string FBinary;
    std::string FCurl;
    int FRequests = 0;
    std::vector<const TProgram *> FStarted;
};

/// The entry named `name` in a players list; an empty object when there is none.
QJsonObject Named(const QJsonArray &players, const QString &name)
{
    for (const QJsonValue &p : players)
        if (p.toObject().value("name").toString() == name)
            return p.toObject();
    return {};
}

bool Lists(const QJsonArray &players, const QString &name)
{
    return !Named(players, name).isEmpty();
}

std::string RemoteOf(const TDnsSdHost &host, int port)
{
    return "http://" + host.Address() + ":" + std::to_string(port) + "/remote/";
}

TEST_F(AnnounceProgram, TwoProgramsSeeEachOtherAndLoseTheOneThatEnds)
{
    TDnsSdHost &a = FNet->AddHost();
    TDnsSdHost &b = FNet->AddHost();
    a.StartDaemon();
    b.StartDaemon();
    // A name from the network is text: quotes and markup come through as they are.
    const QString betaName = QStringLiteral("Beta <i>\"b\"</i>");
    TProgram alpha = Launch(a, 8081, "[Network]\nName=Alpha\n");
    TProgram beta = Launch(b, 8082, "[Network]\nName=" + betaName.toStdString() + "\n");
    FStarted = {&alpha, &beta};

    const QJsonArray seenByAlpha =
        WaitForPlayers(alpha, [&](const QJsonArray &p) { return Lists(p, betaName); });
    const QJsonObject betaEntry = Named(seenByAlpha, betaName);
    ASSERT_FALSE(betaEntry.isEmpty()) << QJsonDocument(seenByAlpha).toJson().toStdString();
    EXPECT_EQ(betaEntry.value("host").toString().toStdString(), b.HostName() + ".local");
    EXPECT_EQ(betaEntry.value("addresses").toArray(),
              QJsonArray{QString::fromStdString(b.Address())});
    EXPECT_EQ(betaEntry.value("port").toInt(), 8082);
    EXPECT_EQ(betaEntry.value("remote").toString().toStdString(), RemoteOf(b, 8082));

    const QJsonArray seenByBeta =
        WaitForPlayers(beta, [](const QJsonArray &p) { return Lists(p, "Alpha"); });
    EXPECT_EQ(Named(seenByBeta, "Alpha").value("remote").toString().toStdString(),
              RemoteOf(a, 8081));
    // Neither lists itself.
    EXPECT_FALSE(Lists(seenByAlpha, "Alpha"));
    EXPECT_FALSE(Lists(seenByBeta, betaName));

    const QJsonObject status = GetJson(alpha, "/api/status");
    EXPECT_EQ(status.value("name").toString(), "Alpha");
    EXPECT_EQ(status.value("players").toInt(), 1);
    EXPECT_EQ(GetJson(beta, "/api/status").value("name").toString(), betaName);

    beta.Process->Signal(SIGTERM);
    EXPECT_EQ(beta.Process->Wait(HangGuard), std::optional<int>(0));
    // A remote waiting for the next status learns of it: each answer comes with a new version
    // (one that only timed out would carry the old), until the one without Beta.
    qint64 version = status.value("version").toInteger();
    QJsonObject next;
    for (int answers = 0; answers < 10 && next.value("players").toInt(-1) != 0; ++answers) {
        next = GetJson(alpha, "/api/status?since=" + std::to_string(version));
        ASSERT_NE(next.value("version").toInteger(), version) << "answered without a change";
        version = next.value("version").toInteger();
    }
    EXPECT_EQ(next.value("players").toInt(-1), 0);
    EXPECT_TRUE(GetJson(alpha, "/api/players").value("players").toArray().isEmpty());
}

TEST_F(AnnounceProgram, AProgramWithTheAnnouncementOffIsNeverSeen)
{
    TDnsSdHost &a = FNet->AddHost();
    TDnsSdHost &s = FNet->AddHost();
    TDnsSdHost &c = FNet->AddHost();
    a.StartDaemon();
    s.StartDaemon();
    c.StartDaemon();
    TProgram alpha = Launch(a, 8081, "[Network]\nName=Alpha\n");
    TProgram silent = Launch(s, 8082, "[Network]\nAnnounce=0\nName=Silent\n");
    FStarted = {&alpha, &silent};
    // The silent one serves before the third one starts: its server is as active as can be.
    ASSERT_TRUE(
        WaitFor([&] { return GetJson(silent, "/api/status").value("name").toString() == "Silent"; },
                HangGuard));
    TProgram gamma = Launch(c, 8083, "[Network]\nName=Gamma\n");
    FStarted.push_back(&gamma);

    const QJsonArray seen =
        WaitForPlayers(alpha, [](const QJsonArray &p) { return Lists(p, "Gamma"); });
    ASSERT_TRUE(Lists(seen, "Gamma"));
    EXPECT_FALSE(Lists(seen, "Silent")) << QJsonDocument(seen).toJson().toStdString();
    EXPECT_EQ(seen.size(), 1);
    // Nor is it on the network as a web service.
    EXPECT_EQ(a.Browse("_http._tcp").find("Silent"), std::string::npos);
    // The silent one does not look for the others either.
    EXPECT_TRUE(GetJson(silent, "/api/players").value("players").toArray().isEmpty());
}

TEST_F(AnnounceProgram, TwoProgramsOfOneNameAreBothSeenOneUnderAnAlternativeName)
{
    TDnsSdHost &a = FNet->AddHost();
    TDnsSdHost &b = FNet->AddHost();
    TDnsSdHost &c = FNet->AddHost();
    a.StartDaemon();
    b.StartDaemon();
    c.StartDaemon();
    TProgram first = Launch(a, 8081, "[Network]\nName=Lounge\n");
    FStarted = {&first};
    // The first holds the name on the network before the second asks for it.
    ASSERT_TRUE(WaitFor(
        [&] { return c.Browse("_lumbrel._tcp").find("Lounge") != std::string::npos; }, HangGuard));
    TProgram second = Launch(b, 8082, "[Network]\nName=Lounge\n");
    TProgram watcher = Launch(c, 8083, "[Network]\nName=Watcher\n");
    FStarted = {&first, &second, &watcher};

    const QJsonArray seen = WaitForPlayers(
        watcher, [](const QJsonArray &p) { return Lists(p, "Lounge") && Lists(p, "Lounge #2"); });
    ASSERT_EQ(seen.size(), 2) << QJsonDocument(seen).toJson().toStdString();
    EXPECT_EQ(Named(seen, "Lounge").value("port").toInt(), 8081);
    EXPECT_EQ(Named(seen, "Lounge #2").value("port").toInt(), 8082);
    EXPECT_EQ(Named(seen, "Lounge #2").value("remote").toString().toStdString(), RemoteOf(b, 8082));
}

TEST_F(AnnounceProgram, WithoutTheDaemonTheProgramSaysSoOnceAndServesOn)
{
    TDnsSdHost &a = FNet->AddHost();
    TProgram alpha = Launch(a, 8081, "[Network]\nName=Alpha\n");
    FStarted = {&alpha};
    ASSERT_TRUE(
        WaitFor([&] { return GetJson(alpha, "/api/status").value("name").toString() == "Alpha"; },
                HangGuard));
    ASSERT_TRUE(WaitForText(alpha.Log, TAnnouncer::NoDaemonLine));
    EXPECT_TRUE(GetJson(alpha, "/api/players").value("players").toArray().isEmpty());
    const std::string log = TTempDir::Read(alpha.Log);
    const std::string line = TAnnouncer::NoDaemonLine;
    EXPECT_EQ(log.find(line), log.rfind(line)) << log;
    alpha.Process->Signal(SIGTERM);
    EXPECT_EQ(alpha.Process->Wait(HangGuard), std::optional<int>(0));
}

} // namespace
