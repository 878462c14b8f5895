// The main window with a fake server and a recording player: its controls, the first show, the
// port rules, starting and stopping the server, and what reaches the INI file when.
#include "MainWindowSupport.h"
#include "config/u_IniFile.h"
#include "forms/res_Main.h"
#include "forms/u_ErrorBox.h"
#include "forms/u_PortEdit.h"

#include <QCheckBox>
#include <QDialog>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace
{

// Each test builds its window as a local variable, so the window goes before the fixture members
// it works on: the player, the playback controller and the fake server's state, into which the
// fake still writes as it is destroyed.
class MainForm : public ::testing::Test, public TMainWindowFixture
{
protected:
    // Reads the file itself and not the settings object, so a value seen here has really been
    // saved. A missing entry gives -1.
    [[nodiscard]] int IniPort() const
    {
        return TIniFile(IniFile).ReadInteger("Settings", "Port", -1);
    }
    [[nodiscard]] bool IniAutoStart() const
    {
        // A missing entry reads as false as well, so a false result means something only after a
        // true one has been seen.
        return TIniFile(IniFile).ReadBool("Settings", "AutoStart", false);
    }

    /// Types `keys` into the port field one by one, recording the INI file's port after each.
    std::vector<int> TypeIntoPort(TMainForm &form, const std::string &keys)
    {
        // Holds one port per key: typing "8080" into an empty field gives 8, 80, 808, 8080. The
        // field is not cleared first, so keys add to the text that is already there.
        std::vector<int> ports;
        for (char c : keys) {
            QTest::keyClick(form.edtPort, c);
            ports.push_back(IniPort());
        }
        return ports;
    }

    // Empties the field with keystrokes, so that the field sees the change as a user's edit. The
    // saved port is 1 afterwards, because that is how an empty field reads.
    static void ClearPort(TMainForm &form)
    {
        form.edtPort->setFocus();
        QTest::keyClick(form.edtPort, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(form.edtPort, Qt::Key_Delete);
    }
};

TEST_F(MainForm, ControlsCaptionsAndGeometry)
{
    // The window is not shown until the end of this test, so captions, sizes and positions must
    // already be right when the constructor returns.
    auto form = MakeForm();
    EXPECT_EQ(form->windowTitle(), "Lumbrel");
    EXPECT_EQ(form->size(), QSize(269, 485));
    EXPECT_EQ(form->minimumSize(), form->maximumSize()) << "the window cannot be resized";
    EXPECT_FALSE(form->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(form->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_EQ(form->font().pixelSize(), 11);

    struct TRow {
        QWidget *Control;
        QWidget *Parent;
        QRect Rect;
        QString Caption;
    };
    // Positions are relative to the parent in the same row. The button's caption is still plain
    // "Activate" here; it becomes "&Activate", with its accelerator, at the first show.
    const TRow rows[] = {
        {form->gbSettings, form.get(), {8, 8, 253, 177}, "Server Settings"},
        {form->chkAutoStartServer,
         form->gbSettings,
         {8, 20, 241, 17},
         "Activate Web &Server when Server Launches"},
        {form->Label1, form->gbSettings, {8, 44, 56, 13}, "Server &Port:"},
        {form->edtPort, form->gbSettings, {72, 44, 81, 22}, {}},
        {form->btnConfFiles,
         form->gbSettings,
         {12, 76, 229, 25},
         "&Configure Served Video Files..."},
        {form->btnConfigPage,
         form->gbSettings,
         {12, 108, 229, 25},
         "Configure &Web Page Settings..."},
        {form->btnKeyCommands, form->gbSettings, {12, 140, 229, 25}, "Configure &Key Commands..."},
        {form->pnlStatus, form.get(), {8, 196, 169, 25}, "Server Not Active"},
        {form->btnActivate, form.get(), {184, 196, 77, 25}, "Activate"},
        {form->pnlPlayer, form.get(), {8, 232, 253, 245}, {}},
    };
    for (const TRow &row : rows) {
        SCOPED_TRACE(row.Control->metaObject()->className());
        EXPECT_EQ(row.Control->parentWidget(), row.Parent);
        if (row.Control == form->Label1) {
            // A label is as wide as its caption in the font at hand, at least as designed.
            EXPECT_EQ(row.Control->pos(), row.Rect.topLeft());
            EXPECT_GE(row.Control->width(), row.Rect.width());
            // The label may be cut at 64 pixels, the room before the port field: starting at x = 8
            // with width 64 its right edge is 71, just short of the field at 72.
            EXPECT_GE(row.Control->width(), std::min(row.Control->sizeHint().width(), 64));
            EXPECT_LT(row.Control->geometry().right(), form->edtPort->x());
        } else {
            EXPECT_EQ(row.Control->geometry(), row.Rect);
        }
        // Check boxes and push buttons both take this branch. A control that matches none of the
        // three casts gets no caption check, so the empty caption of the port field is not
        // compared.
        if (auto *b = qobject_cast<QAbstractButton *>(row.Control)) {
            EXPECT_EQ(b->text(), row.Caption);
        } else if (auto *l = qobject_cast<QLabel *>(row.Control)) {
            EXPECT_EQ(l->text(), row.Caption);
        } else if (auto *g = qobject_cast<QGroupBox *>(row.Control)) {
            EXPECT_EQ(g->title(), row.Caption);
        }
    }
    // Every caption fits its control in the font at hand.
    EXPECT_LE(form->chkAutoStartServer->sizeHint().width(), 241);
    // The "&" is not drawn, so it is taken out before measuring. Each caption must leave 8 pixels
    // free: at most 69 of the 77 on the activate button, 221 of the 229 on the others.
    for (const QPushButton *b :
         {form->btnConfFiles, form->btnConfigPage, form->btnKeyCommands, form->btnActivate})
        EXPECT_LE(b->fontMetrics().horizontalAdvance(b->text().remove('&')), b->width() - 8);
    EXPECT_EQ(form->Label1->buddy(), form->edtPort);
    EXPECT_EQ(form->edtPort->minimum(), 1);
    EXPECT_EQ(form->edtPort->maximum(), 32767);
    EXPECT_EQ(form->edtPort->value(), 80);
    EXPECT_EQ(form->edtPort->singleStep(), 1);
    EXPECT_NE(form->pnlPlayer->focusPolicy(), Qt::NoFocus);

    // Tab order follows the table.
    const QWidget *order[] = {form->chkAutoStartServer, form->edtPort,        form->btnConfFiles,
                              form->btnConfigPage,      form->btnKeyCommands, form->btnActivate,
                              form->pnlPlayer};
    // Seven controls make six pairs. The focus chain is a ring, so what follows the last control
    // is left unchecked.
    for (std::size_t i = 0; i + 1 < std::size(order); ++i) {
        // Skipping what takes no focus by the Tab key, and the spin field's own line edit.
        const QWidget *next = order[i]->nextInFocusChain();
        // From the port field, for example, the walk passes the field's own line edit, a
        // descendant, and ends at the first configuration button.
        while (next && (!(next->focusPolicy() & Qt::TabFocus) || order[i]->isAncestorOf(next)))
            next = next->nextInFocusChain();
        EXPECT_EQ(next, order[i + 1]) << i;
    }

    // The video fills the panel inside its border.
    ShowActive(*form);
    EXPECT_EQ(Video->parentWidget(), form->pnlPlayer);
    // The panel is 253 by 245 with a border of 2 on each side, which leaves 249 by 241 for the
    // video.
    EXPECT_EQ(Video->geometry(), QRect(2, 2, 249, 241));
}

TEST_F(MainForm, FullScreenGivesTheWholeWindowToThePlayer)
{
    // An INI file, so that no first start's welcome makes the window taller.
    Dir.Write("lumbrel.ini", "");
    auto form = MakeForm();
    ShowActive(*form);
    form->showFullScreen();
    // The window system may apply the new state later, so the test waits for the size to change
    // before it looks at the layout.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->size() != QSize(269, 485); }, HangGuardMs));
    EXPECT_EQ(form->pnlPlayer->geometry(), form->rect());
    EXPECT_EQ(Video->geometry(), form->pnlPlayer->rect()) << "no border in full screen";

    form->showNormal();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->size() == QSize(269, 485); }, HangGuardMs));
    // Full screen has to leave the fixed size; back in the normal state the window must be fixed
    // again at its old size.
    EXPECT_EQ(form->minimumSize(), form->maximumSize());
    EXPECT_EQ(form->pnlPlayer->geometry(), QRect(8, 232, 253, 245));
    EXPECT_EQ(Video->geometry(), QRect(2, 2, 249, 241));
}

TEST_F(MainForm, FirstShowCopiesTheSettingsWithoutSaving)
{
    struct TCase {
        const char *Ini;
        int FieldValue;
        int ServerPort;
        bool AutoStart;
        int StoredPort; ///< what the settings object keeps until the next store
    };
    // A port outside 1 to 32767 is limited for the field and the server only: 70000 shows and is
    // passed on as 32767, while the settings object keeps 70000. The last row stands for no INI
    // file at all, which gives the defaults.
    const TCase cases[] = {
        {"[Settings]\nPort=0\n", 1, 1, false, 0},
        {"[Settings]\nPort=70000\n", 32767, 32767, false, 70000},
        {"[Settings]\nPort=8080\nAutoStart=1\n", 8080, 8080, true, 8080},
        {"", 80, 80, false, 80},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Ini);
        // Without this, later rows would run on the settings loaded for the first one. The file is
        // also set up anew for each row, because the previous row's window stored its values when
        // it was destroyed.
        TSettings::ReleaseInstance();
        if (*c.Ini)
            Dir.Write("lumbrel.ini", c.Ini);
        else
            std::filesystem::remove(IniFile);
        // Drops the calls of the previous row, including the release recorded when its window was
        // destroyed at the end of the loop body.
        Server = {};
        Player.TakeTexts();

        auto form = MakeForm();
        EXPECT_TRUE(Server.Calls.empty()) << "nothing happens before the first show";
        form->show();
        EXPECT_EQ(form->edtPort->value(), c.FieldValue);
        EXPECT_EQ(form->edtPort->text(), QString::number(c.FieldValue));
        EXPECT_EQ(form->chkAutoStartServer->isChecked(), c.AutoStart);
        // The port is set in every case, and before any start: the row with AutoStart=1 gives
        // "SetPort 8080", "Start 8080", the others a single SetPort.
        std::vector<std::string> expected = {"SetPort " + std::to_string(c.ServerPort)};
        if (c.AutoStart)
            expected.push_back("Start " + std::to_string(c.ServerPort));
        EXPECT_EQ(Server.Calls, expected);
        EXPECT_EQ(form->pnlStatus->text(), c.AutoStart ? "Server Active" : "Server Not Active");
        EXPECT_EQ(form->btnActivate->text(), c.AutoStart ? "De&activate" : "&Activate");
        EXPECT_EQ(Player.TakeTexts(), (std::vector<std::string>{"SetAutoStart 0", "SetVolume 100",
                                                                "SetRate 1.000000"}));
        // Filling the field must not count as a change by the user; otherwise the settings would
        // now hold 32767 instead of 70000, and the file would have been rewritten.
        EXPECT_EQ(TSettings::Instance().Port, c.StoredPort);
        // The first show reads the file and writes nothing.
        if (*c.Ini)
            EXPECT_EQ(Ini(), c.Ini);
        else
            EXPECT_FALSE(std::filesystem::exists(IniFile));

        // A later show changes nothing.
        form->hide();
        // No row uses 1234, so a second copy from the settings would show up in the field or in
        // the server's calls.
        TSettings::Instance().Port = 1234;
        form->show();
        EXPECT_EQ(form->edtPort->value(), c.FieldValue);
        EXPECT_EQ(Server.Calls, expected);
        EXPECT_TRUE(Player.TakeTexts().empty());
        TSettings::Instance().Port = c.StoredPort;
        form->close();
    }
    EXPECT_TRUE(Errors.empty());
}

