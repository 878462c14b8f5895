// What the search tests share: a fixture tree of served folders, and waiting for the index.
#pragma once

#include "config/u_Settings.h"
#include "search/u_LibraryIndex.h"
#include "support/HangGuard.h"
#include "support/TempDir.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

/// Polls `done` until it holds; false once HangGuard has passed (a hang).
inline bool WaitFor(const std::function<bool()> &done)
{
    const auto deadline = std::chrono::steady_clock::now() + HangGuard;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

/// Two served folders: "Videos" (descended into) and "Flat" (not), with names of every kind a
/// listing shows or leaves out.
struct TSearchTree {
    TTempDir Dir;
    TSettings Settings{Dir.File("lumbrel.ini")};

    TSearchTree()
    {
        for (const char *name :
             {"videos/Été à Paris.mkv", "videos/The Office S01E01.mkv", "videos/notes.txt",
              "videos/.Office hidden.mkv", "videos/.hidden/Office Secret.mkv",
              "videos/sub/Office Party.avi", "videos/sub/deeper/Backoffice.mp4",
              "videos/Office Memos/a.mkv", "videos/100%_done.mkv", "flat/Flat Office.mkv",
              "flat/inner/Inner Office.mkv"})
            Dir.Write(name, "12345");
        Settings.ClearDirs();
        TVideoDirectory &videos = Settings.AddDir();
        videos.Name = "Videos";
        videos.Dir = Dir.File("videos");
        TVideoDirectory &flat = Settings.AddDir();
        flat.Name = "Flat";
        flat.Dir = Dir.File("flat");
        flat.Descend = false;
        // Stamped an hour ago, as a library is that was not copied a moment ago: a folder
        // changed within the last seconds is listed again by every rescan.
        const auto hourAgo = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
        for (const auto &entry : std::filesystem::recursive_directory_iterator(Dir.Path()))
            if (entry.is_directory())
                std::filesystem::last_write_time(entry.path(), hourAgo);
        std::filesystem::last_write_time(Dir.Path(), hourAgo);
    }
    /// The files of the tree that a listing shows: six in Videos' folders, one at Flat's top.
    static constexpr std::int64_t ListedFiles = 7;
    /// The folders a listing shows, the served ones included: Videos, "sub", "sub/deeper" and
    /// "Office Memos"; Flat.
    static constexpr std::int64_t ListedFolders = 5;
};

/// "<dir>/<path>" of each hit, a folder's with a final "/".
inline std::vector<std::string> Named(const std::vector<TSearchHit> &hits)
{
    std::vector<std::string> names;
    for (const TSearchHit &hit : hits)
        names.push_back(std::to_string(hit.Dir) + "/" + hit.Path + (hit.Folder ? "/" : ""));
    return names;
}
