// Which of the player's reports move the remote's status on, so that waiting pages learn of them.
#pragma once

class QObject;
class TMpvPlayer;
class TStatusFeed;

/// Every change the player reports moves `feed`'s version on: what mpv reported (the item, the
/// playlist position, the lists of tracks and items), the play state, a load, a failed item,
/// and the position once per whole second, so pages follow the clock without polling faster.
/// The connections live as long as `context`.
void FeedPlayerChanges(TMpvPlayer &player, TStatusFeed &feed, QObject &context);
