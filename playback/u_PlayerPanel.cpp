// The player panel: video, control bar and full screen.
#include "playback/u_PlayerPanel.h"

#include "playback/u_MpvPlayer.h"
#include "playback/u_VideoWidget.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QShortcut>
#include <QSlider>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

// Lays the video above a control bar and keeps the bar in step with the mpv player the panel owns.
// Clicks and slider moves go to the player through Guarded; what the bar shows comes back
// separately, by the player's signals, which store the state and refresh the widgets. FUpdating is
// set around slider changes that such a signal causes, so that the slider slots do not send them
// to the player as user input. Full screen enlarges the window itself and hides what surrounds the
// panel, keeping a record from which leaving it restores the window.
TPlayerPanel::TPlayerPanel(QWidget *parent, const std::string &audioOutput, bool openLater)
    : QWidget(parent),
      FPlayer(std::make_unique<TMpvPlayer>(TMpvConfig{true, audioOutput, openLater})),
      FVideo(new TVideoWidget(FPlayer->Handle(), this)), btnPlayPause(new QToolButton(this)),
      btnStop(new QToolButton(this)), sldPosition(new QSlider(Qt::Horizontal, this)),
      lblTime(new QLabel(this)), sldVolume(new QSlider(Qt::Horizontal, this)),
      FLeaveFullScreen(new QShortcut(QKeySequence(Qt::Key_Escape), this))
{
    btnPlayPause->setObjectName("btnPlayPause");
    btnStop->setObjectName("btnStop");
    sldPosition->setObjectName("sldPosition");
    lblTime->setObjectName("lblTime");
    sldVolume->setObjectName("sldVolume");
    btnPlayPause->setAutoRaise(true);
    btnStop->setAutoRaise(true);
    MakeIcons();
    btnStop->setToolTip(tr("Stop"));
    // An empty range leaves the knob nowhere to go until PlayerDurationChange sets a length.
    sldPosition->setRange(0, 0);
    sldPosition->setToolTip(tr("Position"));
    sldVolume->setRange(0, 100);
    sldVolume->setMaximumWidth(90);
    sldVolume->setToolTip(tr("Volume"));
    // Set before valueChanged is connected below, so this first value is not sent back to the
    // player.
    sldVolume->setValue(FPlayer->Volume());

    auto *bar = new QHBoxLayout();
    bar->setContentsMargins(2, 1, 2, 1);
    bar->setSpacing(4);
    bar->addWidget(btnPlayPause);
    bar->addWidget(btnStop);
    bar->addWidget(sldPosition, 1);
    bar->addWidget(lblTime);
    bar->addWidget(sldVolume);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(FVideo, 1);
    layout->addLayout(bar);

    connect(btnPlayPause, &QToolButton::clicked, this, &TPlayerPanel::btnPlayPauseClick);
    connect(btnStop, &QToolButton::clicked, this, &TPlayerPanel::btnStopClick);
    connect(sldPosition, &QSlider::valueChanged, this, &TPlayerPanel::sldPositionChange);
    connect(sldVolume, &QSlider::valueChanged, this, &TPlayerPanel::sldVolumeChange);
    connect(FVideo, &TVideoWidget::DoubleClicked, this, [this] { SetFullScreen(!FFullScreen); });
    FLeaveFullScreen->setContext(Qt::WindowShortcut);
    // Enabled only during full screen; otherwise it would take Esc from the rest of the window.
    FLeaveFullScreen->setEnabled(false);
    connect(FLeaveFullScreen, &QShortcut::activated, this, [this] { SetFullScreen(false); });

    TMpvPlayer *player = FPlayer.get();
    connect(player, &TMpvPlayer::PositionChanged, this, &TPlayerPanel::PlayerPositionChange);
    connect(player, &TMpvPlayer::DurationChanged, this, &TPlayerPanel::PlayerDurationChange);
    // The bar follows mpv's notifications rather than asking mpv at every change.
    connect(player, &TMpvPlayer::PauseChanged, this, [this](bool paused) {
        FPaused = paused;
        UpdatePlayButton();
    });
    connect(player, &TMpvPlayer::IdleChanged, this, [this](bool idle) {
        FIdle = idle;
        UpdatePlayButton();
    });

    connect(player, &TMpvPlayer::VolumeChanged, this, [this](int volume) {
        // setValue emits valueChanged before it returns, so the flag has to be up around the call.
        FUpdating = true;
        sldVolume->setValue(volume);
        FUpdating = false;
    });
    connect(player, &TMpvPlayer::FileLoaded, this, [this] {
        FError.clear();
        UpdateTime();
    });
    connect(player, &TMpvPlayer::MediaError, this, [this](const QString &text) {
        FError = text;
        UpdateTime();
    });
    connect(player, &TMpvPlayer::FocusRequested, this,
            [this] { FVideo->setFocus(Qt::OtherFocusReason); });
    UpdatePlayButton();
    UpdateTime();
}

TPlayerPanel::~TPlayerPanel() = default;

// FVideo was given its handle at construction, before this Open, so it gets the handle again
// afterwards. An exception from Open reaches the caller, as Guarded is not used here.
void TPlayerPanel::OpenPlayer()
{
    FPlayer->Open();
    FVideo->SetHandle(FPlayer->Handle());
}

QString TPlayerPanel::TimeText(double seconds)
{
    // Fractions are cut off; negative, infinite and NaN values count as 0 and show "0:00". The
    // finite check comes first because converting such a value to long is undefined.
    const long total = std::isfinite(seconds) && seconds > 0 ? static_cast<long>(seconds) : 0;
    // 3725.9 becomes 3725: h 1, m 62 % 60 = 2, s 5, shown as "1:02:05"; 65 is shown as "1:05".
    const long h = total / 3600, m = total / 60 % 60, s = total % 60;
    if (h > 0)
        return QStringLiteral("%1:%2:%3")
            .arg(h)
            .arg(m, 2, 10, QLatin1Char('0'))
            .arg(s, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QLatin1Char('0'));
}