TEST_F(MainForm, EveryPortChangeIsSavedAtOnce)
{
    auto form = MakeForm();
    ShowActive(*form);
    ClearPort(*form);
    EXPECT_EQ(form->edtPort->text(), "");
    EXPECT_EQ(IniPort(), 1) << "an empty field reads as 1";
    // A change goes to the server as well as to the file, even while the server is not running.
    EXPECT_EQ(Server.Port, 1);

    EXPECT_EQ(TypeIntoPort(*form, "8080"), (std::vector<int>{8, 80, 808, 8080}));
    EXPECT_EQ(Server.Port, 8080);
    // Each change rewrites the whole file.
    EXPECT_NE(Ini().find("[Keys]"), std::string::npos);

    // Arrow steps are changes too.
    QTest::keyClick(form->edtPort, Qt::Key_Up);
    EXPECT_EQ(IniPort(), 8081);
    QTest::keyClick(form->edtPort, Qt::Key_Down);
    EXPECT_EQ(IniPort(), 8080);

    // A lone sign is not an integer either.
    ClearPort(*form);
    EXPECT_EQ(TypeIntoPort(*form, "-"), (std::vector<int>{1}));
    // The 5 is added to the sign still in the field, making "-5". It is saved as it stands,
    // although it is below the minimum of 1.
    EXPECT_EQ(TypeIntoPort(*form, "5"), (std::vector<int>{-5}));
    EXPECT_TRUE(Errors.empty());
}

