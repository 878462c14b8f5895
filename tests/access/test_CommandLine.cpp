// The command line: help, version, unknown options, and the password set and cleared through the
// settings; then the real program fed on standard input, and the password it stored at work in a
// server: the password itself is nowhere to be read.
#include "AccessSite.h"
#include "app/u_CommandLine.h"

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/wait.h>

namespace
{

/// The command line with scripted answers to its prompts and the output kept.
struct TRun {
    explicit TRun(std::deque<std::string> answers) : FAnswers(std::move(answers)) {}

    std::optional<int> operator()(std::vector<std::string> arguments, const std::string &ini)
    {
        arguments.insert(arguments.begin(), "lumbrel");
        TCommandLineIo io{Out, Err,
                          [this](const std::string &prompt) -> std::optional<std::string> {
                              Prompts.push_back(prompt);
                              if (FAnswers.empty())
                                  return std::nullopt;
                              std::string answer = FAnswers.front();
                              FAnswers.pop_front();
                              return answer;
                          },
                          ini};
        return RunCommandLine(arguments, io);
    }

    std::ostringstream Out;
    std::ostringstream Err;
    std::vector<std::string> Prompts;

private:
    std::deque<std::string> FAnswers;
};

bool Verifies(const std::string &hash, const std::string &password)
{
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

TEST(CommandLine, InformationAndUnknownOptions)
{
    struct TCase {
        std::vector<std::string> Arguments;
        std::optional<int> Status;
        std::string OutHas;
        std::string ErrHas;
    };
    const TCase cases[] = {
        {{}, std::nullopt, "", ""},
        {{"--help"}, 0, "--set-password", ""},
        {{"-h"}, 0, "--clear-password", ""},
        {{"--version"}, 0, "lumbrel 0.1\n", ""},
        {{"--frobnicate"}, 2, "", "lumbrel: Unknown option 'frobnicate'."},
        {{"-x"}, 2, "", "Unknown option 'x'."},
        {{"--help=yes"}, 2, "", "lumbrel: "},
        {{"video.mp4"}, 2, "", "lumbrel: unexpected argument 'video.mp4'."},
        {{"--set-password", "--clear-password"}, 2, "", "exclude each other"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Arguments.empty() ? "(none)" : c.Arguments.front());
        TTempDir dir;
        TRun run({"p", "p"});
        EXPECT_EQ(run(c.Arguments, dir.File("lumbrel.ini")), c.Status);
        EXPECT_NE(run.Out.str().find(c.OutHas), std::string::npos) << run.Out.str();
        EXPECT_NE(run.Err.str().find(c.ErrHas), std::string::npos) << run.Err.str();
        if (c.Status != 0) {
            EXPECT_EQ(run.Out.str(), "");
        }
        EXPECT_TRUE(run.Prompts.empty());
        EXPECT_FALSE(std::filesystem::exists(dir.File("lumbrel.ini")));
    }
}

TEST(CommandLine, SetPasswordAsksTwiceAndStoresOnlyItsHash)
{
    struct TCase {
        std::deque<std::string> Answers;
        int Status;
        std::string Err;
    };
    const TCase cases[] = {
        {{"Tr0ub4dor&3", "Tr0ub4dor&3"}, 0, ""},
        {{"Tr0ub4dor&3", "Tr0ub4dor&4"},
         1,
         "lumbrel: the two passwords differ; nothing was changed.\n"},
        {{"Tr0ub4dor&3"}, 1, "lumbrel: the two passwords differ; nothing was changed.\n"},
        {{"", ""}, 1, "lumbrel: no password given; nothing was changed.\n"},
        {{}, 1, "lumbrel: no password given; nothing was changed.\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Answers.empty() ? "(end of input)" : c.Answers.front());
        TTempDir dir;
        const std::string ini = dir.Write("lumbrel.ini", "[Settings]\nPort=8123\n");
        const std::string before = TTempDir::Read(ini);
        TRun run(c.Answers);
        EXPECT_EQ(run({"--set-password"}, ini), c.Status);
        EXPECT_EQ(run.Err.str(), c.Err);
        const std::string text = TTempDir::Read(ini);
        if (c.Status != 0) {
            EXPECT_EQ(text, before);
            continue;
        }
        EXPECT_EQ(run.Prompts,
                  (std::vector<std::string>{"New password: ", "Repeat the password: "}));
        EXPECT_EQ(text.find("Tr0ub4dor"), std::string::npos);
        EXPECT_EQ(run.Out.str().find("Tr0ub4dor"), std::string::npos);
        const TSettings settings(ini);
        EXPECT_EQ(settings.Port, 8123);
        EXPECT_TRUE(Verifies(settings.Access.PasswordHash, "Tr0ub4dor&3"));

        TRun clear({});
        EXPECT_EQ(clear({"--clear-password"}, ini), 0);
        EXPECT_EQ(TSettings(ini).Access.PasswordHash, "");
        EXPECT_EQ(TSettings(ini).Port, 8123);
    }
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
