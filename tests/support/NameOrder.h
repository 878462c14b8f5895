// Names in the order listings and playlists must show them, shared by the tests of the order
// itself, of the listing and of the playlist.
#pragma once

#include <string>
#include <vector>

/// Video file names in the expected order, each different from the others.
inline const std::vector<std::string> &NamesInOrder()
{
    static const std::vector<std::string> names = {
        "!important.avi",
        // Digit runs compare by value and sort where their digits stand among other characters.
        "1 file.avi",
        "2 files.avi",
        "10 files.avi",
        // Letters fold to small ones: "_" (0x5F) comes before "a", though after "Z" in bytes.
        "_extra.avi",
        "a 1.avi",
        "a.avi",
        "a1.avi",
        // Equal values: the exact bytes decide ("0" before "2", "E" before "e").
        "Episode 1.avi",
        "Episode 02.avi",
        "Episode 2.avi",
        "episode 2.avi",
        "Episode 9.avi",
        "Episode 010.avi",
        "Episode 10.avi",
        "Episode 100.avi",
        // Longer than any machine number.
        "n 99999999999999999999.avi",
        "n 100000000000000000000.avi",
        "x.avi",
        "x0.avi",
        "x00.avi",
        "Zeta.avi",
        "zz\xc3\xa9.avi",
        // A byte that is no UTF-8 comes after every character.
        "zz\xff.avi",
        // Non-ASCII letters fold too and compare by code point; equal but for case: bytes decide.
        "\xc3\x89t\xc3\xa9.avi",
        "\xc3\xa9t\xc3\xa9.avi",
        "\xc3\x96konomie.avi",
        "\xd0\xb0\xd1\x80\xd0\xb1\xd1\x83\xd0\xb7.avi",
        "\xd0\xaf\xd0\xb1\xd0\xbb\xd0\xbe\xd0\xba\xd0\xbe.avi",
    };
    return names;
}

/// `names` in an order unlike the expected one, the same on every run.
inline std::vector<std::string> Scrambled(const std::vector<std::string> &names)
{
    std::vector<std::string> result;
    for (std::size_t step = 0; step < names.size(); ++step)
        result.push_back(names[(step * 7 + 3) % names.size()]);
    return result;
}
