// The main window.
#include "forms/f_Main.h"

#include "base/u_NetAddresses.h"
#include "config/u_Settings.h"
#include "forms/f_ConfigFiles.h"
#include "forms/f_ConfigPage.h"
#include "forms/f_KeyCommands.h"
#include "forms/f_RemoteAddress.h"
#include "forms/res_Main.h"
#include "forms/u_ErrorBox.h"
#include "forms/u_PortEdit.h"
#include "forms/u_QtKeys.h"
#include "forms/u_ServerControl.h"
#include "forms/u_WelcomePanel.h"
#include "playback/u_Playback.h"
#include "playback/u_Player.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <filesystem>
#include <iostream>

namespace
{

constexpr int ClientWidth = 269;
constexpr int ClientHeight = 485;
const QRect PlayerRect(8, 232, 253, 245);
/// The player panel's border; the video fills the 249 by 241 pixels inside it.
constexpr int PlayerBorder = 2;

QString Text(const char *text)
{
    return QString::fromUtf8(text);
}

} // namespace

TMainForm::TMainForm(IPlayer &player, TPlaybackController &playback, QWidget *video,
                     QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      FPlayer(player), FPlayback(playback)
{
    setWindowTitle(Text(res_Main::AppTitle));
    // The controls' sizes were made for a narrow sans serif of 11 pixels: take the nearest at
    // hand.
    QFont f = font();
    f.setFamilies({QStringLiteral("Microsoft Sans Serif"), QStringLiteral("MS Sans Serif"),
                   QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                   QStringLiteral("Arial"), QStringLiteral("Nimbus Sans"), f.family()});
    f.setPixelSize(11);
    setFont(f);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Button));
    setPalette(pal);
    setAutoFillBackground(true);
    setFixedSize(ClientWidth, ClientHeight);

    // Created in tab order.
    gbSettings = new QGroupBox(Text(res_Main::ServerSettings), this);
    gbSettings->setGeometry(8, 8, 253, 177);
    chkAutoStartServer = new QCheckBox(Text(res_Main::AutoStartServer), gbSettings);
    chkAutoStartServer->setGeometry(8, 20, 241, 17);
    Label1 = new QLabel(Text(res_Main::ServerPort), gbSettings);
    // The longest caption sets how narrow the font must be; a wider font is squeezed to fit.
    for (int stretch = 100; chkAutoStartServer->sizeHint().width() > 241 && stretch > 75;) {
        stretch -= 5;
        f.setStretch(stretch);
        setFont(f);
    }
    // A label takes the width of its caption, at least the designed one, up to the field.
    Label1->setGeometry(8, 44, std::clamp(Label1->sizeHint().width(), 56, 64), 13);
    edtPort = new TPortEdit(gbSettings);
    edtPort->setGeometry(72, 44, 81, 22);
    Label1->setBuddy(edtPort);
    btnConfFiles = new QPushButton(Text(res_Main::ConfFiles), gbSettings);
    btnConfFiles->setGeometry(12, 76, 229, 25);
    btnConfigPage = new QPushButton(Text(res_Main::ConfigPage), gbSettings);
    btnConfigPage->setGeometry(12, 108, 229, 25);
    btnKeyCommands = new QPushButton(Text(res_Main::KeyCommands), gbSettings);
    btnKeyCommands->setGeometry(12, 140, 229, 25);

    pnlStatus = new QLabel(Text(res_Main::ServerNotActive), this);
    pnlStatus->setGeometry(8, 196, 169, 25);
    pnlStatus->setFrameStyle(QFrame::Box | QFrame::Sunken); // lowered outside, raised inside
    pnlStatus->setAlignment(Qt::AlignCenter);
    pnlStatus->setAutoFillBackground(true);
    pnlStatus->installEventFilter(this);
    btnActivate = new QPushButton(Text(res_Main::ActivateInitial), this);
    btnActivate->setGeometry(184, 196, 77, 25);

    pnlPlayer = new QFrame(this);
    pnlPlayer->setGeometry(PlayerRect);
    pnlPlayer->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    pnlPlayer->setLineWidth(PlayerBorder);
    pnlPlayer->setFocusPolicy(Qt::StrongFocus);
    auto *playerLayout = new QVBoxLayout(pnlPlayer);
    playerLayout->setContentsMargins(0, 0, 0, 0);
    playerLayout->setSpacing(0);
    if (video)
        playerLayout->addWidget(video);

    setTabOrder(chkAutoStartServer, edtPort);
    setTabOrder(edtPort, btnConfFiles);
    setTabOrder(btnConfFiles, btnConfigPage);
    setTabOrder(btnConfigPage, btnKeyCommands);
    setTabOrder(btnKeyCommands, btnActivate);
    setTabOrder(btnActivate, pnlPlayer);

    connect(chkAutoStartServer, &QCheckBox::toggled, this, [this] { chkAutoStartServerClick(); });
    connect(edtPort, &TPortEdit::PortChanged, this, [this] { edtPortChange(); });
    connect(btnActivate, &QPushButton::clicked, this, [this] { btnActivateClick(); });
    connect(btnConfFiles, &QPushButton::clicked, this, [this] { btnConfFilesClick(); });
    connect(btnConfigPage, &QPushButton::clicked, this, [this] { btnConfigPageClick(); });
    connect(btnKeyCommands, &QPushButton::clicked, this, [this] { btnKeyCommandsClick(); });

    if (const QScreen *s = screen())
        move(s->availableGeometry().center() - rect().center());

    FormCreate();
}

