// The command line: help, version, unknown options, and the password set and cleared through the
// settings, with the password itself nowhere to be read.
#include "app/u_CommandLine.h"
#include "config/u_Settings.h"
#include "support/TempDir.h"

#include <deque>
#include <filesystem>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sstream>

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
        {{"--help"}, 0, "Usage: lumbrel [options]\n", ""},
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

} // namespace