TEST_F(MainForm, AValueOutsideTheRangeCountsAsTypedUntilTheFocusLeaves)
{
    auto form = MakeForm();
    ShowActive(*form);
    ClearPort(*form);
    EXPECT_EQ(TypeIntoPort(*form, "40000"), (std::vector<int>{4, 40, 400, 4000, 40000}));
    EXPECT_EQ(form->edtPort->text(), "40000");
    EXPECT_EQ(Server.Port, 40000);

    // Clicking the button takes the focus from the field, which corrects itself first.
    QTest::mouseClick(form->btnActivate, Qt::LeftButton);
    EXPECT_EQ(form->edtPort->text(), "32767");
    EXPECT_EQ(IniPort(), 32767);
    ASSERT_FALSE(Server.Calls.empty());
    // Shows the order: the click moves the focus, the field goes from 40000 to 32767 and passes
    // that on, and only then does the server start. Starting first would have used port 40000.
    EXPECT_EQ(Server.Calls.back(), "Start 32767");

    // The accelerator leaves the focus in the field; the value is corrected all the same.
    QTest::mouseClick(form->btnActivate, Qt::LeftButton);
    // The field is disabled while the server is active; the click above stopped the server, so it
    // can be typed into again.
    ClearPort(*form);
    TypeIntoPort(*form, "0");
    EXPECT_EQ(IniPort(), 0);
    const std::size_t calls = Server.Calls.size();
    bool fieldHadFocus = false;
    // The focus is recorded at the moment of the start, because a successful start disables the
    // field, and a disabled widget loses the focus.
    Server.OnStart = [&] { fieldHadFocus = form->edtPort->hasFocus(); };
    // Goes to the window and not to the button, so that Alt+A is resolved as the accelerator in
    // "&Activate" while the field keeps the focus.
    QTest::keyClick(form->windowHandle(), Qt::Key_A, Qt::AltModifier);
    // An accelerator presses its button after a short animation.
    EXPECT_TRUE(QTest::qWaitFor([&] { return Server.Calls.size() != calls; }, HangGuardMs));
    EXPECT_TRUE(fieldHadFocus);
    EXPECT_EQ(form->edtPort->text(), "1");
    EXPECT_EQ(IniPort(), 1);
    EXPECT_EQ(Server.Calls.back(), "Start 1");
    EXPECT_TRUE(Errors.empty());
}

