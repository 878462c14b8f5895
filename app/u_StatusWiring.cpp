// Which of the player's reports move the remote's status on; see u_StatusWiring.h.
#include "app/u_StatusWiring.h"

#include "playback/u_MpvPlayer.h"
#include "web/u_StatusFeed.h"

#include <cmath>

void FeedPlayerChanges(TMpvPlayer &player, TStatusFeed &feed, QObject &context)
{
    const auto changed = [&feed] { feed.Changed(); };
    QObject::connect(&player, &TMpvPlayer::PositionChanged, &context,
                     [&feed, second = -1.0](double seconds) mutable {
                         if (std::floor(seconds) == second)
                             return;
                         second = std::floor(seconds);
                         feed.Changed();
                     });
    // ObservedChanged covers what mpv reports of the item and the playlist, so an item that is
    // skipped because it cannot be played moves the version too, not only one that opens.
    QObject::connect(&player, &TMpvPlayer::ObservedChanged, &context, changed);
    QObject::connect(&player, &TMpvPlayer::MediaError, &context, changed);
    QObject::connect(&player, &TMpvPlayer::PlaybackRestarted, &context, changed);
    QObject::connect(&player, &TMpvPlayer::DurationChanged, &context, changed);
    QObject::connect(&player, &TMpvPlayer::PauseChanged, &context, changed);
    QObject::connect(&player, &TMpvPlayer::VolumeChanged, &context, changed);
    QObject::connect(&player, &TMpvPlayer::MuteChanged, &context, changed);
    QObject::connect(&player, &TMpvPlayer::IdleChanged, &context, changed);
    QObject::connect(&player, &TMpvPlayer::FileLoaded, &context, changed);
}