TMainForm::~TMainForm()
{
    // The controls outlive this body and may still lose the focus: their handlers must not run
    // on a window that is going. A typed port outside the range is corrected before it is stored.
    disconnect(edtPort, nullptr, this, nullptr);
    disconnect(chkAutoStartServer, nullptr, this, nullptr);
    if (FPreviewWindow)
        FPreviewWindow->removeEventFilter(this);
    edtPort->Correct();
    FormDestroy();
    // The server goes before the player routines that its workers may still be waiting for.
    svrMain.reset();
}

void TMainForm::SetServer(std::unique_ptr<IServerControl> server)
{
    svrMain = std::move(server);
}

void TMainForm::FormCreate()
{
    FInitialized = false;
}

void TMainForm::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!FPreviewWindow && windowHandle()) {
        FPreviewWindow = windowHandle();
        FPreviewWindow->installEventFilter(this);
    }
    FormShow();
}

void TMainForm::FormShow()
{
    if (FInitialized)
        return;
    FLoading = true;
    // The first use of the settings object: it is created and loaded here.
    TSettings &settings = TSettings::Instance();
    // Not even an empty file: nobody has chosen anything yet. Nothing is written until they do.
    std::error_code noFile;
    const bool firstStart = std::filesystem::symlink_status(settings.IniFileName, noFile).type() ==
                            std::filesystem::file_type::not_found;
    // An INI file that could not be read is the owner's to know about before anything is saved.
    if (!settings.LoadProblem().empty())
        ShowErrorBox(this, settings.LoadProblem().c_str());
    if (settings.Port < edtPort->minimum() || settings.Port > edtPort->maximum()) {
        const int port = std::clamp(settings.Port, edtPort->minimum(), edtPort->maximum());
        std::cerr << "lumbrel: the port " << settings.Port << " of " << settings.IniFileName
                  << " is outside " << edtPort->minimum() << " to " << edtPort->maximum() << "; "
                  << port << " is used instead.\n";
    }
    edtPort->setValue(settings.Port);
    chkAutoStartServer->setChecked(settings.AutoStart);
    svrMain->SetPort(edtPort->TypedValue());
    // A failed automatic start is shown; the window still comes up with a matching display.
    if (chkAutoStartServer->isChecked())
        RunGuarded(this, [this] { svrMain->Start(); });
    FLoading = false;
    UpdateServerState();
    if (firstStart)
        ShowWelcome();
    RunGuarded(this, [this] {
        FPlayer.SetAutoStart(false);
        FPlayer.SetVolume(100);
        FPlayer.SetRate(1.0);
    });
    FInitialized = true;
}

void TMainForm::FormDestroy()
{
    if (FInitialized)
        RunGuarded(this, [this] { StoreServerSettings(); });
}

void TMainForm::UpdateServerState()
{
    const bool active = svrMain->Active();
    btnActivate->setText(Text(active ? res_Main::Deactivate : res_Main::Activate));
    pnlStatus->setText(Text(active ? res_Main::ServerActive : res_Main::ServerNotActive));
    QPalette status = pnlStatus->palette();
    status.setColor(QPalette::Window,
                    active ? QColor(0, 255, 0) : palette().color(QPalette::Button));
    pnlStatus->setPalette(status);

    edtPort->setEnabled(!active);
    QPalette port = edtPort->palette();
    port.setColor(QPalette::Base, edtPort->isEnabled()
                                      ? QApplication::palette().color(QPalette::Base)
                                      : palette().color(QPalette::Button));
    edtPort->setPalette(port);
    btnConfFiles->setEnabled(!active);
    btnConfigPage->setEnabled(!active);
    btnKeyCommands->setEnabled(!active);
    // While the server runs, the panel opens the remote's address window.
    pnlStatus->setCursor(active ? Qt::PointingHandCursor : Qt::ArrowCursor);
    UpdateStatusTip();
    if (!active && FRemoteAddress)
        FRemoteAddress->close();
}

