// The floor of a folder listing for bench/listing-growth.sh: the median time of bare scans
// (readdir + fstatat of every entry) of one folder.
//   listing_floor <folder> <runs>      prints the median in milliseconds
#include "BenchFloor.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <folder> <runs>\n", argv[0]);
        return 2;
    }
    const int runs = std::max(1, std::atoi(argv[2]));
    std::vector<double> ms;
    int64_t total = 0;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        total += BareScan(argv[1]);
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::nth_element(ms.begin(), ms.begin() + runs / 2, ms.end());
    std::printf("%.3f\n", ms[runs / 2]);
    return total < 0 ? 1 : 0;
}
