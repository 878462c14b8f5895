// The main window: the HTTP server's settings and state, the configuration dialogs' buttons, the
// embedded player, and the keyboard shortcuts that drive it.
#pragma once

#include "playback/u_Commands.h"

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>

class IPlayer;
class IServerControl;
class QCheckBox;
class QFrame;
class QGroupBox;
class QKeyEvent;
class QLabel;
class QPushButton;
class QWindow;
class TPlaybackController;
class TPortEdit;
class TRemoteAddressDlg;
class TWelcomePanel;

class TMainForm : public QWidget
{
    Q_OBJECT
public:
    /// `video` is the player's widget; it is put into pnlPlayer and fills it. `playback` carries
    /// out the keyboard's commands. The player and the player routines must outlive the window.
    TMainForm(IPlayer &player, TPlaybackController &playback, QWidget *video,
              QWidget *parent = nullptr);
    /// Stores port and auto-start (after the first show), then stops and releases the server.
    ~TMainForm() override;

    /// The HTTP server that the window starts and stops; owned from now on. Set it before the
    /// first show.
    void SetServer(std::unique_ptr<IServerControl> server);
    /// The key handler: `key` is a virtual-key code, `shift` the modifiers held. Every keystroke
    /// of the window reaches it before the focused control, which then gets it as usual.
    void FormKeyDown(uint16_t &key, TShiftState shift);

    QGroupBox *gbSettings;
    QCheckBox *chkAutoStartServer;
    QLabel *Label1;
    TPortEdit *edtPort;
    QPushButton *btnConfFiles;
    QPushButton *btnConfigPage;
    QPushButton *btnKeyCommands;
    QLabel *pnlStatus;
    QPushButton *btnActivate;
    QFrame *pnlPlayer;
    /// The first start's welcome at the bottom, which the window grows by: shown when there was
    /// no INI file at all, until one of its choices is made; null otherwise.
    QPointer<TWelcomePanel> pnlWelcome;

    /// The port that "Serve" of the welcome sets.
    static constexpr int WelcomePort = 8080;

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void FormCreate();
    void FormShow();
    void FormDestroy();
    void UpdateServerState();
    void StoreServerSettings();

    void btnActivateClick();
    void chkAutoStartServerClick();
    void edtPortChange();
    void btnConfFilesClick();
    void btnConfigPageClick();
    void btnKeyCommandsClick();
    /// A click on the status panel while the server is active: the remote's address window.
    void pnlStatusClick();

    /// Opens the remote's address window, or brings it forward.
    void ShowRemoteAddress();
    /// The tooltip of the status panel: where the remote is, and that a click shows its code.
    void UpdateStatusTip();
    /// The window's size out of full screen: the design's, and the welcome's below it.
    [[nodiscard]] QSize DesignedSize() const;

    void ShowWelcome();
    void CloseWelcome();
    /// Serves the videos folder alone on WelcomePort, started now and at every start; saves.
    void WelcomeServeClick();
    void WelcomeChooseClick();
    void WelcomeNotNowClick();

    /// Hands one keystroke of the window to FormKeyDown.
    void PreviewKey(const QKeyEvent &event);

    IPlayer &FPlayer;
    TPlaybackController &FPlayback;
    std::unique_ptr<IServerControl> svrMain;

    bool FLoading = false;
    bool FInitialized = false;
    bool FFullScreen = false;

    /// The native window whose key events are previewed.
    QPointer<QWindow> FPreviewWindow;
    QPointer<TRemoteAddressDlg> FRemoteAddress;
    /// The last key press seen as a shortcut override: its key press, if it still comes, has
    /// been handled already.
    struct TPreviewed {
        int Key = 0;
        int Modifiers = 0;
        quint64 Timestamp = 0;
        bool Pending = false;
    } FPreviewed;
};