void TPlayerPanel::Guarded(const std::function<void()> &action)
{
    // No exception may cross Qt's event loop: the error goes to whoever shows it.
    try {
        action();
    } catch (const std::exception &e) {
        emit PlayerError(QString::fromUtf8(e.what()));
    } catch (...) {
        emit PlayerError(QStringLiteral("Unknown error"));
    }
}

void TPlayerPanel::btnPlayPauseClick()
{
    Guarded([this] {
        // Asks the player itself rather than the flags behind the icon. Any state but Playing, so
        // also a scan or the held end, leads to Play.
        if (FPlayer->PlayState() == EPlayState::Playing)
            FPlayer->Pause();
        else
            FPlayer->Play();
    });
}

void TPlayerPanel::btnStopClick()
{
    Guarded([this] { FPlayer->Stop(); });
}

void TPlayerPanel::sldPositionChange(int value)
{
    if (FUpdating)
        return;
    // The slider counts whole seconds, so its value is the position as it stands.
    Guarded([this, value] { FPlayer->SetCurrentPosition(value); });
}

void TPlayerPanel::sldVolumeChange(int value)
{
    if (FUpdating)
        return;
    Guarded([this, value] { FPlayer->SetVolume(value); });
}

void TPlayerPanel::PlayerPositionChange(double seconds)
{
    // Stored even during a drag, so the time label runs on while the knob stays with the user.
    FPosition = seconds;
    // While the user drags the knob, the knob is theirs.
    if (!sldPosition->isSliderDown()) {
        FUpdating = true;
        sldPosition->setValue(static_cast<int>(seconds));
        FUpdating = false;
    }
    UpdateTime();
}

void TPlayerPanel::PlayerDurationChange(double seconds)
{
    FDuration = seconds;
    FUpdating = true;
    // Rounded up so the last part of a second is within reach: 90.4 gives a range to 91. A shorter
    // range can pull the knob back and emit valueChanged, which without FUpdating would seek.
    sldPosition->setRange(0, static_cast<int>(std::ceil(seconds)));
    FUpdating = false;
    UpdateTime();
}

void TPlayerPanel::UpdatePlayButton()
{
    // Both flags are needed: a player with nothing to play may still be unpaused.
    const bool playing = !FIdle && !FPaused;
    // The same two icons every time: a new icon per change would leave a scaled copy of its
    // pixmap in Qt's pixmap cache, and pause changes come with every item and every command.
    btnPlayPause->setIcon(playing ? FPauseIcon : FPlayIcon);
    btnPlayPause->setToolTip(playing ? tr("Pause") : tr("Play"));
}

void TPlayerPanel::MakeIcons()
{
    FPlayIcon = style()->standardIcon(QStyle::SP_MediaPlay);
    FPauseIcon = style()->standardIcon(QStyle::SP_MediaPause);
    btnStop->setIcon(style()->standardIcon(QStyle::SP_MediaStop));
}

void TPlayerPanel::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::StyleChange) {
        MakeIcons();
        // The button holds its own copy of the old style's icon until it is set again.
        UpdatePlayButton();
    }
}

void TPlayerPanel::UpdateTime()
{
    lblTime->setText(TimeText(FPosition) + QStringLiteral(" / ") + TimeText(FDuration));
    // The last media error shows as the label's tooltip, and an empty text removes it; so whoever
    // changes FError calls this afterwards.
    lblTime->setToolTip(FError);
}

void TPlayerPanel::SetFullScreen(bool on)
{
    // A second call with `on` would overwrite FSavedState with the full-screen state and leave
    // nothing to go back to.
    if (on == FFullScreen)
        return;
    QWidget *top = window();
    if (on) {
        FSavedState = top->windowState();
        // Hide everything beside the path from the window down to this panel, and the margins
        // around it, so the video fills the screen without moving out of its GL context.
        for (QWidget *w = this; w != top && w->parentWidget(); w = w->parentWidget()) {
            QWidget *parent = w->parentWidget();
            for (QObject *child : parent->children()) {
                auto *sibling = qobject_cast<QWidget *>(child);
                // Widgets already hidden are left out, so leaving full screen does not reveal
                // them; separate windows such as dialogs are left alone.
                if (sibling && sibling != w && !sibling->isWindow() && !sibling->isHidden()) {
                    sibling->hide();
                    FHiddenForFullScreen.emplace_back(sibling);
                }
            }
            if (QLayout *layout = parent->layout()) {
                FSavedMargins.emplace_back(layout, layout->contentsMargins());
                layout->setContentsMargins(0, 0, 0, 0);
            }
        }
        // Added to the saved flags, so a maximized window keeps that flag and returns to it.
        top->setWindowState(FSavedState | Qt::WindowFullScreen);
        top->show();
    } else {
        top->setWindowState(FSavedState);
        // A widget deleted during full screen has become a null QPointer and is skipped.
        for (const QPointer<QWidget> &w : FHiddenForFullScreen)
            if (w)
                w->show();
        for (const auto &[layout, margins] : FSavedMargins)
            if (layout)
                layout->setContentsMargins(margins);
        FHiddenForFullScreen.clear();
        FSavedMargins.clear();
    }
    // Set before the signal, so that a slot calling SetFullScreen already meets the new state.
    FFullScreen = on;
    FLeaveFullScreen->setEnabled(on);
    emit FullScreenChanged(on);
}
