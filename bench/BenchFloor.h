// What the benchmarks measure against: the floor of a folder listing (readdir + fstatat of every
// entry) and the least of the repetitions, the steadiest figure while other work adds time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

/// The least of the repetitions' times: other work on the machine only ever adds time.
inline double Min(const std::vector<double> &v)
{
    return *std::min_element(v.begin(), v.end());
}

/// One bare scan of `folder`: every entry read with readdir and stat'ed relative to the folder;
/// the sum of the sizes, so that nothing is optimised away.
inline int64_t BareScan(const std::string &folder)
{
    DIR *dir = ::opendir(folder.c_str());
    int64_t total = 0;
    if (!dir)
        return total;
    while (const dirent *de = ::readdir(dir)) {
        struct stat st {
        };
        if (::fstatat(::dirfd(dir), de->d_name, &st, 0) == 0)
            total += st.st_size;
    }
    ::closedir(dir);
    return total;
}
