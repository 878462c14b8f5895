// The remote's status version against the real libmpv player: every change the player reports
// moves it on, an item skipped because it cannot be played as well as one that opens.
#include "MediaSupport.h"
#include "app/u_StatusWiring.h"
#include "playback/u_MpvPlayer.h"
#include "support/TempDir.h"
#include "web/u_StatusFeed.h"

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace
{

TEST(StatusWiring, EveryItemOfAPlaylistMovesTheVersionOnAlsoWhenItIsSkipped)
{
    TTempDir dir;
    constexpr int Items = 12;
    std::string wpl = "<smil><body><seq>";
    for (int i = 0; i < Items; ++i)
        wpl += "<media src=\"" + dir.Write("broken/" + std::to_string(i) + ".mp4", "") + "\"/>";
    MakeClip(dir.File("good.mp4"), 1);
    wpl += "<media src=\"" + dir.File("good.mp4") + "\"/></seq></body></smil>";

    TMpvPlayer player(TMpvConfig{false, "null"});
    player.SetAutoStart(false);
    TStatusFeed feed(
        [] { return TStatusSnapshot{}; },
        [](const TStatusSnapshot &, const std::stop_token &) { return std::string(); });
    QObject context;
    FeedPlayerChanges(player, feed, context);
    // Connected after the wiring, so each of these runs once the version has moved on.
    struct TSeen {
        int Position;
        uint64_t Version;
    };
    std::vector<TSeen> seen;
    QObject::connect(&player, &TMpvPlayer::ObservedChanged, &context, [&] {
        const int position = player.Observed().PlaylistPos;
        if (position >= 0 && (seen.empty() || seen.back().Position != position))
            seen.push_back({position, feed.Version()});
    });

    player.SetURL(dir.Write("list.wpl", wpl));
    player.Play();
    ASSERT_TRUE(WaitUntil([&] { return player.CurrentItem() == dir.File("good.mp4"); }));
    ASSERT_GE(seen.size(), 2u) << "mpv reported no move from item to item";
    for (std::size_t i = 1; i < seen.size(); ++i)
        EXPECT_GT(seen[i].Version, seen[i - 1].Version)
            << "item " << seen[i].Position << " came with the version of item "
            << seen[i - 1].Position;
}

TEST(StatusWiring, AScanMovesTheVersionOnAsItStartsAndEnds)
{
    TTempDir dir;
    MakeClip(dir.File("clip.mp4"), 30);
    TMpvPlayer player(TMpvConfig{false, "null"});
    TStatusFeed feed(
        [] { return TStatusSnapshot{}; },
        [](const TStatusSnapshot &, const std::stop_token &) { return std::string(); });
    QObject context;
    FeedPlayerChanges(player, feed, context);
    player.SetURL(dir.File("clip.mp4"));
    ASSERT_TRUE(WaitUntil([&] { return player.ItemLoaded(); }));
    // Each call is checked before any report of mpv's is handled: the call itself moves it on.
    for (const auto &[name, call] : std::vector<std::pair<const char *, void (TMpvPlayer::*)()>>{
             {"fast forward", &TMpvPlayer::FastForward},
             {"play", &TMpvPlayer::Play},
             {"fast reverse", &TMpvPlayer::FastReverse},
             {"pause", &TMpvPlayer::Pause}}) {
        SCOPED_TRACE(name);
        const uint64_t before = feed.Version();
        (player.*call)();
        EXPECT_GT(feed.Version(), before);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
