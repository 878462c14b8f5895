// The served directories dialog, driven through its controls as the owner would.
#include "DialogTestSupport.h"
#include "config/u_Settings.h"
#include "forms/f_ConfigFiles.h"
#include "forms/u_ErrorBox.h"
#include "support/TempDir.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

using TRows = std::vector<std::vector<std::string>>;

// Replaces whatever would wait for a person: folder choice, confirmation and error box are
// answered from fields, and what was asked is recorded. Dialog rows and settings are both turned
// into the same text rows, so a test can compare either with one literal.
class ConfigFilesDlgTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The hook is global and captures this fixture, so TearDown has to clear it before the
        // fixture is destroyed.
        SetErrorBoxHook([this](QWidget *, const char *text) { FErrors.emplace_back(text); });
    }
    void TearDown() override { SetErrorBoxHook(nullptr); }

    void AddDir(const std::string &name, const std::string &dir, bool descend)
    {
        // Changes the settings, not an open dialog, so tests call it before Open.
        TVideoDirectory &d = FSettings.AddDir();
        d.Name = name;
        d.Dir = dir;
        d.Descend = descend;
    }

    /// Opens the dialog with its folder dialog and confirmation box answered by the fixture.
    std::unique_ptr<TConfigFilesDlg> Open()
    {
        auto dlg = std::make_unique<TConfigFilesDlg>(FSettings, nullptr);
        // The answer is read at the time of each call, so a test can change FBrowseAnswer between
        // clicks. An empty string stands for a cancelled folder dialog.
        dlg->SetFolderBrowser([this](QWidget *parent, const QString &title, const QString &start) {
            FBrowseParents.push_back(parent);
            FBrowseTitles.push_back(title.toStdString());
            FBrowseStarts.push_back(start.toStdString());
            return QString::fromStdString(FBrowseAnswer);
        });
        dlg->SetConfirmation([this](QWidget *, const QString &title, const QString &text) {
            // Title and text are joined with a bar, so one comparison covers both.
            FQuestions.push_back(title.toStdString() + "|" + text.toStdString());
            return FConfirmAnswer;
        });
        // Shown without exec(), so Open returns at once and the test can work the controls itself.
        dlg->show();
        return dlg;
    }

    // One row per entry, in list order: name, directory, and "True" or "False" for the third
    // column.
    static TRows Rows(const TConfigFilesDlg &dlg)
    {
        TRows rows;
        for (int i = 0; i < dlg.lvDirs->topLevelItemCount(); ++i) {
            const QTreeWidgetItem *item = dlg.lvDirs->topLevelItem(i);
            rows.push_back({item->text(0).toStdString(), item->text(1).toStdString(),
                            item->text(2).toStdString()});
        }
        return rows;
    }

    // Spells the flag as the dialog's third column does, which makes the result comparable with
    // Rows.
    TRows SettingsRows() const
    {
        TRows rows;
        for (int i = 0; i < FSettings.DirCount(); ++i)
            rows.push_back({FSettings.Dirs(i).Name, FSettings.Dirs(i).Dir,
                            FSettings.Dirs(i).Descend ? "True" : "False"});
        return rows;
    }

    static void ClickRow(TConfigFilesDlg &dlg, int row)
    {
        // The rectangle is in viewport coordinates, so the click has to go to the viewport and not
        // to the tree itself. The row must exist, and the dialog must be shown for it to have a
        // place.
        const QRect rect = dlg.lvDirs->visualItemRect(dlg.lvDirs->topLevelItem(row));
        QTest::mouseClick(dlg.lvDirs->viewport(), Qt::LeftButton, {}, rect.center());
    }

    // Returns -1 when nothing is selected, and otherwise the index of the first selected row.
    static int SelectedRow(const TConfigFilesDlg &dlg)
    {
        const auto selected = dlg.lvDirs->selectedItems();
        return selected.isEmpty() ? -1 : dlg.lvDirs->indexOfTopLevelItem(selected.first());
    }

    /// The edit group shows nothing and takes nothing.
    static void ExpectEditGroupEmptyAndDisabled(const TConfigFilesDlg &dlg)
    {
        EXPECT_FALSE(dlg.edtName->isEnabled());
        EXPECT_FALSE(dlg.edtDir->isEnabled());
        EXPECT_FALSE(dlg.chkDescend->isEnabled());
        EXPECT_FALSE(dlg.btnBrowse->isEnabled());
        EXPECT_FALSE(dlg.btnDelete->isEnabled());
        EXPECT_EQ(dlg.edtName->text(), QString());
        EXPECT_EQ(dlg.edtDir->text(), QString());
        EXPECT_FALSE(dlg.chkDescend->isChecked());
    }

    // Expects a row of three texts, as Rows gives them; the box must be checked exactly when the
    // third is "True".
    static void ExpectEditGroupShows(const TConfigFilesDlg &dlg,
                                     const std::vector<std::string> &row)
    {
        EXPECT_TRUE(dlg.edtName->isEnabled());
        EXPECT_TRUE(dlg.edtDir->isEnabled());
        EXPECT_TRUE(dlg.chkDescend->isEnabled());
        EXPECT_TRUE(dlg.btnBrowse->isEnabled());
        EXPECT_TRUE(dlg.btnDelete->isEnabled());
        EXPECT_EQ(dlg.edtName->text().toStdString(), row[0]);
        EXPECT_EQ(dlg.edtDir->text().toStdString(), row[1]);
        EXPECT_EQ(dlg.chkDescend->isChecked(), row[2] == "True");
    }

    // Must stay ahead of FSettings: members are initialised in the order of declaration, and the
    // settings take their file name from this directory.
    TTempDir FDir;
    TSettings FSettings{FDir.File("lumbrel.ini")};
    std::string FBrowseAnswer;
    std::vector<QWidget *> FBrowseParents;
    std::vector<std::string> FBrowseTitles;
    std::vector<std::string> FBrowseStarts;
    bool FConfirmAnswer = true;
    std::vector<std::string> FQuestions;
    std::vector<std::string> FErrors;
};

