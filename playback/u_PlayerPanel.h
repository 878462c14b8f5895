// The player as the main window shows it: the video, a thin control bar under it, and full
// screen on double-click.
#pragma once

#include <QIcon>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QLabel;
class QLayout;
class QShortcut;
class QSlider;
class QToolButton;
class TMpvPlayer;
class TVideoWidget;

/// Owns the libmpv player and shows it. Usage: `auto *panel = new TPlayerPanel(host);` put it
/// in the host's layout before the window is first shown, and hand `panel->Player()` (an
/// IPlayer) to the playback routines. The bar offers play/pause, stop, a position slider with
/// elapsed and total time, and the volume. Double-click on the video toggles full screen: the
/// top-level window goes full screen with every widget but this panel hidden; Esc or another
/// double-click brings everything back.
class TPlayerPanel : public QWidget
{
    Q_OBJECT

public:
    /// `audioOutput` is mpv's "ao" ("null" in tests); empty lets mpv choose. Throws
    /// std::runtime_error when mpv cannot be set up. With `openLater`, mpv's core is made by
    /// OpenPlayer, which must come before anything reaches the player and before the first show.
    explicit TPlayerPanel(QWidget *parent = nullptr, const std::string &audioOutput = {},
                          bool openLater = false);
    void OpenPlayer();
    ~TPlayerPanel() override;

    [[nodiscard]] TMpvPlayer &Player() { return *FPlayer; }
    [[nodiscard]] TVideoWidget *Video() const { return FVideo; }
    [[nodiscard]] bool IsFullScreen() const { return FFullScreen; }
    void SetFullScreen(bool on);

    /// "m:ss", or "h:mm:ss" from one hour on, of whole seconds.
    [[nodiscard]] static QString TimeText(double seconds);

protected:
    void changeEvent(QEvent *event) override;

signals:
    void FullScreenChanged(bool on);
    /// A control of the bar failed; `text` is the player's message.
    void PlayerError(const QString &text);

private:
    /// Runs `action`; an exception it raises becomes PlayerError.
    void Guarded(const std::function<void()> &action);
    void btnPlayPauseClick();
    void btnStopClick();
    void sldPositionChange(int value);
    void sldVolumeChange(int value);
    void PlayerPositionChange(double seconds);
    void PlayerDurationChange(double seconds);
    void UpdatePlayButton();
    /// The bar's icons in the current style.
    void MakeIcons();
    void UpdateTime();

    // Goes before the child widgets; the video widget shares mpv's core and frees its render
    // context before the core goes.
    std::unique_ptr<TMpvPlayer> FPlayer;
    TVideoWidget *FVideo;
    QToolButton *btnPlayPause;
    QToolButton *btnStop;
    QSlider *sldPosition;
    QLabel *lblTime;
    QSlider *sldVolume;
    QShortcut *FLeaveFullScreen;
    QIcon FPlayIcon;
    QIcon FPauseIcon;

    bool FUpdating = false;
    bool FIdle = true;
    bool FPaused = false;
    bool FFullScreen = false;
    double FPosition = 0;
    double FDuration = 0;
    QString FError;
    Qt::WindowStates FSavedState;
    std::vector<QPointer<QWidget>> FHiddenForFullScreen;
    std::vector<std::pair<QPointer<QLayout>, QMargins>> FSavedMargins;
};
