// The directory listing when the file system changes under it: a readme that goes away between
// the look at it and its opening is no readme, not an error that fails the whole page.
#include "config/u_Settings.h"
#include "support/TempDir.h"
#include "web/u_VidPageProd.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <thread>

using namespace std::chrono_literals;

namespace
{

TEST(ListingFaults, AReadmeDeletedWhileThePageIsBuiltMeansNoReadme)
{
    // The race is narrow: the readme goes between the look at it and its opening. Thousands of
    // page builds against a readme that keeps coming and going meet it many times over.
    TTempDir dir;
    dir.Write("films/a.avi", "x");
    TSettings settings(dir.File("lumbrel.ini"));
    settings.AddDir().Dir = dir.File("films");
    const std::string readme = dir.File("films/lb_readme.txt");

    std::atomic<bool> done{false};
    std::thread churn([&] {
        while (!done) {
            std::ofstream(readme) << "now you see me";
            std::remove(readme.c_str());
        }
    });
    std::map<std::string, int> errors;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    for (int i = 0; i < 20000 && std::chrono::steady_clock::now() < deadline; ++i) {
        try {
            const TVidPageProducer page("/dir/0/", "", settings);
        } catch (const std::exception &e) {
            ++errors[e.what()];
        }
    }
    done = true;
    churn.join();
    EXPECT_TRUE(errors.empty()) << errors.size()
                                << " kinds of error, the first: " << errors.begin()->first << " ("
                                << errors.begin()->second << " times)";
}

} // namespace