TEST_F(ConfigFilesDlgTest, OpensWithTheServedDirectoriesAndNoSelection)
{
    AddDir("Films", "/srv/films", true);
    AddDir("Shows", "/srv/shows/", false);
    // An entry with neither name nor directory still gets a row of its own.
    AddDir("", "", true);
    auto dlg = Open();

    EXPECT_EQ(dlg->windowTitle(), "Configure Server Files");
    EXPECT_EQ(dlg->size(), QSize(553, 321));
    EXPECT_EQ(Rows(*dlg), (TRows{{"Films", "/srv/films", "True"},
                                 {"Shows", "/srv/shows/", "False"},
                                 {"", "", "True"}}));
    const QTreeWidgetItem *header = dlg->lvDirs->headerItem();
    EXPECT_EQ(header->text(0), "Name");
    EXPECT_EQ(header->text(1), "Directory");
    EXPECT_EQ(header->text(2), "Descend?");
    EXPECT_EQ(dlg->lvDirs->columnWidth(0), 150);
    EXPECT_EQ(dlg->lvDirs->columnWidth(1), 300);
    EXPECT_EQ(dlg->lvDirs->columnWidth(2), 65);
    EXPECT_EQ(SelectedRow(*dlg), -1);
    ExpectEditGroupEmptyAndDisabled(*dlg);
    // A disabled edit shows the button face, an enabled one the window colour.
    EXPECT_EQ(dlg->edtName->palette().color(QPalette::Disabled, QPalette::Base),
              dlg->edtName->palette().color(QPalette::Active, QPalette::Button));
}

TEST_F(ConfigFilesDlgTest, EmptyListThenOKStoresNone)
{
    auto dlg = Open();
    EXPECT_EQ(dlg->lvDirs->topLevelItemCount(), 0);
    ExpectEditGroupEmptyAndDisabled(*dlg);
    // The dialog was opened with show(), so the outcome is read from result() after the click.
    dlg->btnOK->click();
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    EXPECT_EQ(FSettings.DirCount(), 0);
}