/// The display for each server state, as UpdateServerState makes it.
void ExpectDisplay(const TMainForm &form, bool active)
{
    SCOPED_TRACE(active ? "active" : "inactive");
    // This colour serves both states: it is the status panel's background while inactive and the
    // port field's background while active.
    const QColor buttonFace = form.palette().color(QPalette::Button);
    EXPECT_EQ(form.btnActivate->text(), active ? "De&activate" : "&Activate");
    EXPECT_EQ(form.pnlStatus->text(), active ? "Server Active" : "Server Not Active");
    // Without automatic filling the label would not paint the palette's window colour, and the
    // check of that colour below would say nothing about what is seen.
    EXPECT_TRUE(form.pnlStatus->autoFillBackground());
    EXPECT_EQ(form.pnlStatus->palette().color(QPalette::Window),
              active ? QColor(0, 255, 0) : buttonFace);
    EXPECT_EQ(form.edtPort->isEnabled(), !active);
    EXPECT_EQ(form.edtPort->palette().color(QPalette::Base),
              active ? buttonFace : QApplication::palette().color(QPalette::Base));
    EXPECT_EQ(form.btnConfFiles->isEnabled(), !active);
    EXPECT_EQ(form.btnConfigPage->isEnabled(), !active);
    EXPECT_EQ(form.btnKeyCommands->isEnabled(), !active);
    // These two stay usable in both states; the button is also the way to stop a running server.
    EXPECT_TRUE(form.chkAutoStartServer->isEnabled());
    EXPECT_TRUE(form.btnActivate->isEnabled());
}

