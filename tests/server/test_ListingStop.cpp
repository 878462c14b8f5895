// Listings and folder pages over real HTTP against the real server, request handler and interface:
// a stop ends a scan in flight, whose result no request gets, not even one after the next start;
// and folder pages are scanned through the listings' share, with GET /api/dir.
#include "HttpClient.h"
#include "ScanHold.h"
#include "ServedParts.h"
#include "library/u_FileListClasses.h"
#include "library/u_ListingShare.h"
#include "web/u_ApiHandler.h"
#include "web/u_HttpServer.h"
#include "web/u_VidPageProd.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <string>

namespace
{

/// A served folder "big/" of many empty video files, and the server with the page handler and
/// the interface.
class TBigFolderSite : public TServedParts
{
public:
    static constexpr int Files = 3000;

    TBigFolderSite()
    {
        std::filesystem::create_directories(FDir.File("videos/big"));
        char name[32];
        for (int i = 0; i < Files; ++i) {
            std::snprintf(name, sizeof name, "videos/big/f%05d.avi", i);
            std::ofstream{FDir.File(name)};
        }
        FSettings.ClearDirs();
        TVideoDirectory &videos = FSettings.AddDir();
        videos.Name = "Videos";
        videos.Dir = FDir.File("videos");
        FHandler.SetApi(&FApi);
        FServer.SetInvoker(&FInvoker);
        FServer.SetPort(0);
        FServer.Start();
    }
    ~TBigFolderSite() { FServer.Stop(); }

    /// A GET from the loopback address `from`, on a thread of its own.
    std::future<THttpReply> GetFrom(const std::string &path, const char *from)
    {
        const int port = FServer.BoundPort();
        return std::async(std::launch::async, [port, path, from] {
            TClientSocket socket(port, from);
            socket.Send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nConnection: close\r\n\r\n");
            return ParseReply(socket.ReadAll(HangGuard));
        });
    }
    [[nodiscard]] std::string Page() const
    {
        return TVidPageProducer(FSettings).BuildDirPage(0, "big/", "");
    }

    TApiHandler FApi{FController, FPlayer, [this]() -> const TSettings & { return FSettings; },
                     nullptr};
    THttpServer FServer{FHandler.Handler()};
};

TEST(ListingStop, AStopEndsTheScanInFlightAndNoLaterRequestGetsItsResult)
{
    TBigFolderSite site;
    TListingShare &share = site.FApi.Listings();
    ASSERT_EQ(&share, &site.FHandler.Listings());
    TScanHold hold(share, "big/");
    const char *const client = "127.0.0.9";
    const uint64_t scansBefore = share.Scans();

    auto stopped = site.GetFrom("/dir/0/big/", client);
    ASSERT_TRUE(hold.WaitFor("+big/"));
    // The stop answers the parked request at once; its scan is still held.
    site.FServer.Stop();
    const THttpReply first = stopped.get();
    EXPECT_EQ(first.Status, 503);

    // The next run's request for the folder neither joins the stopped scan nor gets its
    // result: it waits for its client's turn and a scan of its own.
    site.FServer.Start();
    auto after = site.GetFrom("/dir/0/big/", client);
    ASSERT_TRUE(PollUntil([&] { return share.Queued(client) == 1; }));
    EXPECT_EQ(share.Sharing(0, "big/", site.FSettings), 0u);
    hold.Release();
    ASSERT_TRUE(hold.WaitFor("-big/"));
    const THttpReply second = after.get();
    EXPECT_EQ(hold.Log(), "+big/ -big/ +big/ -big/");

    EXPECT_EQ(share.Scans() - scansBefore, 2u);
    EXPECT_EQ(share.StoppedScans(), 1u);
    // The stopped scan gave up at its first look at the stop; the whole one read every entry.
    EXPECT_EQ(share.EntriesRead(),
              TFileEntryList::StopCheckEvery + static_cast<uint64_t>(TBigFolderSite::Files) + 2)
        << "the stopped scan read on";
    ASSERT_EQ(second.Status, 200);
    EXPECT_EQ(second.Body, site.Page());
}

TEST(ListingStop, AFolderPageSharesTheScanOfOtherPagesAndListingsOfTheFolder)
{
    TBigFolderSite site;
    TListingShare &share = site.FApi.Listings();
    TScanHold hold(share, "big/");
    const uint64_t scansBefore = share.Scans();

    auto first = site.GetFrom("/dir/0/big/", "127.0.0.9");
    ASSERT_TRUE(hold.WaitFor("+big/"));
    auto page = site.GetFrom("/dir/0/big/", "127.0.0.10");
    auto listing = site.GetFrom("/api/dir/0/big/?limit=1", "127.0.0.11");
    ASSERT_TRUE(PollUntil([&] { return share.Sharing(0, "big/", site.FSettings) == 2; }));
    hold.Release();

    const std::string expected = site.Page();
    for (auto *reply : {&first, &page}) {
        const THttpReply r = reply->get();
        ASSERT_EQ(r.Status, 200);
        EXPECT_EQ(r.Body, expected);
    }
    const THttpReply json = listing.get();
    ASSERT_EQ(json.Status, 200);
    EXPECT_NE(json.Body.find("\"total\":" + std::to_string(TBigFolderSite::Files)),
              std::string::npos)
        << json.Body.substr(0, 200);
    EXPECT_EQ(share.Scans() - scansBefore, 1u);
    EXPECT_EQ(hold.Log(), "+big/ -big/");
}

} // namespace