TEST_F(ConfigFilesDlgTest, SelectingARowFillsTheEditGroupAndTypingRewritesTheRowAtOnce)
{
    AddDir("Films", "/srv/films", true);
    AddDir("Shows", "/srv/shows", false);
    auto dlg = Open();

    ClickRow(*dlg, 1);
    EXPECT_EQ(SelectedRow(*dlg), 1);
    ExpectEditGroupShows(*dlg, {"Shows", "/srv/shows", "False"});
    EXPECT_EQ(Rows(*dlg)[1], (std::vector<std::string>{"Shows", "/srv/shows", "False"}));

    // End puts the cursor behind the text and drops any selection, so the next key appends instead
    // of replacing.
    QTest::keyClick(dlg->edtName, Qt::Key_End);
    QTest::keyClick(dlg->edtName, Qt::Key_X);
    EXPECT_EQ(Rows(*dlg)[1][0], "Showsx");
    // The first Backspace takes the added x away again and the second one the s: "Showsx",
    // "Shows", "Show".
    QTest::keyClick(dlg->edtName, Qt::Key_Backspace);
    QTest::keyClick(dlg->edtName, Qt::Key_Backspace);
    EXPECT_EQ(Rows(*dlg)[1][0], "Show");
    // No End key is needed here: filling a line edit leaves its cursor at the end, so the text is
    // appended.
    QTest::keyClicks(dlg->edtDir, "/old");
    EXPECT_EQ(Rows(*dlg)[1][1], "/srv/shows/old");
    dlg->chkDescend->click();
    EXPECT_EQ(Rows(*dlg)[1][2], "True");
    dlg->chkDescend->click();
    EXPECT_EQ(Rows(*dlg)[1][2], "False");
    // The other row and the settings are untouched until OK.
    EXPECT_EQ(Rows(*dlg)[0], (std::vector<std::string>{"Films", "/srv/films", "True"}));
    EXPECT_EQ(SettingsRows(),
              (TRows{{"Films", "/srv/films", "True"}, {"Shows", "/srv/shows", "False"}}));

    // Moving to the other row shows it, and the edits then change only that row.
    ClickRow(*dlg, 0);
    ExpectEditGroupShows(*dlg, {"Films", "/srv/films", "True"});
    EXPECT_EQ(Rows(*dlg)[0], (std::vector<std::string>{"Films", "/srv/films", "True"}));
    QTest::keyClick(dlg->edtName, Qt::Key_End);
    QTest::keyClick(dlg->edtName, Qt::Key_2);
    EXPECT_EQ(Rows(*dlg),
              (TRows{{"Films2", "/srv/films", "True"}, {"Show", "/srv/shows/old", "False"}}));
}

TEST_F(ConfigFilesDlgTest, AClickOnTheEmptyPartOfTheListClearsTheSelection)
{
    AddDir("Films", "/srv/films", true);
    auto dlg = Open();
    ClickRow(*dlg, 0);
    ASSERT_EQ(SelectedRow(*dlg), 0);

    // Five pixels above the lower edge of the list is well below its single row, so the click hits
    // no item.
    QTest::mouseClick(dlg->lvDirs->viewport(), Qt::LeftButton, {},
                      QPoint(20, dlg->lvDirs->viewport()->height() - 5));
    EXPECT_EQ(SelectedRow(*dlg), -1);
    ExpectEditGroupEmptyAndDisabled(*dlg);
    EXPECT_EQ(Rows(*dlg), (TRows{{"Films", "/srv/films", "True"}}));
}

TEST_F(ConfigFilesDlgTest, AddOpensTheFolderDialogAtOnceAndKeepsTheRowWhenItIsCancelled)
{
    AddDir("Films", "/srv/films", true);
    auto dlg = Open();
    FBrowseAnswer = ""; // the owner cancels the folder dialog

    // The click returns after the folder choice has been answered. The row is created before that,
    // which is why cancelling leaves an empty one behind, selected and ready for its name.
    dlg->btnAdd->click();
    ASSERT_EQ(FBrowseTitles.size(), 1u);
    EXPECT_EQ(FBrowseTitles[0], "Select Directory to Serve");
    // A new row has no directory yet, so the folder dialog gets no starting folder.
    EXPECT_EQ(FBrowseStarts[0], "");
    EXPECT_EQ(FBrowseParents[0], dlg.get());
    EXPECT_EQ(Rows(*dlg), (TRows{{"Films", "/srv/films", "True"}, {"", "", "False"}}));
    EXPECT_EQ(SelectedRow(*dlg), 1);
    ExpectEditGroupShows(*dlg, {"", "", "False"});
    EXPECT_EQ(dlg->focusWidget(), dlg->edtName);

    dlg->btnOK->click();
    // OK stores the empty row as well; nothing filters out entries without a name or directory.
    EXPECT_EQ(SettingsRows(), (TRows{{"Films", "/srv/films", "True"}, {"", "", "False"}}));
}

