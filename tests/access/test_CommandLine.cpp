// The command line: help, version, unknown options, the password set and cleared through the
// settings, with the password itself nowhere to be read, the desktop session's autostart entry
// written and removed, the settings' folder chosen by --config-dir, and --address without a
// running copy.
#include "app/u_AutostartEntry.h"
#include "app/u_CommandLine.h"
#include "config/u_Settings.h"
#include "history/u_HistoryPlace.h"
#include "history/u_PlayHistory.h"
#include "support/HangGuard.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <chrono>
#include <deque>
#include <filesystem>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sstream>
#include <unistd.h>

namespace
{

/// The command line with scripted answers to its prompts and the output kept.
struct TRun {
    explicit TRun(std::deque<std::string> answers) : FAnswers(std::move(answers)) {}

    std::optional<int> operator()(std::vector<std::string> arguments, const std::string &ini)
    {
        // RunCommandLine expects the program's name first, as in argv.
        arguments.insert(arguments.begin(), "lumbrel");
        TCommandLineIo io{Out, Err,
                          [this](const std::string &prompt) -> std::optional<std::string> {
                              Prompts.push_back(prompt);
                              // With no answers left the prompt returns nullopt, which stands for
                              // the end of input. The prompt is recorded before this, so an
                              // unanswered one shows up too.
                              if (FAnswers.empty())
                                  return std::nullopt;
                              std::string answer = FAnswers.front();
                              FAnswers.pop_front();
                              return answer;
                          },
                          ini, Executable};
        return RunCommandLine(arguments, io);
    }

