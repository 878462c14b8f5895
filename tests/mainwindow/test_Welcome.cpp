// The first start's welcome in the main window: when it shows, what each of its choices writes
// and starts, that nothing is written before a choice, and which videos folder it offers.
#include "MainWindowSupport.h"
#include "config/u_IniFile.h"
#include "forms/f_ConfigFiles.h"
#include "forms/f_RemoteAddress.h"
#include "forms/u_PortEdit.h"
#include "forms/u_WelcomePanel.h"
#include "support/ScopedEnv.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>

namespace
{

// The window's size without the welcome. The welcome is placed from y = 485 down, and the window
// must return to exactly this size once it has gone.
constexpr QSize DesignSize(269, 485);

// Runs each test with a home folder of its own, so neither the videos folder nor the desktop
// settings of the user running the tests can change what is offered.
class Welcome : public ::testing::Test, public TMainWindowFixture
{
protected:
    Welcome()
        : FHome("HOME", Home.Path().string()), FConfig("XDG_CONFIG_HOME", Home.File(".config"))
    {
    }

    // symlink_status looks at the link itself, so a dangling link counts as an existing file,
    // which plain exists() would deny. The error code keeps a missing file from throwing.
    [[nodiscard]] bool IniExists() const
    {
        std::error_code ec;
        return std::filesystem::symlink_status(IniFile, ec).type() !=
               std::filesystem::file_type::not_found;
    }

    /// The window, shown, with the welcome if it came.
    std::unique_ptr<TMainForm> ShowForm()
    {
        auto form = MakeForm();
        ShowActive(*form);
        return form;
    }

    /// Runs `inDialog` on the served-folders dialog once it is up, then lets "Choose folders…"
    /// return.
    void Choose(TMainForm &form, const std::function<void(TConfigFilesDlg &)> &inDialog)
    {
        // The timer is set before the click because the click returns only when the modal dialog
        // has closed; the timer fires inside the dialog's own event loop. `inDialog` therefore has
        // to close the dialog, or the click never returns.
        bool seen = false;
        QTimer::singleShot(0, [&] {
            auto *dlg = qobject_cast<TConfigFilesDlg *>(QApplication::activeModalWidget());
            if (!dlg)
                return;
            seen = true;
            inDialog(*dlg);
        });
        form.pnlWelcome->btnChoose->click();
        EXPECT_TRUE(seen) << "no served-folders dialog";
    }