TEST_F(ConfigFilesDlgTest, AddedRowsAreStoredAfterTheExistingOnesInListOrder)
{
    // B is listed before A on purpose, so that a sorted list would fail the comparisons below.
    AddDir("B", "/b", true);
    AddDir("A", "/a", false);
    auto dlg = Open();

    FBrowseAnswer = FDir.Path().string();
    dlg->btnAdd->click();
    EXPECT_EQ(dlg->edtDir->text().toStdString(), FBrowseAnswer);
    // Adding selects the new row, so what is typed here goes to it and not to an earlier row.
    QTest::keyClicks(dlg->edtName, "New");
    dlg->chkDescend->click();
    FBrowseAnswer = "";
    dlg->btnAdd->click();
    QTest::keyClicks(dlg->edtName, "Last");

    EXPECT_EQ(Rows(*dlg), (TRows{{"B", "/b", "True"},
                                 {"A", "/a", "False"},
                                 {"New", FDir.Path().string(), "True"},
                                 {"Last", "", "False"}}));
    dlg->btnOK->click();
    EXPECT_EQ(SettingsRows(), (TRows{{"B", "/b", "True"},
                                     {"A", "/a", "False"},
                                     {"New", FDir.Path().string(), "True"},
                                     {"Last", "", "False"}}));
}

TEST_F(ConfigFilesDlgTest, RemoveAsksFirstAndNoKeepsEverything)
{
    AddDir("Films", "/srv/films", true);
    AddDir("Shows", "/srv/shows", false);
    auto dlg = Open();
    ClickRow(*dlg, 0);

    FConfirmAnswer = false;
    dlg->btnDelete->click();
    // The question is asked before anything changes: after a No the row is still there, still
    // selected and still shown in the edit group.
    ASSERT_EQ(FQuestions.size(), 1u);
    EXPECT_EQ(FQuestions[0], "Confirm|Are you sure you want to remove this directory?");
    EXPECT_EQ(Rows(*dlg).size(), 2u);
    EXPECT_EQ(SelectedRow(*dlg), 0);
    ExpectEditGroupShows(*dlg, {"Films", "/srv/films", "True"});

    FConfirmAnswer = true;
    dlg->btnDelete->click();
    EXPECT_EQ(FQuestions.size(), 2u);
    EXPECT_EQ(Rows(*dlg), (TRows{{"Shows", "/srv/shows", "False"}}));
    // The remaining row moves up into the place of the removed one but is not selected in its
    // stead.
    EXPECT_EQ(SelectedRow(*dlg), -1);
    ExpectEditGroupEmptyAndDisabled(*dlg);
    // Typing now changes no row: the edits are disabled and nothing is selected.
    QTest::keyClicks(dlg->edtName, "x");
    EXPECT_EQ(Rows(*dlg), (TRows{{"Shows", "/srv/shows", "False"}}));

    dlg->btnOK->click();
    EXPECT_EQ(SettingsRows(), (TRows{{"Shows", "/srv/shows", "False"}}));
}

TEST_F(ConfigFilesDlgTest, CancelAfterAddingEditingAndRemovingLeavesTheSettingsUntouched)
{
    AddDir("Films", "/srv/films", true);
    AddDir("Shows", "/srv/shows", false);
    const TRows before = SettingsRows();
    auto dlg = Open();

    FBrowseAnswer = "/chosen";
    dlg->btnAdd->click();
    QTest::keyClicks(dlg->edtName, "Added");
    // Edits an existing row after adding one, so that Cancel has all three kinds of change to
    // discard.
    ClickRow(*dlg, 0);
    QTest::keyClicks(dlg->edtName, "Edited");
    dlg->chkDescend->click();
    ClickRow(*dlg, 1);
    dlg->btnDelete->click();
    // Two rows plus the added one minus the removed one leaves two, so the removal did take place
    // before Cancel.
    ASSERT_EQ(Rows(*dlg).size(), 2u);

    dlg->btnCancel->click();
    EXPECT_EQ(dlg->result(), QDialog::Rejected);
    EXPECT_EQ(SettingsRows(), before);
}

