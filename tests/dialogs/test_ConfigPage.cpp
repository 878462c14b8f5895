// The web page settings dialog: the text boxes' line model, reset, OK and Cancel.
#include "DialogTestSupport.h"
#include "config/const_General.h"
#include "config/u_Settings.h"
#include "forms/f_ConfigPage.h"
#include "support/TempDir.h"

#include <QComboBox>
#include <QFontInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace
{

using TLines = std::vector<std::string>;

// Members are built in declaration order, so FDir has to stay above FSettings, whose initializer
// asks it for the INI path. GoogleTest makes a new fixture for each test, so settings changed in
// one test don't reach the next.
class ConfigPageDlgTest : public testing::Test
{
protected:
    // Uses show() rather than exec(), so the call returns at once and the test can work the
    // controls itself. Set FSettings before calling it, because the controls are filled from the
    // settings at that time.
    std::unique_ptr<TConfigPageDlg> Open()
    {
        auto dlg = std::make_unique<TConfigPageDlg>(FSettings, nullptr);
        dlg->show();
        return dlg;
    }

    // Goes through key events so that the combo box's own handling of typed text takes part. The
    // old text is deleted first because keyClicks sends nothing for an empty string, and the box
    // must still end up empty.
    static void TypeColour(TConfigPageDlg &dlg, const char *text)
    {
        dlg.cmbBodyColor->lineEdit()->selectAll();
        QTest::keyClick(dlg.cmbBodyColor->lineEdit(), Qt::Key_Delete);
        QTest::keyClicks(dlg.cmbBodyColor->lineEdit(), text);
    }

    TTempDir FDir;
    TSettings FSettings{FDir.File("lumbrel.ini")};
};

TEST_F(ConfigPageDlgTest, ShowsTheSettingsInItsControls)
{
    FSettings.BodyColor = "silver";
    FSettings.CSS = {"body {", "\tcolor: red;", "}"};
    FSettings.FileTypes = {"mkv", "mp4"};
    auto dlg = Open();

    EXPECT_EQ(dlg->windowTitle(), "Configure Web Page Settings");
    EXPECT_EQ(dlg->size(), QSize(566, 385));
    EXPECT_EQ(dlg->cmbBodyColor->currentText(), "silver");
    EXPECT_TRUE(dlg->cmbBodyColor->isEditable());
    QStringList items;
    for (int i = 0; i < dlg->cmbBodyColor->count(); ++i)
        items << dlg->cmbBodyColor->itemText(i);
    EXPECT_EQ(items, QStringList({"black", "white", "green", "blue", "red", "gray", "silver"}));
    // A line break follows every entry, the last one too, so three entries give three breaks. That
    // is how an empty list (no text) differs from a list with one empty entry (a single break).
    EXPECT_EQ(dlg->memCSS->toPlainText(), "body {\n\tcolor: red;\n}\n");
    EXPECT_EQ(dlg->memFileTypes->toPlainText(), "mkv\nmp4\n");
    const QFontInfo cssFont(dlg->memCSS->font());
    EXPECT_TRUE(cssFont.fixedPitch());
    EXPECT_EQ(cssFont.pixelSize(), 12);
    EXPECT_EQ(dlg->memCSS->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_EQ(dlg->memFileTypes->lineWrapMode(), QPlainTextEdit::NoWrap);
}

// Each entry is one line of its text box and comes back as one entry, empty ones included.
TEST_F(ConfigPageDlgTest, OKWithoutAChangeGivesBackEveryEntry)
{
    // The first three cases differ only in their number of line breaks: none, one and two. The
    // non-breaking space is here because Qt's toPlainText turns it into a plain space. Its literal
    // is split because the "b" of "breaking" would otherwise be read as another hex digit of the
    // escape.
    const TLines cases[] = {
        {},
        {""},
        {"", ""},
        {"a"},
        {"a", ""},
        {"", "a"},
        {"a", "", "", "b"},
        {"\tindented", "  spaced  ",
         "non\xC2\xA0"
         "breaking",
         "caf\xC3\xA9", "<!--"},
    };
    for (const TLines &lines : cases) {
        FSettings.CSS = lines;
        FSettings.FileTypes = lines;
        FSettings.BodyColor = "#123456";
        // A new dialog for each case, since it has to load the lists just assigned.
        auto dlg = Open();
        dlg->btnOK->click();
        EXPECT_EQ(dlg->result(), QDialog::Accepted);
        EXPECT_EQ(FSettings.CSS, lines);
        EXPECT_EQ(FSettings.FileTypes, lines);
        EXPECT_EQ(FSettings.BodyColor, "#123456");
    }
}

TEST_F(ConfigPageDlgTest, ResetThenOKStoresTheDefaultsWithAnEmptyLineAfterEachStyleText)
{
    FSettings.BodyColor = "red";
    FSettings.CSS = {"mine"};
    FSettings.FileTypes = {"mkv"};
    auto dlg = Open();
    dlg->btnReset->click();
    // Reset fills the controls only.
    EXPECT_EQ(FSettings.CSS, TLines{"mine"});
    EXPECT_EQ(dlg->cmbBodyColor->currentText(), "#003366");
    dlg->btnOK->click();

    // Builds the expected list from the same two texts: 27 lines, an empty one, the second text's
    // lines and another empty one.
    TLines expected = const_General::SplitLines(const_General::DefaultCSS1);
    ASSERT_EQ(expected.size(), 27u);
    expected.push_back("");
    for (const std::string &line : const_General::SplitLines(const_General::DefaultCSS2))
        expected.push_back(line);
    expected.push_back("");
    // 49 entries are 27 + 1 + 20 + 1. The first text fills 0 to 26, the empty line is 27, the
    // second text runs from 28 to 47, and the last empty line is 48.
    EXPECT_EQ(FSettings.CSS.size(), 49u);
    EXPECT_EQ(FSettings.CSS, expected);
    EXPECT_EQ(FSettings.CSS[0], "<style type=\"text/css\">");
    EXPECT_EQ(FSettings.CSS[28], ".filename {");
    EXPECT_EQ(FSettings.CSS[47], "</style>");
    EXPECT_EQ(FSettings.BodyColor, "#003366");
    EXPECT_EQ(FSettings.FileTypes,
              (TLines{"avi", "wmv", "mpg", "mpeg", "asf", "mkv", "mp4", "m4v", "webm", "mov", "ts",
                      "m2ts", "mts", "ogv", "flv", "3gp", "vob", "divx"}));
}

TEST_F(ConfigPageDlgTest, ResetThenCancelChangesNothing)
{
    FSettings.BodyColor = "red";
    FSettings.CSS = {"mine", ""};
    FSettings.FileTypes = {"mkv"};
    auto dlg = Open();
    // Reset has replaced the contents of all three controls by now, so the old values can only
    // survive if nothing is written before OK.
    dlg->btnReset->click();
    dlg->btnCancel->click();
    EXPECT_EQ(dlg->result(), QDialog::Rejected);
    EXPECT_EQ(FSettings.BodyColor, "red");
    EXPECT_EQ(FSettings.CSS, (TLines{"mine", ""}));
    EXPECT_EQ(FSettings.FileTypes, TLines{"mkv"});
}

TEST_F(ConfigPageDlgTest, TheColourIsStoredAsTyped)
{
    // An editable QComboBox completes typed text by default, ignoring case. "gre" would then
    // become "green" and "Black" would become "black". The other entries show that case is kept
    // and that empty or meaningless text is accepted.
    const char *const typed[] = {"#FF00ff", "navy", "gre", "Black", "", "not a colour"};
    for (const char *text : typed) {
        auto dlg = Open();
        TypeColour(*dlg, text);
        dlg->btnOK->click();
        EXPECT_EQ(FSettings.BodyColor, text);
    }
    auto dlg = Open();
    // Index 6 is the seventh list item, "silver", so a picked colour is stored by its text.
    dlg->cmbBodyColor->setCurrentIndex(6);
    dlg->btnOK->click();
    EXPECT_EQ(FSettings.BodyColor, "silver");
}

TEST_F(ConfigPageDlgTest, TypedLinesFollowTheLineModel)
{
    FSettings.FileTypes = {"avi", "wmv"};
    auto dlg = Open();
    // Ctrl+End lands on the empty line after "wmv", as the text is "avi\nwmv\n". Typing there
    // leaves "mkv" without a closing line break, and it still counts as an entry.
    QTest::keyClick(dlg->memFileTypes, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(dlg->memFileTypes, "mkv");
    dlg->btnOK->click();
    EXPECT_EQ(FSettings.FileTypes, (TLines{"avi", "wmv", "mkv"}));

    // One line break after the last line adds no entry; a second one adds an empty entry.
    dlg = Open();
    QTest::keyClick(dlg->memFileTypes, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(dlg->memFileTypes, Qt::Key_Return);
    EXPECT_TRUE(dlg->isVisible()) << "Enter in a text box must not press OK";
    dlg->btnOK->click();
    EXPECT_EQ(FSettings.FileTypes, (TLines{"avi", "wmv", "mkv", ""}));

    // Extensions with a dot or in capitals are stored as they stand.
    dlg = Open();
    // The selection takes in the closing line break as well, so the typed text replaces everything
    // and gives exactly one entry.
    dlg->memFileTypes->selectAll();
    QTest::keyClicks(dlg->memFileTypes, ".MP4");
    dlg->btnOK->click();
    EXPECT_EQ(FSettings.FileTypes, TLines{".MP4"});
}

TEST_F(ConfigPageDlgTest, EmptiedTextBoxesStoreEmptyLists)
{
    auto dlg = Open();
    // Deleting the whole text leaves no line break either, which means no entries rather than one
    // empty entry.
    dlg->memFileTypes->selectAll();
    QTest::keyClick(dlg->memFileTypes, Qt::Key_Delete);
    dlg->memCSS->selectAll();
    QTest::keyClick(dlg->memCSS, Qt::Key_Delete);
    dlg->btnOK->click();
    EXPECT_TRUE(FSettings.FileTypes.empty());
    EXPECT_TRUE(FSettings.CSS.empty());
}

TEST_F(ConfigPageDlgTest, EnterInTheColourBoxPressesOKAndEscCancels)
{
    FSettings.BodyColor = "red";
    auto dlg = Open();
    TypeColour(*dlg, "#abcdef");
    // By default an editable QComboBox adds the typed text to its list on Return, hence the check
    // that the count is still seven.
    QTest::keyClick(dlg->cmbBodyColor->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    EXPECT_EQ(FSettings.BodyColor, "#abcdef");
    EXPECT_EQ(dlg->cmbBodyColor->count(), 7) << "Enter must not add a list item";

    dlg = Open();
    TypeColour(*dlg, "blue");
    QTest::keyClick(dlg->cmbBodyColor->lineEdit(), Qt::Key_Escape);
    EXPECT_EQ(dlg->result(), QDialog::Rejected);
    EXPECT_EQ(FSettings.BodyColor, "#abcdef");
}

TEST_F(ConfigPageDlgTest, OKLeavesTheIniFileAloneUntilTheNextSave)
{
    // Writes the file first, so there is a known content to compare with after OK.
    FSettings.Save();
    const std::string before = TTempDir::Read(FSettings.IniFileName);
    auto dlg = Open();
    TypeColour(*dlg, "black");
    dlg->memFileTypes->setPlainText("mkv\n");
    dlg->btnOK->click();
    EXPECT_EQ(TTempDir::Read(FSettings.IniFileName), before);

    FSettings.Save();
    TSettings reloaded(FSettings.IniFileName);
    EXPECT_EQ(reloaded.BodyColor, "black");
    EXPECT_EQ(reloaded.FileTypes, TLines{"mkv"});
}

TEST_F(ConfigPageDlgTest, ExecuteShowsItModallyCentredOnTheMainWindowAndDestroysIt)
{
    QWidget mainWindow;
    mainWindow.setGeometry(120, 100, 600, 450);
    mainWindow.show();
    bool modal = false;
    QPoint centre;
    // The answer must be set up before Execute, which doesn't return until the dialog is closed.
    // Mode and position are copied out inside the callback because the dialog is gone afterwards.
    auto answered = AnswerModal<TConfigPageDlg>([&](TConfigPageDlg &dlg) {
        modal = dlg.isModal();
        centre = ScreenCentre(dlg);
        dlg.btnCancel->click();
    });
    EXPECT_EQ(TConfigPageDlg::Execute(FSettings, &mainWindow), QDialog::Rejected);
    ASSERT_TRUE(*answered);
    EXPECT_TRUE(modal);
    // Allows four pixels in total, horizontal and vertical offsets added together.
    EXPECT_LE((centre - ScreenCentre(mainWindow)).manhattanLength(), 4);
    EXPECT_TRUE(mainWindow.findChildren<TConfigPageDlg *>().isEmpty());
}

} // namespace
