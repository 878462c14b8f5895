// A playlist handed to mpv in turns, and what became of its items.
#include "playback/u_PlaylistFeeder.h"

#include <iterator>

namespace
{

constexpr std::size_t MaxLoadsInFlight = 100;

} // namespace

void TPlaylistFeeder::Begin(const std::vector<std::string> &items)
{
    FEntries.clear();
    // Counted from before the first item goes, whose failure may come at once.
    FItems = items.size();
    FFailed = 0;
    FItemOpened = false;
    FQueued.clear();
    for (std::size_t i = 1; i < items.size(); ++i)
        FQueued.push_back({items[i], static_cast<int>(i)});
}

void TPlaylistFeeder::Reset()
{
    FItems = 0;
    FQueued.clear();
}

void TPlaylistFeeder::Clear()
{
    FQueued.clear();
    FEntries.clear();
}

void TPlaylistFeeder::SendQueued(const std::function<void(const TEntry &)> &load)
{
    while (!FQueued.empty() && FLoadsInFlight < MaxLoadsInFlight) {
        const TEntry item = std::move(FQueued.front());
        FQueued.pop_front();
        load(item);
    }
}

void TPlaylistFeeder::LoadAnswered(int64_t entry, const TEntry &item)
{
    if (FLoadsInFlight > 0)
        --FLoadsInFlight;
    if (entry >= 0)
        FEntries[entry] = item;
}

void TPlaylistFeeder::Renumber(const std::function<int(int)> &renumber)
{
    for (auto it = FEntries.begin(); it != FEntries.end();) {
        it->second.Index = renumber(it->second.Index);
        it = it->second.Index < 0 ? FEntries.erase(it) : std::next(it);
    }
}

const TPlaylistFeeder::TEntry *TPlaylistFeeder::Entry(int64_t entry) const
{
    const auto found = FEntries.find(entry);
    return found != FEntries.end() ? &found->second : nullptr;
}

std::size_t TPlaylistFeeder::ItemFailed()
{
    // A playlist of which nothing opens ends with one message rather than item by item.
    if (FItems == 0 || FItemOpened || ++FFailed < FItems)
        return 0;
    const std::size_t items = FItems;
    FItems = 0;
    return items;
}