TEST_F(ConfigFilesDlgTest, BrowseStartsFromTheTypedDirectoryOrItsExistingParent)
{
    const std::string base = FDir.Path().string();
    std::filesystem::create_directories(FDir.Path() / "videos" / "sub");
    struct TCase {
        std::string Typed;
        std::string Start;
    };
    // An existing directory is used just as typed. Otherwise everything up to the last slash is
    // tried: "/videos/deleted" falls back to "/videos/". With a slash at the end that part is the
    // missing directory itself, and "relative" has no slash, so both give an empty start.
    const TCase cases[] = {
        {base + "/videos/sub", base + "/videos/sub"},
        {base + "/videos/sub/", base + "/videos/sub/"},
        {base + "/videos/deleted", base + "/videos/"}, // a sub-directory that no longer exists
        {base + "/gone/deeper", ""},                   // its parent is gone too
        {base + "/videos/deleted/", ""},
        {"relative", ""},
        {"", ""},
    };
    AddDir("Films", "", true);
    auto dlg = Open();
    ClickRow(*dlg, 0);
    for (const TCase &c : cases) {
        dlg->edtDir->setText(QString::fromStdString(c.Typed));
        // Cleared for every case, so that the size check proves one call for this click and index
        // 0 is its start.
        FBrowseStarts.clear();
        FBrowseAnswer = "";
        dlg->btnBrowse->click();
        ASSERT_EQ(FBrowseStarts.size(), 1u);
        EXPECT_EQ(FBrowseStarts[0], c.Start) << "typed: " << c.Typed;
        // Cancelling the folder dialog changes nothing.
        EXPECT_EQ(dlg->edtDir->text().toStdString(), c.Typed);
        EXPECT_EQ(Rows(*dlg)[0][1], c.Typed);
    }

    // A chosen folder goes into the edit and the row alike, while the name and the flag keep their
    // values.
    FBrowseAnswer = base + "/videos";
    dlg->btnBrowse->click();
    EXPECT_EQ(dlg->edtDir->text().toStdString(), base + "/videos");
    EXPECT_EQ(Rows(*dlg)[0], (std::vector<std::string>{"Films", base + "/videos", "True"}));
}

TEST_F(ConfigFilesDlgTest, EnterInAnEditPressesOK)
{
    AddDir("Films", "/srv/films", true);
    auto dlg = Open();
    ClickRow(*dlg, 0);
    QTest::keyClicks(dlg->edtName, "!");
    // Return closes the dialog as OK does, and the text typed just before it is stored too.
    QTest::keyClick(dlg->edtName, Qt::Key_Return);
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(SettingsRows(), (TRows{{"Films!", "/srv/films", "True"}}));
}

TEST_F(ConfigFilesDlgTest, OKLeavesTheIniFileAloneUntilTheNextSave)
{
    AddDir("Films", "/srv/films", true);
    // Writes the file once, so there is a known content to compare with after OK.
    FSettings.Save();
    const std::string before = TTempDir::Read(FSettings.IniFileName);
    auto dlg = Open();
    FBrowseAnswer = "/srv/new";
    dlg->btnAdd->click();
    QTest::keyClicks(dlg->edtName, "New");
    dlg->btnOK->click();
    EXPECT_EQ(TTempDir::Read(FSettings.IniFileName), before);

    FSettings.Save();
    // A second settings object reads the file afresh, so the checks see what was saved and not
    // what is still in memory.
    TSettings reloaded(FSettings.IniFileName);
    ASSERT_EQ(reloaded.DirCount(), 2);
    EXPECT_EQ(reloaded.Dirs(1).Name, "New");
    EXPECT_EQ(reloaded.Dirs(1).Dir, "/srv/new");
    EXPECT_FALSE(reloaded.Dirs(1).Descend);
}

TEST_F(ConfigFilesDlgTest, AnErrorInAHandlerIsShownAndTheDialogStaysUsable)
{
    auto dlg = Open();
    // Replaces the browser Open has set, so the exception is thrown in the middle of the Add
    // handler.
    dlg->SetFolderBrowser([](QWidget *, const QString &, const QString &) -> QString {
        throw std::runtime_error("Folder dialog failed");
    });
    dlg->btnAdd->click();
    // The exception does not leave click(): its text reaches the error hook. The row was added
    // before the browser ran and therefore stays, and OK stores it.
    EXPECT_EQ(FErrors, std::vector<std::string>{"Folder dialog failed"});
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(Rows(*dlg), (TRows{{"", "", "False"}}));
    dlg->btnOK->click();
    EXPECT_EQ(FSettings.DirCount(), 1);
}