    // Declared before the two environment members, whose initializers use its path. It is also
    // destroyed after them, so the variables are restored while the folder still exists.
    TTempDir Home;

private:
    TScopedEnv FHome;
    TScopedEnv FConfig;
};

TEST_F(Welcome, WithoutAnIniTheWindowGrowsByTheWelcomeAndWritesNothing)
{
    // Writing the clip also creates the Videos folder, without which there would be no Serve
    // button.
    const std::string videos = Home.Write("Videos/clip.mp4", "x");
    auto form = ShowForm();
    ASSERT_NE(form->pnlWelcome, nullptr);
    EXPECT_TRUE(form->pnlWelcome->isVisible());
    EXPECT_EQ(form->pnlWelcome->accessibleName(), "Welcome");
    // Below the usual controls, which stay where they are.
    EXPECT_EQ(form->pnlPlayer->geometry(), QRect(8, 232, 253, 245));
    EXPECT_EQ(form->pnlWelcome->geometry().top(), DesignSize.height());
    // bottom() in Qt is the last row inside the rectangle, hence the + 1; the 8 is the margin
    // below. A welcome 100 high would span rows 485 to 584 and give a window height of 593.
    EXPECT_EQ(form->size(), QSize(269, form->pnlWelcome->geometry().bottom() + 1 + 8));
    // Equal limits mean that the user cannot resize the window, also while it is taller.
    EXPECT_EQ(form->minimumSize(), form->maximumSize());
    ASSERT_NE(form->pnlWelcome->btnServe, nullptr);
    const QString folder = QString::fromStdString(Home.File("Videos"));
    EXPECT_EQ(form->pnlWelcome->btnServe->accessibleName(),
              "Serve " + folder + " to browsers on this network");
    EXPECT_EQ(form->pnlWelcome->btnChoose->accessibleName(), "Choose folders…");
    EXPECT_EQ(form->pnlWelcome->btnNotNow->accessibleName(), "Not now");
    // Nothing modal: the window takes its keys and the server its clicks as ever.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    QTest::mouseClick(form->btnActivate, Qt::LeftButton);
    EXPECT_TRUE(Server.Active);
    QTest::mouseClick(form->btnActivate, Qt::LeftButton);
    EXPECT_FALSE(Server.Active);
    // Lets work queued by the clicks run, so that a delayed write would show up in the check that
    // follows.
    QApplication::processEvents();
    EXPECT_FALSE(IniExists()) << Ini();
    EXPECT_TRUE(Errors.empty());
}

TEST_F(Welcome, ServeServesTheVideosFolderAloneOn8080FromNowOnAndShowsTheAddress)
{
    Home.Write("Videos/clip.mp4", "x");
    auto form = ShowForm();
    ASSERT_NE(form->pnlWelcome, nullptr);
    // The click may delete the panel, and a QPointer then turns null where a plain pointer would
    // dangle. The check further down accepts both a deleted panel and a hidden one.
    const QPointer<TWelcomePanel> welcome = form->pnlWelcome;
    QTest::mouseClick(welcome->btnServe, Qt::LeftButton);

    // Read from disk right after the click, so the choice must have been saved at once and not
    // only when the window closes.
    const TIniFile ini(IniFile);
    EXPECT_EQ(ini.ReadInteger("Settings", "Port", 0), 8080);
    EXPECT_TRUE(ini.ReadBool("Settings", "AutoStart", false));
    EXPECT_EQ(ini.ReadInteger("Settings", "VidDirs", 0), 1);
    EXPECT_EQ(ini.ReadString("VidDir1", "Dir", ""), Home.File("Videos"));
    EXPECT_EQ(ini.ReadString("VidDir1", "Name", ""), "Videos");
    EXPECT_TRUE(Server.Active);
    EXPECT_EQ(Server.Calls.back(), "Start 8080");
    EXPECT_EQ(form->edtPort->value(), 8080);
    EXPECT_TRUE(form->chkAutoStartServer->isChecked());
    const auto *address = form->findChild<TRemoteAddressDlg *>();
    ASSERT_NE(address, nullptr);
    EXPECT_TRUE(address->isVisible());
    // The welcome has gone and the window is as designed again.
    EXPECT_EQ(form->pnlWelcome, nullptr);
    EXPECT_TRUE(!welcome || !welcome->isVisible());
    EXPECT_EQ(form->size(), DesignSize);
    EXPECT_TRUE(Errors.empty());

    // The next start serves at once, without a welcome.
    form.reset();
    // Drops the settings held in memory, so the next window has to load them from the file as a
    // new start would.
    TSettings::ReleaseInstance();
    auto next = ShowForm();
    EXPECT_EQ(next->pnlWelcome, nullptr);
    EXPECT_TRUE(Server.Active);
    EXPECT_EQ(Server.Calls.back(), "Start 8080");
}

TEST_F(Welcome, AFailedStartIsShownAndTheChoiceIsKept)
{
    Home.Write("Videos/clip.mp4", "x");
    // Makes the fake server refuse to start. The port must be in the file all the same, since the
    // choice is saved whether or not the start succeeds.
    Server.StartError = "Could not bind socket. Address and port are already in use.";
    auto form = ShowForm();
    ASSERT_NE(form->pnlWelcome, nullptr);
    form->pnlWelcome->btnServe->click();
    EXPECT_EQ(Errors, std::vector<std::string>{Server.StartError});
    EXPECT_FALSE(Server.Active);
    EXPECT_EQ(form->btnActivate->text(), "&Activate");
    EXPECT_EQ(form->findChild<TRemoteAddressDlg *>(), nullptr);
    EXPECT_EQ(TIniFile(IniFile).ReadInteger("Settings", "Port", 0), 8080);
}

TEST_F(Welcome, NotNowWritesTheFileThatKeepsItAway)
{
    Home.Write("Videos/clip.mp4", "x");
    auto form = ShowForm();
    ASSERT_NE(form->pnlWelcome, nullptr);
    form->pnlWelcome->btnNotNow->click();
    EXPECT_EQ(form->pnlWelcome, nullptr);
    EXPECT_EQ(form->size(), DesignSize);
    EXPECT_TRUE(IniExists());
    const TIniFile ini(IniFile);
    // The defaults here, -1 and true, differ from the expected values, so a missing key fails the
    // test instead of passing for a written one.
    EXPECT_EQ(ini.ReadInteger("Settings", "VidDirs", -1), 0);
    EXPECT_FALSE(ini.ReadBool("Settings", "AutoStart", true));
    EXPECT_FALSE(Server.Active);

    form.reset();
    TSettings::ReleaseInstance();
    EXPECT_EQ(ShowForm()->pnlWelcome, nullptr);
}

TEST_F(Welcome, ChooseFoldersOpensTheServedFoldersDialogAndOnlyItsOkIsAChoice)
{
    Home.Write("Videos/clip.mp4", "x");
    const std::string films = Home.Write("Films/a.mkv", "x");
    auto form = ShowForm();
    ASSERT_NE(form->pnlWelcome, nullptr);

    // Cancelling must leave both the welcome and the disk as they were, so the same panel can be
    // used for the second try.
    Choose(*form, [](TConfigFilesDlg &dlg) { dlg.btnCancel->click(); });
    EXPECT_NE(form->pnlWelcome, nullptr) << "a cancelled dialog is no choice";
    EXPECT_FALSE(IniExists());

    const QString dir = QString::fromStdString(Home.File("Films"));
    Choose(*form, [&](TConfigFilesDlg &dlg) {
        EXPECT_EQ(dlg.parentWidget(), form.get());
        // Replaces the system's folder chooser with a function that returns the Films folder, as
        // no one is there to answer a real one.
        dlg.SetFolderBrowser([&](QWidget *, const QString &, const QString &) { return dir; });
        dlg.btnAdd->click();
        dlg.edtName->setText("Films");
        dlg.btnOK->click();
    });
    EXPECT_EQ(form->pnlWelcome, nullptr);
    EXPECT_EQ(form->size(), DesignSize);
    const TIniFile ini(IniFile);
    EXPECT_EQ(ini.ReadInteger("Settings", "VidDirs", 0), 1);
    EXPECT_EQ(ini.ReadString("VidDir1", "Dir", ""), dir.toStdString());
    EXPECT_FALSE(Server.Active) << "choosing folders starts nothing";
    EXPECT_TRUE(Errors.empty());
}

// Only the presence of the file counts, not its content. The dangling link shows that even a name
// leading nowhere is taken as an ini.
TEST_F(Welcome, AnExistingIniHoweverEmptyNeverShowsIt)
{
    Home.Write("Videos/clip.mp4", "x");
    const struct {
        const char *Name;
        std::function<void()> Make;
    } cases[] = {
        {"empty file", [&] { Dir.Write("lumbrel.ini", ""); }},
        {"settings only", [&] { Dir.Write("lumbrel.ini", "[Settings]\nPort=8123\n"); }},
        {"dangling link",
         [&] { std::filesystem::create_symlink(Dir.File("elsewhere.ini"), IniFile); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        TSettings::ReleaseInstance(); // saves
        // Has to follow the release, which writes the file again. On a link it removes the link,
        // not the target.
        std::filesystem::remove(IniFile);
        c.Make();
        auto form = ShowForm();
        EXPECT_EQ(form->pnlWelcome, nullptr);
        EXPECT_EQ(form->size(), DesignSize);
    }
}

TEST_F(Welcome, WithoutAVideosFolderOnlyChooseAndNotNowAreOffered)
{
    auto form = ShowForm();
    ASSERT_NE(form->pnlWelcome, nullptr);
    EXPECT_EQ(form->pnlWelcome->btnServe, nullptr);
    EXPECT_TRUE(form->pnlWelcome->btnChoose->isVisible());
    EXPECT_TRUE(form->pnlWelcome->btnNotNow->isVisible());
    // The last button must still lie inside the panel when the Serve button is left out of the
    // layout.
    EXPECT_LE(form->pnlWelcome->btnNotNow->geometry().bottom(),
              form->pnlWelcome->contentsRect().bottom());
}

TEST_F(Welcome, TheVideosFolderIsTheDesktopsOneWhenItExists)
{
    // A folder named in user-dirs.dirs replaces the default: with Filme configured but only Videos
    // present, nothing is offered. "$HOME/" names the home itself, which is not offered either,
    // although Videos exists there.
    const struct {
        const char *Name;
        const char *UserDirs; ///< user-dirs.dirs; nullptr: none
        const char *Make;     ///< folder made under the home; nullptr: none
        const char *Offered;  ///< under the home; nullptr: none offered
    } cases[] = {
        {"default, present", nullptr, "Videos", "Videos"},
        {"default, absent", nullptr, nullptr, nullptr},
        {"named", "XDG_VIDEOS_DIR=\"$HOME/Filme\"\n", "Filme", "Filme"},
        {"named, absent", "XDG_VIDEOS_DIR=\"$HOME/Filme\"\n", "Videos", nullptr},
        {"disabled: the home itself", "XDG_VIDEOS_DIR=\"$HOME/\"\n", "Videos", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        TTempDir home;
        // Overrides the fixture's home for this round only, so no folder made for one case is seen
        // by the next.
        const TScopedEnv homeEnv("HOME", home.Path().string());
        const TScopedEnv config("XDG_CONFIG_HOME", home.File(".config"));
        if (c.UserDirs)
            home.Write(".config/user-dirs.dirs", c.UserDirs);
        if (c.Make)
            std::filesystem::create_directories(home.Path() / c.Make);
        // A null QString compares equal to an empty one, so either result passes where no folder
        // is expected.
        const QString expected =
            c.Offered ? QString::fromStdString(home.File(c.Offered)) : QString();
        EXPECT_EQ(TWelcomePanel::VideosFolder(), expected);
    }
}

TEST_F(Welcome, FullScreenHidesItAndTheWindowComesBackWithIt)
{
    Home.Write("Videos/clip.mp4", "x");
    auto form = ShowForm();
    ASSERT_NE(form->pnlWelcome, nullptr);
    const QSize withWelcome = form->size();
    ASSERT_NE(withWelcome, DesignSize);
    form->showFullScreen();
    // The window system applies the change of state later, so the size is waited for before the
    // layout is checked.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->size() != withWelcome; }, HangGuardMs));
    EXPECT_EQ(form->pnlPlayer->geometry(), form->rect());
    form->showNormal();
    // Waits for the size including the welcome, not DesignSize: leaving full screen must bring the
    // panel's share of the height back too.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->size() == withWelcome; }, HangGuardMs));
    EXPECT_EQ(form->pnlPlayer->geometry(), QRect(8, 232, 253, 245));
}

} // namespace
