// A temporary directory for one test, removed with everything in it when the test ends.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <stdlib.h>
#include <string>

class TTempDir
{
public:
    TTempDir()
    {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "lumbrel-test-XXXXXX").string();
        if (!mkdtemp(tmpl.data()))
            throw std::runtime_error("mkdtemp failed");
        FPath = tmpl;
    }
    ~TTempDir()
    {
        std::error_code ec;
        std::filesystem::permissions(FPath, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(FPath, ec);
    }
    TTempDir(const TTempDir &) = delete;
    TTempDir &operator=(const TTempDir &) = delete;

    [[nodiscard]] const std::filesystem::path &Path() const { return FPath; }
    /// Full path of `name` inside the directory, as a string.
    [[nodiscard]] std::string File(const std::string &name) const
    {
        return (FPath / name).string();
    }

    /// Writes `bytes` to `name` (relative to the directory), creating parent directories.
    std::string Write(const std::string &name, const std::string &bytes) const
    {
        std::filesystem::path p = FPath / name;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    }

    static std::string Read(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    std::filesystem::path FPath;
};
