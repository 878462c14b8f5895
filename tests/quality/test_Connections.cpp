// Many connections against the real server: a thousand idle ones and two hundred that trickle their
// request head cost no thread and keep no ordinary client from its answer, and a readme of a
// gigabyte costs the page no more than its cap.
#include "QualitySupport.h"
#include "library/u_FileListClasses.h"
#include "library/u_ListingShare.h"

#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace
{

using Clock = std::chrono::steady_clock;

/// Peak resident memory from here on: the kernel forgets the peak so far.
void ResetPeakMemory()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

TEST(Connections, IdleAndTricklingClientsCostNoThreadAndDelayNobody)
{
    // The program's limits but for the head deadline, lowered from 10 s so as not to sit it out.
    THttpLimits limits;
    limits.HeadTimeoutSeconds = 2;
    TQualitySite site(50, limits);
    const std::string page = site.PageFor("/dir/0/");
    constexpr int Idle = 1000, Trickling = 200;
    // The load runs on one thread besides the main one, which serves the hand-overs.
    const int idleThreads = ThreadCount() + 1;
    const std::size_t idleHeap = HeapInUse();
    const long idleRss = StatusKb("VmRSS");
    long openRss = 0;
    int mostThreads = 0;
    long answered = 0;
    std::vector<std::string> wrong;
    int trickledClosed = 0;

    ServeEventsWhile([&] {
        // Each socket comes from its own loopback address, as clients on a network would.
        std::vector<TClientSocket> idle, trickling;
        for (int i = 0; i < Idle; ++i)
            idle.emplace_back(site.Port());
        for (int i = 0; i < Trickling; ++i) {
            trickling.emplace_back(site.Port());
            trickling.back().Send("GET /dir/0/ HTTP/1.1\r\nX-Slow: ");
        }
        // A byte on each trickling socket still open, about every 200 ms, while ordinary clients
        // ask for a page and a command in between, until the server has cut off every trickling
        // head at its deadline, unanswered.
        std::vector<bool> closed(trickling.size());
        for (const auto start = Clock::now();
             trickledClosed < Trickling && Clock::now() - start < HangGuard;) {
            for (std::size_t i = 0; i < trickling.size(); ++i) {
                if (closed[i])
                    continue;
                trickling[i].Send("a");
                if (!trickling[i].ReadableWithin(0ms))
                    continue;
                bool gone = false;
                if (const std::string answer = trickling[i].ReadAll(HangGuard, &gone);
                    !answer.empty())
                    wrong.push_back("a trickled head was answered: " + answer.substr(0, 40));
                if (gone) {
                    closed[i] = true;
                    ++trickledClosed;
                }
            }
            for (const char *path : {"/dir/0/", "/cmd/mute"}) {
                const THttpReply reply = Fetch(site.Port(), "GET", path);
                if (reply.Status != 200 || (path[1] == 'd' && reply.Body != page))
                    wrong.push_back(std::string(path) + ": status " + std::to_string(reply.Status));
                else
                    ++answered;
            }
            mostThreads = std::max(mostThreads, ThreadCount());
            if (openRss == 0)
                openRss = StatusKb("VmRSS");
            std::this_thread::sleep_for(200ms);
        }
    });

    std::printf("%d idle and %d trickling connections: resident %ld kB idle, %ld kB with them "
                "open; %d threads at most (%d idle); %ld ordinary answers\n",
                Idle, Trickling, idleRss, openRss, mostThreads, idleThreads, answered);
    EXPECT_TRUE(wrong.empty()) << wrong.front();
    EXPECT_GT(answered, 0);
    EXPECT_EQ(mostThreads, idleThreads) << "connections took threads of their own";
    EXPECT_EQ(trickledClosed, Trickling) << "a trickled head outlived its deadline";

    EXPECT_EQ(WaitForThreads(idleThreads - 1), idleThreads - 1);
    EXPECT_EQ(WaitForConnections(site.FServer), 0u);
    EXPECT_LE(HeapInUse(), idleHeap + 512 * 1024) << "the connections left memory behind";
}

TEST(Connections, AGigabyteReadmeIsCutAtItsCapAndCostsNoMemory)
{
    TQualitySite site(50);
    const std::string readme = site.FDir.File("films/lb_readme.txt");
    {
        std::ofstream out(readme, std::ios::binary | std::ios::trunc);
        for (int i = 0; out.tellp() < 300 * 1024; ++i)
            out << "Line " << i << " of a long readme.\n";
    }
    std::filesystem::resize_file(readme, std::uintmax_t{1} << 30); // the rest is a hole
    ServeEventsWhile([&] { Fetch(site.Port(), "GET", "/cmd/"); });
    const std::size_t idleHeap = HeapInUse();
    const long idleRss = StatusKb("VmRSS");
    ResetPeakMemory();

    THttpReply reply;
    ServeEventsWhile([&] { reply = Fetch(site.Port(), "GET", "/dir/0/"); });
    const long peakRss = StatusKb("VmHWM");
    std::printf("page of %zu bytes; resident %ld kB idle, %ld kB at the peak\n", reply.Body.size(),
                idleRss, peakRss);
    EXPECT_EQ(reply.Status, 200);
    EXPECT_NE(reply.Body.find("The rest of this readme was left out: it is 1" +
                              TFileEntryList::DecimalSeparator() + "00Gb long."),
              std::string::npos);
    EXPECT_NE(reply.Body.find("Film 49.avi"), std::string::npos);
    // The readme's part ends at a line end within the cap.
    const std::size_t open = reply.Body.find("<pre class=\"readmefile\">");
    const std::size_t close = reply.Body.find("</pre>");
    ASSERT_NE(open, std::string::npos);
    ASSERT_NE(close, std::string::npos);
    const std::size_t shown = close - open - std::string_view("<pre class=\"readmefile\">").size();
    EXPECT_LE(shown, TVidPageProducer::MaxReadmeBytes);
    EXPECT_GT(shown, TVidPageProducer::MaxReadmeBytes - 64);
    EXPECT_EQ(reply.Body[close - 1], '\n');
    // A few copies of the cap at most, never the file.
    EXPECT_LT(peakRss - idleRss, 8 * 1024);
    // The folder's listing, its readme's cut part with it, is kept while the folder is unchanged:
    // once it is dropped, nothing is left.
    TListingShare &listings = site.FHandler.Listings();
    ASSERT_EQ(listings.Kept().Lists(), 1u);
    listings.Kept().Clear();
    EXPECT_LE(HeapInUse(), idleHeap + 512 * 1024);
}

} // namespace
