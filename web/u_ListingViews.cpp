// What the requests of one listing derive from it; see u_ListingViews.h.
#include "web/u_ListingViews.h"

#include "search/u_NameFold.h"

#include <algorithm>
#include <numeric>
#include <string_view>

namespace
{
/// The files' indexes in `before` order, name order (the list's) among equals.
template <class Before> std::vector<int> FilesOrdered(const TFileEntryList &list, Before before)
{
    std::vector<int> order(static_cast<std::size_t>(list.FileCount()));
    std::iota(order.begin(), order.end(), 0);
    // Stability gives the name order among equals, as the indexes start out ascending: sizes 5, 9,
    // 5 sorted largest first give 1, 0, 2.
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return before(list.Files(a), list.Files(b)); });
    return order;
}
} // namespace

// Takes the listing anew on each call but reads it only on the first, so one views object must
// always be given the same listing. Threads that ask during the first call wait in call_once until
// the vector is filled.
const std::vector<std::string> &TListingViews::TViews::FoldedFiles(const TFileEntryList &list) const
{
    std::call_once(FFoldedFilesMade, [&] {
        FFoldedFiles.reserve(static_cast<std::size_t>(list.FileCount()));
        for (int i = 0; i < list.FileCount(); ++i) {
            FFoldedFiles.push_back(FoldName(list.Files(i).Name()));
        }
    });
    // The reference lasts as long as the views object, so a caller holds on to the pointer from Of
    // while using it.
    return FFoldedFiles;
}

const std::vector<std::string> &TListingViews::TViews::FoldedDirs(const TFileEntryList &list) const
{
    std::call_once(FFoldedDirsMade, [&] {
        FFoldedDirs.reserve(static_cast<std::size_t>(list.SubDirCount()));
        for (int i = 0; i < list.SubDirCount(); ++i)
            FFoldedDirs.push_back(FoldName(list.SubDirs(i).Title));
    });
    return FFoldedDirs;
}

const std::vector<int> &TListingViews::TViews::Newest(const TFileEntryList &list) const
{
    std::call_once(FNewestMade, [&] {
        // The comparison is strict, as std::stable_sort requires: with >= two files of equal time
        // would each come before the other.
        FNewest = FilesOrdered(
            list, [](const TFileEntry &a, const TFileEntry &b) { return a.MTimeNs > b.MTimeNs; });
    });
    return FNewest;
}

const std::vector<int> &TListingViews::TViews::Largest(const TFileEntryList &list) const
{
    std::call_once(FLargestMade, [&] {
        FLargest = FilesOrdered(
            list, [](const TFileEntry &a, const TFileEntry &b) { return a.Size > b.Size; });
    });
    return FLargest;
}

std::shared_ptr<const TListingViews::TViews> TListingViews::Of(const TFileEntryList &list)
{
    // The views start out empty here; each vector is filled only when its own method is first
    // called.
    return list.Derived<TViews>([] { return std::make_shared<TViews>(); });
}
