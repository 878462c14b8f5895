// The real program fed on standard input sets and clears the password without a display, and the
// hash it stored at work in a server: the password itself is in no file, no output and no page.
#include "AccessSite.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/wait.h>

namespace
{

bool Verifies(const std::string &hash, const std::string &password)
{
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

/// Runs `command` in a shell; its exit status, or -1.
int Shell(const std::string &command)
{
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(CommandLine, TheProgramSetsThePasswordFromStandardInput)
{
    const char *binary = std::getenv("LUMBREL_BINARY");
    ASSERT_NE(binary, nullptr) << "LUMBREL_BINARY names the program";
    TTempDir dir;
    // A copy, so that its lumbrel.ini is written beside it in the temporary directory.
    const std::string app = dir.File("lumbrel");
    std::filesystem::copy_file(binary, app);
    const std::string ini = dir.File("lumbrel.ini");
    const std::string password = "hunter2-Sesame";
    const std::string out = dir.File("out.txt");
    const std::string err = dir.File("err.txt");
    // No display: these options must not need one.
    const std::string run = "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= '" + app + "' ";
    EXPECT_EQ(Shell("printf '%s\\n%s\\n' '" + password + "' '" + password + "' | " + run +
                    "--set-password >'" + out + "' 2>'" + err + "'"),
              0)
        << TTempDir::Read(err);
    for (const std::string &file : {ini, out, err})
        EXPECT_EQ(TTempDir::Read(file).find(password), std::string::npos) << file;
    EXPECT_EQ(TTempDir::Read(ini).find("hunter"), std::string::npos);
    // Copied from a named object: one moved out of a temporary would be saved empty by it.
    const TSettings stored(ini);
    const TAccessSettings access = stored.Access;
    EXPECT_TRUE(Verifies(access.PasswordHash, password));

    EXPECT_EQ(Shell("printf 'a\\nb\\n' | " + run + "--set-password >'" + out + "' 2>'" + err + "'"),
              1);
    EXPECT_EQ(TTempDir::Read(err), "lumbrel: the two passwords differ; nothing was changed.\n");
    EXPECT_EQ(Shell(run + "--bogus >'" + out + "' 2>'" + err + "'"), 2);
    EXPECT_NE(TTempDir::Read(err).find("Unknown option 'bogus'"), std::string::npos);
    EXPECT_TRUE(Verifies(TSettings(ini).Access.PasswordHash, password));

    // The stored hash at work: the password opens the server and appears in no page.
    TAccessSite site(access);
    for (const std::string &headers :
         {"Authorization: " + BasicCredentials("me", password) + "\r\n",
          "Authorization: " + BasicCredentials("me", password + "x") + "\r\n", std::string()}) {
        for (const char *path : {"/", "/dir/0/", "/cmd/vol100"}) {
            const THttpReply reply = site.Get(path, headers);
            EXPECT_EQ(reply.Body.find(password), std::string::npos);
            for (const auto &[name, value] : reply.Headers)
                EXPECT_EQ(value.find(password), std::string::npos) << name;
        }
    }
    EXPECT_EQ(site.FPlayer.CallTexts(), std::vector<std::string>{"SetVolume 100"});

    EXPECT_EQ(Shell(run + "--clear-password >'" + out + "' 2>'" + err + "'"), 0);
    EXPECT_EQ(TSettings(ini).Access.PasswordHash, "");
}

} // namespace
