// What the requests of one listing derive from it beyond its order by name: the names folded for
// a filter, and the files newest first and largest first. Made once per listing, on first use,
// and shared by every request of that listing, so that a kept listing's pages cost their slice
// and not a pass of folding or sorting over the whole folder each.
#pragma once

#include "library/u_ListingShare.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TListingViews
{
public:
    /// The views of one listing; each is made at its first use, once, whichever thread asks.
    class TViews
    {
    public:
        /// FoldName of each file's name (its RelPath past its RelDir), in the list's order.
        [[nodiscard]] const std::vector<std::string> &FoldedFiles(const TFileEntryList &list) const;
        /// FoldName of each sub-folder's Title, in the list's order.
        [[nodiscard]] const std::vector<std::string> &FoldedDirs(const TFileEntryList &list) const;
        /// The files' indexes newest first (MTimeNs), in name order among equals.
        [[nodiscard]] const std::vector<int> &Newest(const TFileEntryList &list) const;
        /// The files' indexes largest first, in name order among equals.
        [[nodiscard]] const std::vector<int> &Largest(const TFileEntryList &list) const;

    private:
        mutable std::once_flag FFoldedFilesMade, FFoldedDirsMade, FNewestMade, FLargestMade;
        mutable std::vector<std::string> FFoldedFiles, FFoldedDirs;
        mutable std::vector<int> FNewest, FLargest;
    };

    /// The views of `list`, kept with it (TFileEntryList::Derived): shared by every caller for
    /// the same listing, gone with it.
    [[nodiscard]] static std::shared_ptr<const TViews> Of(const TFileEntryList &list);
};
