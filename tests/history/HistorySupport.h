// What the history tests share: a history on a real database file in a temporary folder, and
// identities of files that need not exist.
#pragma once

#include "history/u_PlayHistory.h"
#include "history/u_Sqlite.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

/// A file of the tests' made-up library: its path with a fixed size and time.
inline TFileIdentity FileAt(const std::string &path, std::int64_t size = 1000,
                            std::int64_t mtimeNs = 42)
{
    return {path, size, mtimeNs};
}

inline TPlayRecord PlayOf(const TFileIdentity &file, double position, double duration = 3600,
                          bool reachedEnd = false)
{
    return {file, position, duration, reachedEnd};
}

/// The paths of `rows`, in their order.
inline std::vector<std::string> Paths(const std::vector<TPlayProgress> &rows)
{
    std::vector<std::string> paths;
    for (const TPlayProgress &row : rows)
        paths.push_back(row.File.Path);
    return paths;
}

/// The number of rows of the database as another connection sees it: what is on disk.
inline std::int64_t RowsOnDisk(const std::string &fileName)
{
    TSqliteDb db(fileName, TSqliteDb::EMode::ReadOnly);
    return db.QueryInt("SELECT count(*) FROM progress");
}

class THistoryTest : public ::testing::Test
{
protected:
    std::unique_ptr<TPlayHistory> Make(bool remember = true)
    {
        return std::make_unique<TPlayHistory>(THistoryOptions{DbFile, remember});
    }

    TTempDir Dir;
    std::string DbFile = Dir.File("library.sqlite3");
};
