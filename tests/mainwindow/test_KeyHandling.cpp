// Key handling: every keystroke of the window reaches the shortcut table before the focused
// control, runs its command or a fixed fallback key, and then still reaches the control.
#include "MainWindowSupport.h"
#include "forms/u_PortEdit.h"
#include "playback/u_Playback.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QWindow>
#include <gtest/gtest.h>

namespace
{

using Calls = std::vector<std::string>;

class KeyHandling : public ::testing::Test, public TMainWindowFixture
{
protected:
    void SetUp() override
    {
        Form = MakeForm();
        ShowActive(*Form);
        Player.TakeTexts();
        Server.Calls.clear();
        // The focus on a control that takes no keys of its own.
        Form->pnlPlayer->setFocus();
    }

    /// Presses and releases a key through the window, as a keyboard does.
    Calls Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(Form->windowHandle(), key, modifiers);
        return Player.TakeTexts();
    }

    std::unique_ptr<TMainForm> Form;
};

TEST_F(KeyHandling, TheBuiltInShortcutsAndTheFallbackKeys)
{
    struct TCase {
        Qt::Key Key;
        Qt::KeyboardModifiers Modifiers;
        Calls Expected;
    };
    const TCase cases[] = {
        // built-in shortcuts
        {Qt::Key_P, Qt::ControlModifier, {"Play"}},
        {Qt::Key_F8, Qt::NoModifier, {"SetMute 1"}},
        {Qt::Key_F8, Qt::NoModifier, {"SetMute 0"}},
        {Qt::Key_F8, Qt::ControlModifier, {"SetVolume 0"}},
        {Qt::Key_F10, Qt::NoModifier, {"SetVolume 10"}},
        {Qt::Key_S, Qt::ControlModifier, {"Stop"}},
        {Qt::Key_F3, Qt::NoModifier, {"SetCurrentPosition -60"}},
        // fixed keys without modifiers
        {Qt::Key_Q, Qt::NoModifier, {"Previous"}},
        {Qt::Key_G, Qt::NoModifier, {"Play"}},
        {Qt::Key_P, Qt::NoModifier, {"Next"}},
        // neither
        {Qt::Key_P, Qt::ShiftModifier | Qt::ControlModifier, {}},
        {Qt::Key_Q, Qt::ShiftModifier, {}},
        {Qt::Key_G, Qt::AltModifier, {}},
        {Qt::Key_X, Qt::NoModifier, {}},
        {Qt::Key_Control, Qt::ControlModifier, {}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(QKeySequence(c.Key | c.Modifiers).toString().toStdString());
        EXPECT_EQ(Press(c.Key, c.Modifiers), c.Expected);
    }
    EXPECT_TRUE(Errors.empty());
}

TEST_F(KeyHandling, TheFixedCtrlKeysActWhenTheTableHasNoRowForThem)
{
    TKeyCommnds &table = TSettings::Instance().KeyCommands;
    for (int i = 0; i < table.Count(); ++i)
        table.Items(i).Key = 0;
    EXPECT_EQ(Press(Qt::Key_B, Qt::ControlModifier), Calls{"Previous"});
    EXPECT_EQ(Press(Qt::Key_P, Qt::ControlModifier), Calls{"Play"});
    EXPECT_EQ(Press(Qt::Key_F, Qt::ControlModifier), Calls{"Next"});
    EXPECT_EQ(Press(Qt::Key_S, Qt::ControlModifier), Calls{"Stop"});
    EXPECT_EQ(Press(Qt::Key_F8), Calls{});
    // The fixed keys ask for exactly Ctrl.
    EXPECT_EQ(Press(Qt::Key_S, Qt::ControlModifier | Qt::AltModifier), Calls{});
}

TEST_F(KeyHandling, ARebindingTakesEffectAtOnceAndTheEarlierRowWins)
{
    TKeyCommnds &table = TSettings::Instance().KeyCommands;
    TKeyCommand *mute = table.FindByName("Mute");
    ASSERT_NE(mute, nullptr);
    mute->Key = 'K';
    mute->Shift = ssCtrl;
    EXPECT_EQ(Press(Qt::Key_K, Qt::ControlModifier), Calls{"SetMute 1"});
    EXPECT_EQ(Press(Qt::Key_F8), Calls{});

    // "Play" comes before "Volume 0" in the table: its row wins for the same key.
    TKeyCommand *volume0 = table.FindByName("Volume 0");
    ASSERT_NE(volume0, nullptr);
    volume0->Key = 'P';
    volume0->Shift = ssCtrl;
    EXPECT_EQ(Press(Qt::Key_P, Qt::ControlModifier), Calls{"Play"});
}

TEST_F(KeyHandling, TheKeyStillReachesTheFocusedControl)
{
    // Space pauses, and the focused button is pressed as well.
    Form->btnActivate->setFocus();
    EXPECT_EQ(Press(Qt::Key_Space), Calls{"Pause"});
    EXPECT_EQ(Server.Calls, Calls{"Start 80"});

    // A digit bound to a command is typed into the port field all the same.
    QTest::mouseClick(Form->btnActivate, Qt::LeftButton);
    TKeyCommand *volume0 = TSettings::Instance().KeyCommands.FindByName("Volume 0");
    volume0->Key = '5';
    volume0->Shift = 0;
    Form->edtPort->setFocus();
    Form->edtPort->selectAll();
    EXPECT_EQ(Press(Qt::Key_5), Calls{"SetVolume 0"});
    EXPECT_EQ(Form->edtPort->text(), "5");
}

TEST_F(KeyHandling, AnAcceleratorKeyIsSeenBeforeItsControlActs)
{
    TKeyCommand *mute = TSettings::Instance().KeyCommands.FindByName("Mute");
    mute->Key = 'S';
    mute->Shift = ssAlt;
    // Alt+S is the accelerator of the auto-start box: the command runs once, and the box
    // toggles too.
    EXPECT_FALSE(Form->chkAutoStartServer->isChecked());
    EXPECT_EQ(Press(Qt::Key_S, Qt::AltModifier), Calls{"SetMute 1"});
    // An accelerator presses its control after a short animation.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return Form->chkAutoStartServer->isChecked(); }, HangGuardMs));
    EXPECT_TRUE(Form->chkAutoStartServer->isChecked());
    EXPECT_TRUE(Player.TakeTexts().empty()) << "the command ran once";
}

TEST_F(KeyHandling, AnErrorIsShownAndTheNextKeyWorks)
{
    // Enqueue from the keyboard with a file loaded writes a playlist; a playlist path inside a
    // missing directory cannot be written.
    Playback.Play(Dir.File("videos/a.avi"));
    std::filesystem::create_directories(Dir.Path() / "videos");
    TPlaybackController playback(Player, SettingsInstance, Dir.File("missing/lbpl.wpl"));
    auto form = std::make_unique<TMainForm>(Player, playback, nullptr);
    form->SetServer(std::make_unique<TFakeServer>(Server));
    ShowActive(*form);
    playback.Play(Dir.File("videos/a.avi"));
    Player.TakeTexts();
    QTest::keyClick(form->windowHandle(), Qt::Key_E, Qt::ControlModifier);
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_NE(Errors[0].find("missing/lbpl.wpl"), std::string::npos) << Errors[0];
    Player.TakeTexts();
    QTest::keyClick(form->windowHandle(), Qt::Key_G);
    EXPECT_EQ(Player.TakeTexts(), Calls{"Play"});
}

} // namespace