    // Path to write into the autostart entry. Left unset, the program finds its own path.
    std::string Executable;
    // Both streams gather text over repeated calls, so the tests take a fresh TRun for each
    // command whose output they compare.
    std::ostringstream Out;
    std::ostringstream Err;
    std::vector<std::string> Prompts;

private:
    std::deque<std::string> FAnswers;
};

// The hash carries its own salt and cost, so it cannot be compared with an expected text;
// libsodium reads both from the string and returns 0 on a match.
bool Verifies(const std::string &hash, const std::string &password)
{
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

TEST(CommandLine, InformationAndUnknownOptions)
{
    struct TCase {
        std::vector<std::string> Arguments;
        // The exit status, or nullopt when the options leave the program to go on and start
        // normally.
        std::optional<int> Status;
        std::string OutHas;
        std::string ErrHas;
    };
    const TCase cases[] = {
        {{}, std::nullopt, "", ""},
        {{"--help"}, 0, "Usage: lumbrel [options]\n", ""},
        {{"--help"}, 0, "--set-password", ""},
        {{"-h"}, 0, "--clear-password", ""},
        {{"-h"}, 0, "--autostart <on|off>", ""},
        {{"--version"}, 0, "lumbrel 0.1\n", ""},
        {{"--frobnicate"}, 2, "", "lumbrel: Unknown option 'frobnicate'."},
        {{"-x"}, 2, "", "Unknown option 'x'."},
        {{"--help=yes"}, 2, "", "lumbrel: "},
        {{"video.mp4"}, 2, "", "lumbrel: unexpected argument 'video.mp4'."},
        {{"--set-password", "--clear-password"}, 2, "", "exclude each other"},
        {{"--autostart", "on", "--clear-password"}, 2, "", "exclude each other"},
        {{"--clear-history", "--clear-password"}, 2, "", "exclude each other"},
        {{"--autostart"}, 2, "", "lumbrel: Missing value after '--autostart'."},
        {{"--autostart", "yes"}, 2, "", "lumbrel: --autostart takes on or off, not 'yes'."},
        {{"--autostart=ON"}, 2, "", "--autostart takes on or off, not 'ON'."},
        {{"--autostart", "on", "--autostart", "off"}, 2, "", "takes on or off"},
        {{"-h"}, 0, "--address", ""},
        {{"-h"}, 0, "--config-dir <dir>", ""},
        {{"--address", "--set-password"}, 2, "", "exclude each other"},
        {{"--config-dir"}, 2, "", "lumbrel: Missing value after '--config-dir'."},
        {{"--config-dir", "a", "--config-dir", "b"}, 2, "", "--config-dir takes one directory"},
        {{"--config-dir="}, 2, "", "--config-dir takes one directory"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Arguments.empty() ? "(none)" : c.Arguments.front());
        TTempDir dir;
        const TScopedEnv xdg("XDG_CONFIG_HOME", dir.File("config"));
        // Two matching answers stand ready, so a password option carried out by mistake would get
        // through its prompts and leave a trace in Prompts and in the ini file.
        TRun run({"p", "p"});
        EXPECT_EQ(run(c.Arguments, dir.File("lumbrel.ini")), c.Status);
        // Only a part of the text is looked for, so several rows can each check another option of
        // the same help.
        EXPECT_NE(run.Out.str().find(c.OutHas), std::string::npos) << run.Out.str();
        EXPECT_NE(run.Err.str().find(c.ErrHas), std::string::npos) << run.Err.str();
        // An optional without a value also differs from 0, so the run without arguments must be as
        // silent as the refused ones.
        if (c.Status != 0) {
            EXPECT_EQ(run.Out.str(), "");
        }
        EXPECT_TRUE(run.Prompts.empty());
        EXPECT_FALSE(std::filesystem::exists(dir.File("lumbrel.ini")));
        // Refused combinations such as `--autostart on --clear-password` must fail before either
        // half is carried out: no autostart folder, no ini file.
        EXPECT_FALSE(std::filesystem::exists(dir.File("config")));
    }
}

TEST(CommandLine, SetPasswordAsksTwiceAndStoresOnlyItsHash)
{
    struct TCase {
        std::deque<std::string> Answers;
        int Status;
        std::string Err;
    };
    // With a single answer the second prompt meets the end of input, which counts as a differing
    // password. With none, the first prompt already does, and the message is that no password was
    // given.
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
        // The port is there to show that saving or clearing a password keeps the other settings.
        const std::string ini = dir.Write("lumbrel.ini", "[Settings]\nPort=8123\n");
        const std::string before = TTempDir::Read(ini);
        TRun run(c.Answers);
        EXPECT_EQ(run({"--set-password"}, ini), c.Status);
        EXPECT_EQ(run.Err.str(), c.Err);
        const std::string text = TTempDir::Read(ini);
        // A failed attempt must leave the file as it was, byte for byte, not merely with the same
        // settings.
        if (c.Status != 0) {
            EXPECT_EQ(text, before);
            continue;
        }
        EXPECT_EQ(run.Prompts,
                  (std::vector<std::string>{"New password: ", "Repeat the password: "}));
        // Searching for the start of the password also finds one that was stored cut short or with
        // its `&` escaped.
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

/// The autostart entry, written out here apart from the program's own text.
std::string Entry(const std::string &exec)
{
    // `exec` goes in as it stands, so callers pass it already quoted and escaped. The comparison
    // is of the whole text, which makes the order of the keys part of what is tested.
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Lumbrel\n"
           "Comment=Starts Lumbrel with the desktop session (lumbrel --autostart off removes "
           "this)\n"
           "Exec=" +
           exec +
           "\n"
           "Icon=lumbrel\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

TEST(CommandLine, AutostartOnWritesTheSessionEntryAndOffRemovesIt)
{
    TTempDir dir;
    // Keeps the test out of the user's real autostart folder. The directory does not exist yet, so
    // the program has to make it.
    const TScopedEnv xdg("XDG_CONFIG_HOME", dir.File("config"));
    const std::string entry = dir.File("config") + "/autostart/lumbrel.desktop";
    const std::string ini = dir.File("lumbrel.ini");
    EXPECT_EQ(AutostartEntryFileName(), entry);

    TRun on({});
    // A fixed path keeps the expected Exec line independent of where the tests are built.
    on.Executable = "/opt/lumbrel/bin/lumbrel";
    EXPECT_EQ(on({"--autostart", "on"}, ini), 0) << on.Err.str();
    EXPECT_EQ(TTempDir::Read(entry), Entry("/opt/lumbrel/bin/lumbrel"));
    EXPECT_EQ(on.Out.str(), "Lumbrel now starts with the desktop session: " + entry +
                                " runs /opt/lumbrel/bin/lumbrel.\n");
    EXPECT_EQ(on.Err.str(), "");
    // The folders the XDG base directories ask for, only the owner's.
    EXPECT_EQ(std::filesystem::status(dir.File("config") + "/autostart").permissions(),
              std::filesystem::perms::owner_all);

    // Again from another place: the entry follows the program.
    TRun moved({});
    EXPECT_EQ(moved({"--autostart=on"}, ini), 0) << moved.Err.str();
    // `moved` has no Executable set, so the entry must name the running binary, here the test
    // program itself. The existing entry is replaced, not kept.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    EXPECT_EQ(TTempDir::Read(entry), Entry(self));

    TRun off({});
    EXPECT_EQ(off({"--autostart", "off"}, ini), 0) << off.Err.str();
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_EQ(off.Out.str(),
              "Lumbrel no longer starts with the desktop session: " + entry + " is removed.\n");
    TRun again({});
    // Turning off what is already off is a success with a message of its own, not an error.
    EXPECT_EQ(again({"--autostart", "off"}, ini), 0) << again.Err.str();
    EXPECT_EQ(again.Out.str(),
              "Lumbrel does not start with the desktop session: there is no " + entry + ".\n");
    // Only the entry is removed. The folder is shared by the session's programs and has to stay.
    EXPECT_TRUE(std::filesystem::is_directory(dir.File("config") + "/autostart"));
    EXPECT_FALSE(std::filesystem::exists(ini));
}

TEST(CommandLine, AutostartFolderFromHomeWhenXdgConfigHomeIsUnsetOrRelative)
{
    TTempDir dir;
    // HOME points into the temporary directory, so the expected fallback is the same on every
    // machine.
    const TScopedEnv home("HOME", dir.File("home"));
    // The XDG base directory rules accept only absolute paths, so a relative value is passed over
    // like an unset one and `.config` under HOME is used.
    for (const std::optional<std::string> &xdg :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>("relative/config")}) {
        SCOPED_TRACE(xdg.value_or("(unset)"));
        const TScopedEnv env("XDG_CONFIG_HOME", xdg);
        EXPECT_EQ(AutostartEntryFileName(),
                  dir.File("home") + "/.config/autostart/lumbrel.desktop");
    }
    // Slashes at the end are cut: `config//` still gives `config/autostart`, with one slash
    // between.
    const TScopedEnv trailing("XDG_CONFIG_HOME", dir.File("config") + "//");
    EXPECT_EQ(AutostartEntryFileName(), dir.File("config") + "/autostart/lumbrel.desktop");
}

TEST(CommandLine, AutostartFailuresSayWhyWithStatusOne)
{
    TTempDir dir;
    struct TCase {
        std::string What;
        // Nullopt leaves the variable unset. Home is unset in each row, so nothing can fall back
        // to the user's own folder.
        std::optional<std::string> Xdg;
        std::optional<std::string> Home;
        std::string Arguments;
        std::string Err;
    };
    // Used as the configuration folder: no directory can be made below a plain file. Like the
    // folder in the entry's place, this fails whatever the user's rights, so the cases hold for
    // root too.
    const std::string file = dir.Write("plain-file", "not a folder");
    const std::string entryAsFolder = dir.File("folder-entry") + "/autostart/lumbrel.desktop";
    // Makes the entry's own path a directory, which can neither be opened for writing nor be
    // removed as a file.
    std::filesystem::create_directories(entryAsFolder);
    const TCase cases[] = {
        {"no folder to put it in", std::nullopt, std::nullopt, "on",
         "lumbrel: Neither XDG_CONFIG_HOME nor HOME is set, so there is no autostart folder\n"},
        {"a file where its folder should be", file, std::nullopt, "on",
         "lumbrel: Unable to write to " + file + "/autostart/lumbrel.desktop\n"},
        {"a folder where the entry should be", dir.File("folder-entry"), std::nullopt, "on",
         "lumbrel: Unable to write to " + entryAsFolder + "\n"},
        {"a folder that cannot be removed", dir.File("folder-entry"), std::nullopt, "off",
         "lumbrel: Unable to remove " + entryAsFolder + "\n"},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.What);
        const TScopedEnv xdg("XDG_CONFIG_HOME", c.Xdg);
        const TScopedEnv home("HOME", c.Home);
        TRun run({});
        run.Executable = "/usr/bin/lumbrel";
        EXPECT_EQ(run({"--autostart", c.Arguments}, dir.File("lumbrel.ini")), 1);
        EXPECT_EQ(run.Err.str(), c.Err);
        EXPECT_EQ(run.Out.str(), "");
    }
    // The folder is empty, so a removal that also takes empty directories, as
    // std::filesystem::remove does, would have deleted it. The off case has to refuse it.
    EXPECT_TRUE(std::filesystem::is_directory(entryAsFolder));
}

TEST(CommandLine, AutostartEntryQuotesAndEscapesThePathAsDesktopEntriesDo)
{
    // A backslash in the path becomes two by quoting and four by the value's escape; a dollar sign
    // ends up with two backslashes before it. Spaces and apostrophes need the quotes but no
    // escape. A percent sign is doubled because Exec uses it for field codes. The UTF-8 letter
    // passes unquoted.
    const std::pair<std::string, std::string> cases[] = {
        {"/usr/bin/lumbrel", "/usr/bin/lumbrel"},
        {"/home/me/My Programs/lumbrel", "\"/home/me/My Programs/lumbrel\""},
        {"/home/me/it's/lumbrel", "\"/home/me/it's/lumbrel\""},
        // Quoted: \", \`, \$ and \\; then the value's own escape doubles every backslash.
        {"/x/$a\"b`c\\d/lumbrel", "\"/x/\\\\$a\\\\\"b\\\\`c\\\\\\\\d/lumbrel\""},
        {"/x/100%/lumbrel", "\"/x/100%%/lumbrel\""},
        {"/x/caf\xc3\xa9/lumbrel", "/x/caf\xc3\xa9/lumbrel"},
    };
    for (const auto &[path, exec] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(AutostartEntryText(path), Entry(exec));
    }
    // The path must be absolute and free of control characters. A line break, for one, would end
    // the Exec line and turn the rest of the path into a line of its own.
    for (const std::string path : {"", "lumbrel", "bin/lumbrel", "/x/a\nb/lumbrel", "/x/a\tb"}) {
        SCOPED_TRACE(path);
        try {
            (void)AutostartEntryText(path);
            // Reached only if nothing was thrown. An exception of a type not derived from
            // std::runtime_error leaves the test body, and gtest reports it as a failure.
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error &e) {
            EXPECT_EQ(std::string(e.what()),
                      "The program's path cannot be written in a desktop entry: " + path);
        }
    }
}

TEST(CommandLine, ConfigDirHoldsTheIniFileOfTheOptionsAndOfTheWindow)
{
    TTempDir dir;
    const std::string chosen = dir.File("chosen/lumbrel");
    // The rows vary the option's place, its two spellings and a slash at the end; all must lead to
    // the same folder.
    const struct {
        std::vector<std::string> Arguments;
        std::optional<int> Status;
    } cases[] = {
        {{"--config-dir", chosen}, std::nullopt},
        {{"--config-dir", chosen + "/", "--set-password"}, 0},
        {{"--clear-password", "--config-dir=" + chosen}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Arguments.back());
        // Each case starts without the folder, so each has to make it anew, its missing parent
        // included.
        std::filesystem::remove_all(dir.File("chosen"));
        TRun run({"pw", "pw"});
        EXPECT_EQ(run(c.Arguments, dir.File("lumbrel.ini")), c.Status) << run.Err.str();
        // DataDir ends in exactly one slash, whether the option was given with one or without.
        EXPECT_EQ(DataDir(), chosen + "/");
        EXPECT_TRUE(std::filesystem::is_directory(chosen)) << "made when missing";
        EXPECT_FALSE(std::filesystem::exists(dir.File("lumbrel.ini")));
        // Only the password options write the file, and clearing writes it even though there was
        // none. Without them just the folder is made, and the comparison with 0 is false for
        // nullopt.
        EXPECT_EQ(std::filesystem::exists(chosen + "/lumbrel.ini"), c.Status == 0);
        EXPECT_NE(run.Out.str().find(c.Status == 0 ? chosen + "/lumbrel.ini" : ""),
                  std::string::npos);
        // The chosen folder is kept for the whole process, so it is reset here; the next case and
        // later tests would otherwise inherit it.
        SetDataDir({});
    }
    EXPECT_NE(DataDir(), chosen + "/");
}

TEST(CommandLine, AddressWithoutARunningCopySaysSoWithStatusOne)
{
    std::ostringstream out, err;
    // Built by hand because TRun does not set the last field. The process id makes it a name that
    // no running copy answers to. There is no prompt function, as this option has nothing to ask.
    TCommandLineIo io{out, err, nullptr, "", "", "Lbnobody" + std::to_string(getpid())};
    EXPECT_EQ(RunCommandLine({"lumbrel", "--address"}, io), 1);
    EXPECT_EQ(err.str(), "lumbrel is not running\n");
    EXPECT_EQ(out.str(), "");
}

} // namespace

namespace
{

TEST(CommandLine, ClearHistoryEmptiesTheDatabaseAlsoWhileACopyHoldsIt)
{
    TTempDir dir;
    const TScopedEnv state("XDG_STATE_HOME", dir.File("state"));
    const std::string ini = dir.File("config/lumbrel.ini");
    // The same ini path is given to the command below, so that it clears the very database opened
    // here.
    const std::string fileName = HistoryFileName(ini);
    // Checks that the name starts with the temporary folder. It must stop the test at once on
    // failure, or the user's own history would be cleared.
    ASSERT_EQ(fileName.rfind(dir.File("state/lumbrel/"), 0), 0u) << fileName;
    // The running copy's history, open the whole time.
    TPlayHistory running({fileName, true});
    const TFileIdentity file{"/videos/a.mkv", 1000, 42};
    running.Record({file, 300, 3600, false});
    running.MarkWatched({"/videos/b.mkv", 10, 1}, true);
    // Everything must be in the database before it is cleared; a write still pending could land
    // afterwards and look like an entry that survived.
    ASSERT_TRUE(running.Flush(HangGuard));
    // Two files were written but one is listed: a file merely marked as watched does not count as
    // recent.
    ASSERT_EQ(running.Recent(20).size(), 1u);

    TRun run({});
    EXPECT_EQ(run({"--clear-history"}, ini), 0) << run.Err.str();
    EXPECT_EQ(run.Err.str(), "");
    // Asked of the object that was open all along, so entries it still held in memory would show
    // up as well.
    EXPECT_TRUE(running.Recent(20).empty());
    EXPECT_FALSE(running.Lookup(file).has_value());
    // Both files lie in this folder, so the check also covers the watched mark on the second one.
    EXPECT_TRUE(running.ProgressOfFolder("/videos").empty());
    // The copy goes on remembering.
    running.Record({file, 400, 3600, false});
    // The cleared database must still take writes from the connection opened before, without a
    // restart.
    ASSERT_TRUE(running.Flush(HangGuard));
    EXPECT_EQ(running.Recent(20).size(), 1u);
}

} // namespace
