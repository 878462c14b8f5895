// Replays the stored inputs of a fuzz target (its seeds, and every input that once made it fail)
// through the target's own checks, built with the ordinary compiler: a fault that the fuzzer
// found stays found in every test run. A target that sees a broken promise aborts.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) __attribute__((weak));

TEST(FuzzCorpus, EveryStoredInputKeepsTheTargetsPromises)
{
    if (LLVMFuzzerInitialize) {
        int argc = 0;
        char **argv = nullptr;
        LLVMFuzzerInitialize(&argc, &argv);
    }
    int inputs = 0;
    for (const auto &entry : std::filesystem::directory_iterator(LUMBREL_FUZZ_CORPUS)) {
        SCOPED_TRACE(entry.path().string());
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
        // The fuzzer hands over its own copy, which a read past the end would show.
        const auto copy = std::make_unique<uint8_t[]>(bytes.size());
        std::copy(bytes.begin(), bytes.end(), copy.get());
        EXPECT_EQ(LLVMFuzzerTestOneInput(copy.get(), bytes.size()), 0);
        ++inputs;
    }
    EXPECT_GT(inputs, 0) << "no stored inputs in " << LUMBREL_FUZZ_CORPUS;
}