void TMainForm::UpdateStatusTip()
{
    if (!svrMain->Active()) {
        pnlStatus->setToolTip(QString());
        return;
    }
    const std::vector<std::string> addresses = RemoteAddresses(edtPort->TypedValue());
    const QString address = QString::fromStdString(
        addresses.empty() ? LoopbackRemoteAddress(edtPort->TypedValue()) : addresses.front());
    pnlStatus->setToolTip(tr("Phone remote: %1").arg(address) + "\n" + tr("Click for the QR code"));
}

void TMainForm::StoreServerSettings()
{
    TSettings &settings = TSettings::Instance();
    settings.AutoStart = chkAutoStartServer->isChecked();
    settings.Port = edtPort->TypedValue();
    settings.Save();
}

void TMainForm::btnActivateClick()
{
    // A click moves the focus here first, which corrects a port typed outside the range; an
    // accelerator does not, so the correction is made here for both.
    edtPort->Correct();
    RunGuarded(this, [this] {
        if (svrMain->Active())
            svrMain->Stop();
        else
            svrMain->Start();
        UpdateServerState();
    });
}

void TMainForm::chkAutoStartServerClick()
{
    if (FLoading)
        return;
    RunGuarded(this, [this] { StoreServerSettings(); });
}

void TMainForm::edtPortChange()
{
    if (FLoading)
        return;
    RunGuarded(this, [this] {
        StoreServerSettings();
        if (!svrMain->Active())
            svrMain->SetPort(edtPort->TypedValue());
    });
}

void TMainForm::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange)
        return;
    // Full screen shows the player alone (the player hides the other controls): the fixed size
    // is lifted and the player panel covers the whole window until the window leaves it.
    const bool fullScreen = windowState().testFlag(Qt::WindowFullScreen);
    if (fullScreen == FFullScreen)
        return;
    FFullScreen = fullScreen;
    if (fullScreen) {
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        pnlPlayer->setFrameStyle(QFrame::NoFrame);
        pnlPlayer->setGeometry(rect());
    } else {
        setFixedSize(DesignedSize());
        pnlPlayer->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        pnlPlayer->setLineWidth(PlayerBorder);
        pnlPlayer->setGeometry(PlayerRect);
    }
}

void TMainForm::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (FFullScreen)
        pnlPlayer->setGeometry(rect());
}

void TMainForm::btnConfFilesClick()
{
    RunGuarded(this, [this] {
        TConfigFilesDlg dlg(TSettings::Instance(), this);
        dlg.exec();
    });
}

void TMainForm::btnConfigPageClick()
{
    RunGuarded(this, [this] {
        TConfigPageDlg dlg(TSettings::Instance(), this);
        dlg.exec();
    });
}

void TMainForm::pnlStatusClick()
{
    if (!svrMain || !svrMain->Active())
        return;
    ShowRemoteAddress();
}

void TMainForm::ShowRemoteAddress()
{
    // One window at a time; a click while it is open brings it forward.
    if (!FRemoteAddress) {
        const int port = edtPort->TypedValue();
        FRemoteAddress = new TRemoteAddressDlg(RemoteAddresses(port), port, this);
        FRemoteAddress->setAttribute(Qt::WA_DeleteOnClose);
    }
    FRemoteAddress->show();
    FRemoteAddress->raise();
    FRemoteAddress->activateWindow();
}

QSize TMainForm::DesignedSize() const
{
    if (!pnlWelcome)
        return {ClientWidth, ClientHeight};
    return {ClientWidth, pnlWelcome->geometry().bottom() + 1 + PlayerRect.left()};
}

void TMainForm::ShowWelcome()
{
    pnlWelcome = new TWelcomePanel(TWelcomePanel::VideosFolder(), PlayerRect.width(), this);
    pnlWelcome->move(PlayerRect.left(), ClientHeight);
    connect(pnlWelcome, &TWelcomePanel::ServeClicked, this, [this] { WelcomeServeClick(); });
    connect(pnlWelcome, &TWelcomePanel::ChooseClicked, this, [this] { WelcomeChooseClick(); });
    connect(pnlWelcome, &TWelcomePanel::NotNowClicked, this, [this] { WelcomeNotNowClick(); });
    pnlWelcome->show();
    if (!FFullScreen)
        setFixedSize(DesignedSize());
}