TEST_F(MainForm, ActivateAndDeactivateFollowTheServersOwnState)
{
    Dir.Write("lumbrel.ini", "[Settings]\nPort=8000\n");
    auto form = MakeForm();
    ShowActive(*form);
    ExpectDisplay(*form, false);

    QTest::mouseClick(form->btnActivate, Qt::LeftButton);
    ExpectDisplay(*form, true);
    QTest::mouseClick(form->btnActivate, Qt::LeftButton);
    ExpectDisplay(*form, false);
    // SetPort comes from the first show alone. Starting and stopping with an unchanged port does
    // not set it again.
    EXPECT_EQ(Server.Calls, (std::vector<std::string>{"SetPort 8000", "Start 8000", "Stop"}));

    // The button acts on the server's own state, not on what the display shows.
    Server.Active = true;
    QTest::mouseClick(form->btnActivate, Qt::LeftButton);
    EXPECT_EQ(Server.Calls.back(), "Stop");
    ExpectDisplay(*form, false);
    EXPECT_TRUE(Errors.empty());
}

TEST_F(MainForm, AFailedStartOrStopIsShownAndTheDisplayStaysAsItWas)
{
    Dir.Write("lumbrel.ini", "[Settings]\nPort=8000\n");
    auto form = MakeForm();
    ShowActive(*form);

    Server.StartError = "Could not bind socket. Address and port are already in use.";
    QTest::mouseClick(form->btnActivate, Qt::LeftButton);
    // The fake throws before it records the call or becomes active, so the message is the only
    // trace of the attempt.
    EXPECT_EQ(Errors, std::vector<std::string>{Server.StartError});
    ExpectDisplay(*form, false);

    // After the port is changed, the next press listens on the new port.
    Server.StartError.clear();
    // Possible without any other step, since the failed start left the field enabled.
    ClearPort(*form);
    TypeIntoPort(*form, "8001");
    QTest::mouseClick(form->btnActivate, Qt::LeftButton);
    EXPECT_EQ(Server.Calls.back(), "Start 8001");
    ExpectDisplay(*form, true);

    // The fake throws before it clears its active state, so the server really is still running and
    // the display has to go on saying so.
    Server.StopError = "Terminate Thread Timeout";
    QTest::mouseClick(form->btnActivate, Qt::LeftButton);
    EXPECT_EQ(Errors.back(), "Terminate Thread Timeout");
    ExpectDisplay(*form, true);
    Server.StopError.clear();
}

TEST_F(MainForm, AFailedAutomaticStartStillBringsTheWindowUp)
{
    Dir.Write("lumbrel.ini", "[Settings]\nPort=8000\nAutoStart=1\n");
    Server.StartError = "Could not bind socket. Address and port are already in use.";
    auto form = MakeForm();
    ShowActive(*form);
    // Getting this far already shows that the exception did not escape from the show event.
    EXPECT_EQ(Errors, std::vector<std::string>{Server.StartError});
    ExpectDisplay(*form, false);
    EXPECT_TRUE(form->chkAutoStartServer->isChecked());
    EXPECT_EQ(Player.TakeTexts().size(), 3u) << "the player is set up all the same";

    // The change handlers work: the guard flag is clear again.
    QTest::keyClick(form->edtPort, Qt::Key_Up);
    // A flag left set by the failed start would make the handler ignore this step, and the file
    // would still say 8000.
    EXPECT_EQ(IniPort(), 8001);
}

TEST_F(MainForm, TheAutoStartBoxIsSavedAtOnceAndLeavesTheServerAlone)
{
    Dir.Write("lumbrel.ini", "[Settings]\nPort=8000\n");
    auto form = MakeForm();
    ShowActive(*form);
    // The server runs first, so that a box handler that started or stopped it would add to the
    // recorded calls.
    QTest::mouseClick(form->btnActivate, Qt::LeftButton);
    const auto calls = Server.Calls;

    form->chkAutoStartServer->click();
    EXPECT_TRUE(IniAutoStart());
    form->chkAutoStartServer->click();
    EXPECT_FALSE(IniAutoStart());
    EXPECT_EQ(IniPort(), 8000);
    EXPECT_EQ(Server.Calls, calls);
    ExpectDisplay(*form, true);
}