// The real confirmation box, answered the way the owner would.
TEST_F(ConfigFilesDlgTest, TheRealConfirmationBoxAsksAndRemovesOnYesOnly)
{
    AddDir("Films", "/srv/films", true);
    // Built directly instead of through Open, so neither the folder dialog nor the confirmation
    // box is replaced.
    TConfigFilesDlg dlg(FSettings, nullptr);
    dlg.show();
    ClickRow(dlg, 0);

    // No has to come first: it keeps the single row, which Yes then removes.
    for (const auto button : {QMessageBox::No, QMessageBox::Yes}) {
        std::string title, text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
        // Must be set up before the click below, which does not return until the modal box is
        // closed. The captured locals are still alive when the answer runs inside that click.
        auto answered = AnswerModal<QMessageBox>([&](QMessageBox &box) {
            title = box.windowTitle().toStdString();
            text = box.text().toStdString();
            icon = box.icon();
            buttons = box.standardButtons();
            // The box is read first and clicked last, because the click ends it.
            box.button(button)->click();
        });
        dlg.btnDelete->click();
        ASSERT_TRUE(*answered);
        EXPECT_EQ(title, "Confirm");
        EXPECT_EQ(text, "Are you sure you want to remove this directory?");
        EXPECT_EQ(icon, QMessageBox::Question);
        EXPECT_EQ(buttons, QMessageBox::Yes | QMessageBox::No);
        // One row is left after No and none after Yes.
        EXPECT_EQ(Rows(dlg).size(), button == QMessageBox::No ? 1u : 0u);
    }
    ExpectEditGroupEmptyAndDisabled(dlg);
}

// The real folder dialog: its title, its starting folder, and the chosen folder coming back.
TEST_F(ConfigFilesDlgTest, TheRealFolderDialogStartsAtTheTypedPathAndReturnsTheChoice)
{
    std::filesystem::create_directories(FDir.Path() / "start");
    std::filesystem::create_directories(FDir.Path() / "chosen");
    const QString start = QString::fromStdString((FDir.Path() / "start").string());
    const QString chosen = QString::fromStdString((FDir.Path() / "chosen").string());
    AddDir("Films", start.toStdString(), true);
    // This dialog too is built without the fixture's browser, so the click opens Qt's own folder
    // dialog.
    TConfigFilesDlg dlg(FSettings, nullptr);
    dlg.show();
    ClickRow(dlg, 0);

    QString title, directory;
    auto answered = AnswerModal<QFileDialog>([&](QFileDialog &fileDialog) {
        title = fileDialog.windowTitle();
        directory = fileDialog.directory().absolutePath();
        fileDialog.setDirectory(chosen);
        fileDialog.selectFile(chosen);
        // accept() is protected in QFileDialog but public in QDialog. It is virtual, so the call
        // through the base class still runs the file dialog's version.
        static_cast<QDialog &>(fileDialog).accept(); // QFileDialog::accept, as its OK button
    });
    dlg.btnBrowse->click();
    ASSERT_TRUE(*answered);
    EXPECT_EQ(title, "Select Directory to Serve");
    EXPECT_EQ(directory, start);
    EXPECT_EQ(dlg.edtDir->text(), chosen);
    EXPECT_EQ(Rows(dlg)[0][1], chosen.toStdString());

    // A second round that rejects the dialog shows that cancelling keeps the folder chosen before.
    auto cancelled = AnswerModal<QFileDialog>([](QFileDialog &fileDialog) { fileDialog.reject(); });
    dlg.btnBrowse->click();
    ASSERT_TRUE(*cancelled);
    EXPECT_EQ(dlg.edtDir->text(), chosen);
}

TEST_F(ConfigFilesDlgTest, ExecuteShowsItModallyCentredOnTheMainWindowAndDestroysIt)
{
    AddDir("Films", "/srv/films", true);
    QWidget mainWindow;
    mainWindow.setGeometry(120, 100, 600, 450);
    mainWindow.show();

    bool modal = false;
    QWidget *owner = nullptr;
    QPoint centre;
    auto answered = AnswerModal<TConfigFilesDlg>([&](TConfigFilesDlg &dlg) {
        modal = dlg.isModal();
        owner = dlg.parentWidget();
        // Measured while the dialog is up, since Execute has destroyed it by the time it returns.
        centre = ScreenCentre(dlg);
        // Escape rejects the dialog, which lets the blocking Execute call below return.
        QTest::keyClick(&dlg, Qt::Key_Escape);
    });
    const int result = TConfigFilesDlg::Execute(FSettings, &mainWindow);
    ASSERT_TRUE(*answered);
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_TRUE(modal);
    EXPECT_EQ(owner, &mainWindow);
    // The distance is the sum of both axes, so 2 pixels across and 2 down still pass. That leaves
    // room for rounding when the sizes are halved.
    EXPECT_LE((centre - ScreenCentre(mainWindow)).manhattanLength(), 4);
    // The dialog was a child of the main window, so finding none there shows that Execute did not
    // leave it behind.
    EXPECT_TRUE(mainWindow.findChildren<TConfigFilesDlg *>().isEmpty());
    EXPECT_EQ(SettingsRows(), (TRows{{"Films", "/srv/films", "True"}}));
}

} // namespace