void TMainForm::CloseWelcome()
{
    if (!pnlWelcome)
        return;
    // Deleted later: this runs in one of its buttons' handlers.
    pnlWelcome->hide();
    pnlWelcome->deleteLater();
    pnlWelcome = nullptr;
    if (!FFullScreen)
        setFixedSize(DesignedSize());
}

void TMainForm::WelcomeServeClick()
{
    if (!pnlWelcome || pnlWelcome->Folder().isEmpty())
        return;
    const QString folder = pnlWelcome->Folder();
    RunGuarded(this, [this, &folder] {
        // The settings change only while the server is stopped.
        if (svrMain->Active())
            svrMain->Stop();
        TSettings &settings = TSettings::Instance();
        settings.ClearDirs();
        TVideoDirectory &dir = settings.AddDir();
        dir.Dir = folder.toStdString();
        dir.Name = QDir(folder).dirName().toStdString();
        FLoading = true;
        edtPort->setValue(WelcomePort);
        chkAutoStartServer->setChecked(true);
        FLoading = false;
        StoreServerSettings();
        CloseWelcome();
        svrMain->SetPort(WelcomePort);
        svrMain->Start();
        UpdateServerState();
        ShowRemoteAddress();
    });
    UpdateServerState();
}

void TMainForm::WelcomeChooseClick()
{
    RunGuarded(this, [this] {
        // A served folder chosen is the choice made; a cancelled dialog leaves the welcome.
        TSettings &settings = TSettings::Instance();
        if (TConfigFilesDlg(settings, this).exec() != QDialog::Accepted)
            return;
        StoreServerSettings();
        CloseWelcome();
    });
}

void TMainForm::WelcomeNotNowClick()
{
    // The file that is now written keeps the welcome from coming back.
    RunGuarded(this, [this] {
        StoreServerSettings();
        CloseWelcome();
    });
}

void TMainForm::btnKeyCommandsClick()
{
    RunGuarded(this, [this] {
        TKeyCommandsDlg dlg(TSettings::Instance(), this);
        dlg.exec();
    });
}

bool TMainForm::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == pnlStatus) {
        if (event->type() == QEvent::MouseButtonRelease &&
            static_cast<const QMouseEvent &>(*event).button() == Qt::LeftButton)
            pnlStatusClick();
        return QWidget::eventFilter(watched, event);
    }
    if (watched != FPreviewWindow)
        return QWidget::eventFilter(watched, event);
    // The window sees each key press first as a shortcut override (before accelerators may take
    // it) and then, unless an accelerator took it, as the key press itself.
    switch (event->type()) {
    case QEvent::ShortcutOverride: {
        const auto &key = static_cast<const QKeyEvent &>(*event);
        FPreviewed = {key.key(), static_cast<int>(key.modifiers()), key.timestamp(), true};
        PreviewKey(key);
        break;
    }
    case QEvent::KeyPress: {
        const auto &key = static_cast<const QKeyEvent &>(*event);
        const bool seen = FPreviewed.Pending && FPreviewed.Key == key.key() &&
                          FPreviewed.Modifiers == static_cast<int>(key.modifiers()) &&
                          FPreviewed.Timestamp == key.timestamp();
        FPreviewed.Pending = false;
        if (!seen)
            PreviewKey(key);
        break;
    }
    default:
        break;
    }
    return false;
}

void TMainForm::PreviewKey(const QKeyEvent &event)
{
    uint16_t key = QtKeyToVk(event.key(), event.modifiers());
    const TShiftState shift = QtModsToShift(event.modifiers());
    if (key == 0)
        return;
    RunGuarded(this, [&] { FormKeyDown(key, shift); });
}

void TMainForm::FormKeyDown(uint16_t &key, TShiftState shift)
{
    const int32_t code = TSettings::Instance().KeyCommands.CommandForKey(key, shift);
    if (code != cmd::None) {
        // A shortcut has no path of its own; code 20 enqueues the directory of the file loaded.
        FPlayback.ExecuteKeyCommand(code);
        return;
    }
    if (shift == ssCtrl) {
        switch (key) {
        case 'B':
            FPlayer.Previous();
            break;
        case 'P':
            FPlayer.Play();
            break;
        case 'F':
            FPlayer.Next();
            break;
        case 'S':
            FPlayer.Stop();
            break;
        default:
            break;
        }
    } else if (shift == 0) {
        switch (key) {
        case 'Q':
            FPlayer.Previous();
            break;
        case 'G':
            FPlayer.Play();
            break;
        case 'P':
            FPlayer.Next();
            break;
        default:
            break;
        }
    }
}