TEST_F(MainForm, ClosingWhileActiveStopsTheServerAndSaves)
{
    Dir.Write("lumbrel.ini", "[Settings]\nPort=0\nAutoStart=1\n");
    auto form = MakeForm();
    ShowActive(*form);
    TSettings::Instance().Port = 0; // the stored value stays until the next save
    form->close();
    form.reset();
    // The window destroys the server while it is still active and does not call Stop first; that
    // would have been recorded as "Stop" followed by a plain "Released".
    EXPECT_EQ(Server.Calls.back(), "Released active");
    // The field's corrected value replaces the 0 in the settings object.
    EXPECT_EQ(IniPort(), 1);
    EXPECT_TRUE(IniAutoStart());

    // A window that was never shown stores nothing.
    Dir.Write("lumbrel.ini", "[Settings]\nPort=5\n");
    MakeForm().reset();
    // Comparing the whole text also catches a save that kept the port but added other sections.
    EXPECT_EQ(Ini(), "[Settings]\nPort=5\n");
}

TEST_F(MainForm, ASaveThatFailsIsShown)
{
    auto form = MakeForm();
    ShowActive(*form);
    // A directory in the file's place makes the write fail whatever rights the user running the
    // tests has.
    std::filesystem::create_directory(IniFile + ".dir");
    TSettings::Instance().IniFileName = IniFile + ".dir";
    form->chkAutoStartServer->click();
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_EQ(Errors[0], "Unable to write to " + IniFile + ".dir");
    // The window saves again when it is destroyed at the end of the test, so the path must be
    // usable by then.
    TSettings::Instance().IniFileName = IniFile;
}

TEST_F(MainForm, AnIniFileThatCouldNotBeReadIsShownAtTheFirstShow)
{
    // The FIFO must exist before anything loads the settings. Opening it for reading would block,
    // as nobody writes to it, so its type has to be checked first.
    ASSERT_EQ(mkfifo(IniFile.c_str(), 0644), 0);
    auto form = MakeForm();
    ShowActive(*form);
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_EQ(Errors[0], TSettings::Instance().LoadProblem());
    EXPECT_NE(Errors[0].find(IniFile + " is not a regular file"), std::string::npos);
    EXPECT_EQ(form->edtPort->TypedValue(), 80) << "the defaults are in use";
    // A second show tells nothing new.
    form->hide();
    ShowActive(*form);
    EXPECT_EQ(Errors.size(), 1u);
}

TEST_F(MainForm, ErrorsGoToStderrWhenNobodyIsThereToCloseABox)
{
    auto form = MakeForm();
    ShowActive(*form);
    std::filesystem::create_directory(IniFile + ".dir");
    TSettings::Instance().IniFileName = IniFile + ".dir";
    // This setting is global and the fixture does not reset it, so it is switched back below
    // before the checks.
    SetErrorBoxUnattended(true);
    testing::internal::CaptureStderr();
    form.reset(); // stores port and auto-start
    // The capture surrounds only the destruction of the window, so the exact comparison below also
    // proves that the failure is reported once.
    const std::string said = testing::internal::GetCapturedStderr();
    SetErrorBoxUnattended(false);
    TSettings::Instance().IniFileName = IniFile;
    EXPECT_TRUE(Errors.empty()) << "a box was shown";
    EXPECT_EQ(said, "lumbrel: Unable to write to " + IniFile + ".dir\n");
}

TEST_F(MainForm, TheConfigurationButtonsOpenTheirDialogsModally)
{
    auto form = MakeForm();
    ShowActive(*form);
    QPushButton *buttons[] = {form->btnConfFiles, form->btnConfigPage, form->btnKeyCommands};
    for (QPushButton *button : buttons) {
        SCOPED_TRACE(button->text().toStdString());
        QDialog *seen = nullptr;
        QWidget *owner = nullptr;
        // Queued before the click, because the click does not return until the dialog closes. The
        // timer fires inside the dialog's own event loop and closes it from there.
        QTimer::singleShot(0, [&] {
            seen = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (seen) {
                // The owner is read while the dialog still exists; after the click, `seen` is only
                // compared with null and never followed.
                owner = seen->parentWidget();
                seen->reject();
            } else if (QApplication::activeModalWidget()) {
                ADD_FAILURE() << QApplication::activeModalWidget()->metaObject()->className();
            }
        });
        button->click();
        ASSERT_NE(seen, nullptr);
        EXPECT_EQ(owner, form.get());
        // The dialog is gone once it has closed.
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
    EXPECT_TRUE(Errors.empty());
}

} // namespace
