// The player as the desktop sees it: MPRIS 2 on the session D-Bus, so that media keys, the
// desktop's media applet, playerctl and phone apps that control desktop players reach it.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>

class TMpvPlayer;
class TPlaybackController;

/// Main thread only. Commands from the bus go through the player routines, as keystrokes do, so
/// they get the same on-screen text; state is read from the player and announced through
/// PropertiesChanged and Seeked whoever changed it (web, keyboard, desktop, the media itself).
class TMprisService : public QObject
{
    Q_OBJECT

public:
    /// The bus name; the object path is /org/mpris/MediaPlayer2.
    static constexpr const char *ServiceName = "org.mpris.MediaPlayer2.lumbrel";

    /// `raise` and `quit` carry out the root interface's Raise and Quit.
    TMprisService(TMpvPlayer &player, TPlaybackController &controller, std::function<void()> raise,
                  std::function<void()> quit, QObject *parent = nullptr);
    ~TMprisService() override;
    TMprisService(const TMprisService &) = delete;
    TMprisService &operator=(const TMprisService &) = delete;

    /// Registers on the session bus. false, with one line on stderr saying that the desktop's
    /// media controls are off, when there is no session bus or the name is taken.
    bool Register();

    // What the adaptors ask and do.
    [[nodiscard]] QString PlaybackStatus() const;
    [[nodiscard]] QVariantMap Metadata() const;
    [[nodiscard]] qlonglong PositionUs() const;
    [[nodiscard]] double Volume() const;
    [[nodiscard]] bool CanGoNext() const;
    [[nodiscard]] bool CanGoPrevious() const;
    [[nodiscard]] bool CanPlay() const;
    [[nodiscard]] bool CanSeek() const;
    void Command(int code);
    void PlayPause();
    void SeekBy(qlonglong offsetUs);
    void SetPosition(const QString &trackId, qlonglong positionUs);
    void SetVolume(double volume);
    [[nodiscard]] double Rate() const;
    /// Within the controller's speeds; 0 pauses; NaN, endless or negative: nothing.
    void SetRate(double rate);
    void Raise();
    void Quit();

private:
    /// Gathers the changes of one pass of the event loop into one PropertiesChanged.
    void ScheduleRefresh();
    void Refresh();
    [[nodiscard]] QString TrackId() const;

    TMpvPlayer &FPlayer;
    TPlaybackController &FController;
    std::function<void()> FRaise, FQuit;
    bool FRegistered = false;
    bool FRefreshQueued = false;
    /// Counts the media loaded, for the track id.
    qlonglong FTrack = 0;
    bool FTrackStarting = false; ///< loaded, its first frame not yet out
    QVariantMap FLastSent;
};
