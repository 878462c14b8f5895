// The keyboard shortcuts dialog, its edit dialog and the hot-key control.
#include "DialogTestSupport.h"
#include "config/const_General.h"
#include "config/u_Settings.h"
#include "forms/f_KeyCommandEdit.h"
#include "forms/f_KeyCommands.h"
#include "forms/u_DlgHotKey.h"
#include "support/TempDir.h"

#include <QAction>
#include <QClipboard>
#include <QKeyEvent>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace
{

// ---- the hot-key control ----

struct TPress {
    // Holds a Qt::Key value, unlike THotKeyCase::Key, which is the control's own key code. F8, for
    // example, is Qt::Key_F8 here and 0x77 there.
    int Key;
    Qt::KeyboardModifiers Mods;
};

// Presses are sent in order, and the other fields describe the control after the last one. Text is
// both the expected display and the label printed when a case fails.
struct THotKeyCase {
    std::vector<TPress> Presses;
    uint16_t Key;
    TShiftState Shift;
    const char *Text;
};

class HotKeyEditTest : public testing::Test
{
protected:
    // Starts from Ctrl+P and connects the counter only after that, so FChanges counts what the
    // test itself causes.
    void SetUp() override
    {
        FEdit.SetHotKey(0x50, ssCtrl);
        FEdit.show();
        FEdit.setFocus();
        QObject::connect(&FEdit, &THotKeyEdit::HotKeyChanged, [this] { ++FChanges; });
    }
    THotKeyEdit FEdit;
    int FChanges = 0;
};

TEST_F(HotKeyEditTest, TakesAnyKeyWithAnyOfShiftCtrlAndAlt)
{
    // Tab, Enter, Esc and Backspace appear only with a modifier, because on their own they move
    // the focus, work the dialog or clear the control. Shift with the question mark is stored as
    // the "/" key plus Shift, so the text is "Shift+/". The keypad's 7 has its own code, and the
    // keypad modifier doesn't show up in Shift.
    const THotKeyCase cases[] = {
        {{{Qt::Key_F, Qt::NoModifier}}, 0x46, 0, "F"},
        {{{Qt::Key_Space, Qt::NoModifier}}, 0x20, 0, "Space"},
        {{{Qt::Key_F8, Qt::ControlModifier}}, 0x77, ssCtrl, "Ctrl+F8"},
        {{{Qt::Key_B, Qt::ShiftModifier | Qt::ControlModifier}},
         0x42,
         ssShift | ssCtrl,
         "Shift+Ctrl+B"},
        {{{Qt::Key_X, Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier}},
         0x58,
         ssShift | ssCtrl | ssAlt,
         "Shift+Ctrl+Alt+X"},
        {{{Qt::Key_Left, Qt::AltModifier}}, 0x25, ssAlt, "Alt+Left"},
        {{{Qt::Key_Delete, Qt::NoModifier}}, 0x2E, 0, "Del"},
        {{{Qt::Key_Tab, Qt::ControlModifier}}, 0x09, ssCtrl, "Ctrl+Tab"},
        {{{Qt::Key_Return, Qt::ShiftModifier}}, 0x0D, ssShift, "Shift+Enter"},
        {{{Qt::Key_Escape, Qt::AltModifier}}, 0x1B, ssAlt, "Alt+Esc"},
        {{{Qt::Key_Backspace, Qt::ControlModifier}}, 0x08, ssCtrl, "Ctrl+BkSp"},
        {{{Qt::Key_Question, Qt::ShiftModifier}}, 0xBF, ssShift, "Shift+/"},
        {{{Qt::Key_7, Qt::KeypadModifier}}, 0x67, 0, "7"},
        // the last key pressed wins
        {{{Qt::Key_A, Qt::NoModifier}, {Qt::Key_B, Qt::ControlModifier}}, 0x42, ssCtrl, "Ctrl+B"},
        // a key without a code changes nothing
        {{{Qt::Key_Adiaeresis, Qt::NoModifier}}, 0x50, ssCtrl, "Ctrl+P"},
    };
    for (const THotKeyCase &c : cases) {
        // Goes back to Ctrl+P before each case, so no result carries over. The last case relies on
        // it: a key without a code must leave exactly this shortcut in place.
        FEdit.SetHotKey(0x50, ssCtrl);
        for (const TPress &press : c.Presses)
            QTest::keyClick(&FEdit, static_cast<Qt::Key>(press.Key), press.Mods);
        EXPECT_EQ(FEdit.Key(), c.Key) << c.Text;
        EXPECT_EQ(FEdit.Shift(), c.Shift) << c.Text;
        EXPECT_EQ(FEdit.text().toStdString(), c.Text);
    }
}

TEST_F(HotKeyEditTest, AModifierAloneOnlyPreviewsAndTheShortcutComesBack)
{
    // Raw events: QTest's press and release would add and release the modifier keys on their own.
    const auto send = [this](QEvent::Type type, int key, Qt::KeyboardModifiers mods) {
        // sendEvent delivers the event before it returns, so the text can be checked straight
        // after each call.
        QKeyEvent event(type, key, mods);
        QApplication::sendEvent(&FEdit, &event);
    };
    send(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier); // X11 reports the state before
    // The modifiers passed with a press lack the key being pressed, so the control has to add it:
    // Shift from the event plus Alt from the key gives "Shift+Alt+".
    send(QEvent::KeyPress, Qt::Key_Alt, Qt::ShiftModifier);
    EXPECT_EQ(FEdit.text(), "Shift+Alt+");
    // On release it is the other way round: the state still contains the key being let go, and the
    // control has to take it out. Shift and Alt minus Alt leaves "Shift+", and releasing Shift
    // then leaves no modifier, which brings the stored Ctrl+P back.
    send(QEvent::KeyRelease, Qt::Key_Alt, Qt::ShiftModifier | Qt::AltModifier);
    EXPECT_EQ(FEdit.text(), "Shift+");
    send(QEvent::KeyRelease, Qt::Key_Shift, Qt::ShiftModifier);
    EXPECT_EQ(FEdit.text(), "Ctrl+P");
    EXPECT_EQ(FEdit.Key(), 0x50);
    EXPECT_EQ(FEdit.Shift(), ssCtrl);
    // Previews touch only the text, so nobody is told of a change.
    EXPECT_EQ(FChanges, 0);

    // Holding Ctrl, then pressing a key, takes the key with Ctrl.
    send(QEvent::KeyPress, Qt::Key_Control, Qt::NoModifier);
    EXPECT_EQ(FEdit.text(), "Ctrl+");
    send(QEvent::KeyPress, Qt::Key_G, Qt::ControlModifier);
    // Once G has been taken, the releases must neither restore the old shortcut nor count as
    // further changes.
    send(QEvent::KeyRelease, Qt::Key_G, Qt::ControlModifier);
    send(QEvent::KeyRelease, Qt::Key_Control, Qt::ControlModifier);
    EXPECT_EQ(FEdit.text(), "Ctrl+G");
    EXPECT_EQ(FChanges, 1);
}

TEST_F(HotKeyEditTest, BackspaceAloneAndTheClearButtonClear)
{
    // Without a modifier Backspace clears, whereas Ctrl+Backspace is taken as a shortcut. The
    // empty text lets the placeholder "None" show.
    QTest::keyClick(&FEdit, Qt::Key_Backspace);
    EXPECT_EQ(FEdit.Key(), 0);
    EXPECT_EQ(FEdit.Shift(), 0);
    EXPECT_EQ(FEdit.text(), "");
    EXPECT_EQ(FEdit.placeholderText(), "None");
    EXPECT_EQ(FChanges, 1);

    // Fills the control again so that there is something to clear. The total of 2 further down
    // leaves room for just one more change, the clearing, so setting a shortcut from code must not
    // count.
    FEdit.SetHotKey(0x41, ssShift | ssAlt);
    // The clear button is an action of the line edit. The size is asserted because the next lines
    // index the list.
    const QList<QAction *> actions = FEdit.actions();
    ASSERT_EQ(actions.size(), 1);
    EXPECT_TRUE(actions[0]->isVisible());
    actions[0]->trigger();
    EXPECT_EQ(FEdit.Key(), 0);
    EXPECT_EQ(FEdit.Shift(), 0);
    EXPECT_EQ(FEdit.text(), "");
    // With nothing left to clear, the button hides itself.
    EXPECT_FALSE(actions[0]->isVisible());
    EXPECT_EQ(FChanges, 2);
}

TEST_F(HotKeyEditTest, PasteKeysAndTypedLettersAreShortcutsNotText)
{
    // Puts a letter on the clipboard, so a real paste would show up as "Q". Ctrl+V and Shift+Ins
    // are both usual paste keys in a line edit.
    QApplication::clipboard()->setText("Q");
    QTest::keyClick(&FEdit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(FEdit.text(), "Ctrl+V");
    QTest::keyClick(&FEdit, Qt::Key_Insert, Qt::ShiftModifier);
    EXPECT_EQ(FEdit.text(), "Shift+Ins");
    // Each letter replaces the one before, so "qa" ends as "A" and not "QA". Letters show as
    // capitals without Shift being set.
    QTest::keyClicks(&FEdit, "qa");
    EXPECT_EQ(FEdit.text(), "A");
    EXPECT_EQ(FEdit.Key(), 0x41);
    EXPECT_EQ(FEdit.Shift(), 0);
}

TEST_F(HotKeyEditTest, KeyZeroCarriesNoModifiers)
{
    // Key 0 means no shortcut, so the modifiers passed with it are dropped. Otherwise a cleared
    // command could still show or store a bare Ctrl or Shift.
    FEdit.SetHotKey(0, ssCtrl | ssShift);
    EXPECT_EQ(FEdit.Key(), 0);
    EXPECT_EQ(FEdit.Shift(), 0);
    EXPECT_EQ(FEdit.text(), "");
}

// ---- the shortcuts dialog ----

class KeyCommandsDlgTest : public testing::Test
{
protected:
    // Shown without exec(), so the test keeps control. Only the edit dialog opened from a row
    // blocks.
    std::unique_ptr<TKeyCommandsDlg> Open()
    {
        auto dlg = std::make_unique<TKeyCommandsDlg>(FSettings, nullptr);
        dlg->show();
        return dlg;
    }

    // Compares the whole name, case included, and gives -1 if no row has it. ValueOf passes the
    // result straight to item(), so callers must use a name that is in the table.
    static int RowOf(const TKeyCommandsDlg &dlg, const char *name)
    {
        for (int row = 0; row < dlg.vleMain->rowCount(); ++row)
            if (dlg.vleMain->item(row, 0)->text() == name)
                return row;
        return -1;
    }

    static std::string ValueOf(const TKeyCommandsDlg &dlg, const char *name)
    {
        return dlg.vleMain->item(RowOf(dlg, name), 1)->text().toStdString();
    }

    /// Presses the row's "..." button and lets `answer` work the edit dialog. Returns the edit
    /// dialog's caption.
    static std::string EditRow(TKeyCommandsDlg &dlg, const char *name,
                               std::function<void(TKeyCommandEditDlg &)> answer)
    {
        std::string caption;
        // Registered before the click, because the click returns only when the edit dialog has
        // closed. For the same reason `answer` has to close the dialog itself, with a button or a
        // key. The captured locals are still alive while it runs.
        auto answered = AnswerModal<TKeyCommandEditDlg>([&](TKeyCommandEditDlg &edit) {
            caption = edit.windowTitle().toStdString();
            answer(edit);
        });
        QToolButton *button = dlg.EditButton(RowOf(dlg, name));
        // EXPECT with an if, because GoogleTest's ASSERT macros can't be used in a function that
        // returns a value.
        EXPECT_NE(button, nullptr);
        if (button)
            button->click();
        EXPECT_TRUE(*answered) << "no edit dialog for " << name;
        return caption;
    }

    // Refers to the live entry in FSettings, so a call after an edit sees the new values. The name
    // must exist, since the pointer is dereferenced unchecked.
    const TKeyCommand &Command(const char *name) { return *FSettings.KeyCommands.FindByName(name); }

    TTempDir FDir;
    TSettings FSettings{FDir.File("lumbrel.ini")};
};

TEST_F(KeyCommandsDlgTest, ShowsTheTwentyOneRowsInTableOrder)
{
    auto dlg = Open();
    EXPECT_EQ(dlg->windowTitle(), "Keyboard Shortcuts");
    EXPECT_EQ(dlg->size(), QSize(322, 341));
    EXPECT_EQ(dlg->vleMain->horizontalHeaderItem(0)->text(), "Key");
    EXPECT_EQ(dlg->vleMain->horizontalHeaderItem(1)->text(), "Setting");
    // Asserted, because the loop below reads 21 rows.
    ASSERT_EQ(dlg->vleMain->rowCount(), 21);
    for (int row = 0; row < 21; ++row) {
        const TKeyCommand &command = FSettings.KeyCommands.Items(row);
        EXPECT_EQ(dlg->vleMain->item(row, 0)->text().toStdString(), command.Name);
        EXPECT_EQ(dlg->vleMain->item(row, 1)->text().toStdString(), command.ShortCutText());
        // Neither cell can be edited in place, so a shortcut changes only through the edit dialog.
        EXPECT_FALSE(dlg->vleMain->item(row, 0)->flags() & Qt::ItemIsEditable);
        EXPECT_FALSE(dlg->vleMain->item(row, 1)->flags() & Qt::ItemIsEditable);
        ASSERT_NE(dlg->EditButton(row), nullptr);
        EXPECT_EQ(dlg->EditButton(row)->text(), "...");
    }
    // The loop compares the rows with the command table itself. These fixed texts also catch a
    // change in the table's order or in Play's shortcut.
    EXPECT_EQ(dlg->vleMain->item(0, 0)->text(), "Play");
    EXPECT_EQ(dlg->vleMain->item(0, 1)->text(), "Ctrl+P");
    EXPECT_EQ(dlg->vleMain->item(20, 0)->text(), "Anime Back 5s");
}

TEST_F(KeyCommandsDlgTest, ShowsAShortcutLoadedFromTheIniFileAndAnEmptyOne)
{
    TTempDir dir;
    // The keys under [Keys] are command numbers: 1 is Play and 2 is Stop. An entry with an empty
    // value means no shortcut, while a command without an entry, here Pause, keeps its default.
    dir.Write("lumbrel.ini", "[Keys]\r\n1=Alt+Home\r\n2=\r\n");
    TSettings settings(dir.File("lumbrel.ini"));
    // Not shown at all, since the constructor already fills the rows.
    TKeyCommandsDlg dlg(settings, nullptr);
    EXPECT_EQ(ValueOf(dlg, "Play"), "Alt+Home");
    EXPECT_EQ(ValueOf(dlg, "Stop"), "");
    EXPECT_EQ(ValueOf(dlg, "Pause"), "Space");
}

TEST_F(KeyCommandsDlgTest, TheEditDialogNamesTheCommandAndShowsItsShortcut)
{
    auto dlg = Open();
    std::string shown;
    uint16_t key = 0;
    TShiftState shift = 0;
    QSize size;
    const std::string caption = EditRow(*dlg, "Volume Up", [&](TKeyCommandEditDlg &edit) {
        // Everything is copied while the edit dialog is open and checked after it has closed.
        shown = edit.hkEdit->text().toStdString();
        key = edit.hkEdit->Key();
        shift = edit.hkEdit->Shift();
        size = edit.size();
        edit.btnCancel->click();
    });
    EXPECT_EQ(caption, "Edit Command - Volume Up");
    EXPECT_EQ(shown, "F10");
    EXPECT_EQ(key, 0x79);
    EXPECT_EQ(shift, 0);
    EXPECT_EQ(size, QSize(265, 69));
}

TEST_F(KeyCommandsDlgTest, CancelLeavesTheCommandAndItsRowUnchanged)
{
    auto dlg = Open();
    // Leaves twice, first with Cancel and then with Esc, each time after Ctrl+M was entered. Esc
    // alone must reach the dialog here, although Alt+Esc is a valid shortcut.
    EditRow(*dlg, "Mute", [](TKeyCommandEditDlg &edit) {
        QTest::keyClick(edit.hkEdit, Qt::Key_M, Qt::ControlModifier);
        edit.btnCancel->click();
    });
    EditRow(*dlg, "Mute", [](TKeyCommandEditDlg &edit) {
        QTest::keyClick(edit.hkEdit, Qt::Key_M, Qt::ControlModifier);
        QTest::keyClick(edit.hkEdit, Qt::Key_Escape);
    });
    EXPECT_EQ(Command("Mute").Key, 0x77);
    EXPECT_EQ(Command("Mute").Shift, 0);
    EXPECT_EQ(ValueOf(*dlg, "Mute"), "F8");
}

TEST_F(KeyCommandsDlgTest, AConfirmedRebindingIsInForceAtOnceAndTheEarlierRowWins)
{
    FSettings.Save();
    const std::string before = TTempDir::Read(FSettings.IniFileName);
    auto dlg = Open();
    EditRow(*dlg, "Stop", [](TKeyCommandEditDlg &edit) {
        // Gives Stop the shortcut that Play already has. Duplicates are accepted and both rows
        // show Ctrl+P.
        QTest::keyClick(edit.hkEdit, Qt::Key_P, Qt::ControlModifier);
        QTest::keyClick(edit.hkEdit, Qt::Key_Return); // Enter presses OK
    });
    EXPECT_EQ(ValueOf(*dlg, "Stop"), "Ctrl+P");
    EXPECT_EQ(ValueOf(*dlg, "Play"), "Ctrl+P");
    EXPECT_EQ(Command("Stop").Key, 0x50);
    EXPECT_EQ(Command("Stop").Shift, ssCtrl);
    // Play comes before Stop in the table, so the lookup finds it first. Ctrl+S (0x53) now belongs
    // to no command, as Stop has given it up.
    EXPECT_EQ(FSettings.KeyCommands.CommandForKey(0x50, ssCtrl), cmd::Play);
    EXPECT_EQ(FSettings.KeyCommands.CommandForKey(0x53, ssCtrl), cmd::None);

    EditRow(*dlg, "Pause", [](TKeyCommandEditDlg &edit) {
        QTest::keyClick(edit.hkEdit, Qt::Key_K, Qt::NoModifier);
        edit.btnOK->click();
    });
    // Works without a save or a reopened dialog: K finds Pause at once, and Space (0x20) finds
    // nothing.
    EXPECT_EQ(FSettings.KeyCommands.CommandForKey(0x4B, 0), cmd::Pause);
    EXPECT_EQ(FSettings.KeyCommands.CommandForKey(0x20, 0), cmd::None);

    // Closing changes nothing more, and nothing has reached the INI file yet.
    dlg->btnClose->click();
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    // The file still has its old content although two commands have changed; only the Save below
    // writes them.
    EXPECT_EQ(TTempDir::Read(FSettings.IniFileName), before);
    FSettings.Save();
    TSettings reloaded(FSettings.IniFileName);
    EXPECT_EQ(reloaded.KeyCommands.FindByName("Pause")->ShortCutText(), "K");
}

TEST_F(KeyCommandsDlgTest, AClearedKeyLeavesTheCommandWithoutAShortcutAndSavesEmpty)
{
    auto dlg = Open();
    EditRow(*dlg, "Stop", [](TKeyCommandEditDlg &edit) {
        QTest::keyClick(edit.hkEdit, Qt::Key_Backspace);
        edit.btnOK->click();
    });
    EXPECT_EQ(Command("Stop").Key, 0);
    EXPECT_EQ(Command("Stop").Shift, 0);
    EXPECT_EQ(ValueOf(*dlg, "Stop"), "");
    EXPECT_EQ(FSettings.KeyCommands.CommandForKey(0x53, ssCtrl), cmd::None);

    EditRow(*dlg, "Next", [](TKeyCommandEditDlg &edit) {
        // Clears through the control's button this time, which must have the same effect as
        // Backspace.
        edit.hkEdit->actions().first()->trigger();
        edit.btnOK->click();
    });
    EXPECT_EQ(ValueOf(*dlg, "Next"), "");

    FSettings.Save();
    const std::vector<std::string> ini =
        const_General::SplitLines(TTempDir::Read(FSettings.IniFileName));
    // Searches from the [Keys] heading onwards, so an equal line in an earlier section can't
    // count. If the heading were missing, both searches would start at the end and fail.
    const auto keys = std::find(ini.begin(), ini.end(), "[Keys]");
    EXPECT_NE(std::find(keys, ini.end(), "2="), ini.end());
    EXPECT_NE(std::find(keys, ini.end(), "6="), ini.end());
    TSettings reloaded(FSettings.IniFileName);
    // The empty "2=" has to be written out: a command with no entry would get its default back on
    // loading.
    EXPECT_EQ(reloaded.KeyCommands.FindByName("Stop")->Key, 0);
    EXPECT_EQ(reloaded.KeyCommands.FindByName("Play")->ShortCutText(), "Ctrl+P");
}

TEST_F(KeyCommandsDlgTest, TabInTheEditDialogMovesOnAndEnterOrEscCloseIt)
{
    auto dlg = Open();
    bool startsInHotKey = false;
    QWidget *afterTab = nullptr;
    QWidget *okButton = nullptr;
    EditRow(*dlg, "Play", [&](TKeyCommandEditDlg &edit) {
        // focusWidget() gives the dialog's own focus child, so this doesn't depend on the window
        // system making the window active.
        startsInHotKey = edit.focusWidget() == edit.hkEdit;
        QTest::keyClick(edit.hkEdit, Qt::Key_Tab);
        afterTab = edit.focusWidget();
        okButton = edit.btnOK;
        edit.btnCancel->click();
    });
    EXPECT_TRUE(startsInHotKey);
    // Only the addresses are compared; neither widget is used after the dialog has closed.
    EXPECT_EQ(afterTab, okButton);
    EXPECT_EQ(ValueOf(*dlg, "Play"), "Ctrl+P");
}

TEST_F(KeyCommandsDlgTest, EnterOnARowOpensItsEditDialogToo)
{
    auto dlg = Open();
    dlg->vleMain->setFocus();
    dlg->vleMain->setCurrentCell(RowOf(*dlg, "Next"), 0);
    std::string caption;
    // Sets up the answer itself instead of using EditRow, which would press the row's button. Here
    // Return in the table has to open the dialog.
    auto answered = AnswerModal<TKeyCommandEditDlg>([&](TKeyCommandEditDlg &edit) {
        caption = edit.windowTitle().toStdString();
        QTest::keyClick(edit.hkEdit, Qt::Key_N, Qt::AltModifier);
        edit.btnOK->click();
    });
    QTest::keyClick(dlg->vleMain, Qt::Key_Return);
    ASSERT_TRUE(*answered);
    EXPECT_EQ(caption, "Edit Command - Next");
    EXPECT_EQ(ValueOf(*dlg, "Next"), "Alt+N");
    // The same Return must not also press a button of the shortcuts dialog and close it.
    EXPECT_TRUE(dlg->isVisible());
}

TEST_F(KeyCommandsDlgTest, ExecuteShowsItModallyCentredAndTheEditDialogCentredOnIt)
{
    QWidget mainWindow;
    mainWindow.setGeometry(120, 100, 600, 450);
    mainWindow.show();
    bool modal = false;
    QPoint centre, editCentre, outerCentre;
    QWidget *editOwner = nullptr;
    auto answered = AnswerModal<TKeyCommandsDlg>([&](TKeyCommandsDlg &dlg) {
        modal = dlg.isModal();
        centre = ScreenCentre(dlg);
        outerCentre = ScreenCentre(dlg);
        // Nested in the outer answer and set up before the click on the row's button. That click
        // blocks until the edit dialog is closed, and only then is Close pressed, which ends
        // Execute.
        AnswerModal<TKeyCommandEditDlg>([&](TKeyCommandEditDlg &edit) {
            editCentre = ScreenCentre(edit);
            editOwner = edit.parentWidget();
            edit.btnCancel->click();
        });
        dlg.EditButton(0)->click();
        dlg.btnClose->click();
    });
    EXPECT_EQ(TKeyCommandsDlg::Execute(FSettings, &mainWindow), QDialog::Accepted);
    ASSERT_TRUE(*answered);
    EXPECT_TRUE(modal);
    EXPECT_LE((centre - ScreenCentre(mainWindow)).manhattanLength(), 4);
    // The owner is set only inside the inner answer, so this also shows that the edit dialog did
    // open.
    EXPECT_NE(editOwner, nullptr);
    EXPECT_LE((editCentre - outerCentre).manhattanLength(), 4);
    EXPECT_TRUE(mainWindow.findChildren<TKeyCommandsDlg *>().isEmpty());
    // findChildren searches all levels, so an edit dialog left under the shortcuts dialog would be
    // found too.
    EXPECT_TRUE(mainWindow.findChildren<TKeyCommandEditDlg *>().isEmpty());
}

} // namespace
