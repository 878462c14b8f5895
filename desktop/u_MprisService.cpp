// MPRIS 2: the root and Player interfaces as Qt D-Bus adaptors over TMprisService.
#include "desktop/u_MprisService.h"

#include "playback/u_Commands.h"
#include "playback/u_MpvPlayer.h"
#include "playback/u_Playback.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QFileInfo>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>

namespace
{

// Shows the player to the desktop over the session bus. Two adaptors, children of the service,
// turn property reads and method calls from the bus into calls on TMprisService, which reads state
// from TMpvPlayer and passes commands to TPlaybackController. In the other direction, the player's
// signals queue a Refresh, which compares the current values with FLastSent and sends those that
// differ. Register must succeed before anything is announced: until it sets FRegistered, neither
// Seeked nor PropertiesChanged goes out.
const char *const ObjectPath = "/org/mpris/MediaPlayer2";
const char *const PlayerInterface = "org.mpris.MediaPlayer2.Player";
/// The track id MPRIS prescribes when nothing is loaded.
const char *const NoTrack = "/org/mpris/MediaPlayer2/TrackList/NoTrack";

/// Runs a command from the bus; a player error goes to stderr, never into the event loop.
template <typename F> void Guarded(F &&action)
{
    try {
        action();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "lumbrel: desktop media control: %s\n", e.what());
    }
}

} // namespace

/// org.mpris.MediaPlayer2
class TMprisRootAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ CanQuit)
    Q_PROPERTY(bool CanRaise READ CanRaise)
    Q_PROPERTY(bool HasTrackList READ HasTrackList)
    Q_PROPERTY(QString Identity READ Identity)
    Q_PROPERTY(QString DesktopEntry READ DesktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ SupportedUriSchemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ SupportedMimeTypes)

public:
    // The service as parent does two jobs: ExportAdaptors finds adaptors among the children of the
    // registered object, and the parent deletes them, so no other owner is needed.
    explicit TMprisRootAdaptor(TMprisService *service)
        : QDBusAbstractAdaptor(service), FService(*service)
    {
    }
    [[nodiscard]] bool CanQuit() const { return true; }
    [[nodiscard]] bool CanRaise() const { return true; }
    [[nodiscard]] bool HasTrackList() const { return false; }
    [[nodiscard]] QString Identity() const { return QStringLiteral("Lumbrel"); }
    [[nodiscard]] QString DesktopEntry() const { return QStringLiteral("lumbrel"); }
    // Files are chosen from the web pages; the bus opens none.
    [[nodiscard]] QStringList SupportedUriSchemes() const { return {}; }
    [[nodiscard]] QStringList SupportedMimeTypes() const { return {}; }

public slots:
    void Raise() { FService.Raise(); }
    void Quit() { FService.Quit(); }

private:
    TMprisService &FService;
};

/// org.mpris.MediaPlayer2.Player
class TMprisPlayerAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ PlaybackStatus)
    Q_PROPERTY(double Rate READ Rate WRITE SetRate)
    Q_PROPERTY(QVariantMap Metadata READ Metadata)
    Q_PROPERTY(double Volume READ Volume WRITE SetVolume)
    Q_PROPERTY(qlonglong Position READ Position)
    Q_PROPERTY(double MinimumRate READ MinimumRate)
    Q_PROPERTY(double MaximumRate READ MaximumRate)
    Q_PROPERTY(bool CanGoNext READ CanGoNext)
    Q_PROPERTY(bool CanGoPrevious READ CanGoPrevious)
    Q_PROPERTY(bool CanPlay READ CanPlay)
    Q_PROPERTY(bool CanPause READ CanPlay)
    Q_PROPERTY(bool CanSeek READ CanSeek)
    Q_PROPERTY(bool CanControl READ CanControl)

public:
    explicit TMprisPlayerAdaptor(TMprisService *service)
        : QDBusAbstractAdaptor(service), FService(*service)
    {
    }
    [[nodiscard]] QString PlaybackStatus() const { return FService.PlaybackStatus(); }
    // The speed chosen, not a scan's, which the transport commands run apart from it.
    [[nodiscard]] double Rate() const { return FService.Rate(); }
    void SetRate(double value) { FService.SetRate(value); }
    [[nodiscard]] double MinimumRate() const { return TPlaybackController::MinSpeed; }
    [[nodiscard]] double MaximumRate() const { return TPlaybackController::MaxSpeed; }
    [[nodiscard]] QVariantMap Metadata() const { return FService.Metadata(); }
    [[nodiscard]] double Volume() const { return FService.Volume(); }
    void SetVolume(double value) { FService.SetVolume(value); }
    // In microseconds. Refresh leaves it out because it moves all the time during playback;
    // clients ask for it and learn of jumps through Seeked.
    [[nodiscard]] qlonglong Position() const { return FService.PositionUs(); }
    [[nodiscard]] bool CanGoNext() const { return FService.CanGoNext(); }
    [[nodiscard]] bool CanGoPrevious() const { return FService.CanGoPrevious(); }
    // Also answers CanPause, so a stopped or already paused player still reports that it can be
    // paused.
    [[nodiscard]] bool CanPlay() const { return FService.CanPlay(); }
    [[nodiscard]] bool CanSeek() const { return FService.CanSeek(); }
    [[nodiscard]] bool CanControl() const { return true; }

public slots:
    void Next() { FService.Command(cmd::Next); }
    void Previous() { FService.Command(cmd::Previous); }
    void Pause() { FService.Command(cmd::Pause); }
    void PlayPause() { FService.PlayPause(); }
    void Stop() { FService.Command(cmd::Stop); }
    void Play() { FService.Command(cmd::Play); }
    void Seek(qlonglong offset) { FService.SeekBy(offset); }
    void SetPosition(const QDBusObjectPath &trackId, qlonglong position)
    {
        FService.SetPosition(trackId.path(), position);
    }
    // The interface has this method, so it exists and ignores its argument; the empty
    // SupportedUriSchemes tell clients that no address is taken.
    void OpenUri(const QString &) {}

signals:
    void Seeked(qlonglong position);

private:
    TMprisService &FService;
};

TMprisService::TMprisService(TMpvPlayer &player, TPlaybackController &controller,
                             std::function<void()> raise, std::function<void()> quit,
                             QObject *parent)
    : QObject(parent), FPlayer(player), FController(controller), FRaise(std::move(raise)),
      FQuit(std::move(quit))
{
    // No pointer is kept, as the parent owns it. Both adaptors are made here so that they exist
    // when Register exports the object.
    new TMprisRootAdaptor(this);
    auto *playerAdaptor = new TMprisPlayerAdaptor(this);

    // Whoever changed it: these signals come for the web's, the keyboard's and the desktop's
    // commands alike, and for what the media does by itself. What is announced is read from the
    // player's observed state, which never waits for mpv: a refresh follows every change, and
    // mpv's core may be busy for a tenth of a second while files open and close.
    connect(&FPlayer, &TMpvPlayer::ObservedChanged, this, [this] { ScheduleRefresh(); });
    connect(&FPlayer, &TMpvPlayer::FileLoaded, this, [this] {
        // Counts every load, even of the same file again, so that a SetPosition meant for the
        // earlier load no longer matches TrackId.
        ++FTrack;
        FTrackStarting = true;
        ScheduleRefresh();
    });
    connect(&FPlayer, &TMpvPlayer::PlaybackRestarted, this, [this, playerAdaptor] {
        // A new track starts at its start, which its new id says already; a seek is announced.
        if (FRegistered && !FTrackStarting)
            emit playerAdaptor->Seeked(PositionUs());
        // Cleared only after the test above: the first restart after a load is the track's own
        // start, and the next one is a seek and is announced.
        FTrackStarting = false;
        ScheduleRefresh();
    });
}

TMprisService::~TMprisService()
{
    // Gives back only what Register took; after a failed Register there is neither an object nor a
    // name to release.
    if (FRegistered) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.unregisterObject(QString::fromLatin1(ObjectPath));
        bus.unregisterService(QString::fromLatin1(ServiceName));
    }
}

bool TMprisService::Register()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "lumbrel: no session D-Bus, the desktop's media controls are off\n");
        return false;
    }
    // The object goes first, so that a client which sees the name appear can query the player at
    // once.
    if (!bus.registerObject(QString::fromLatin1(ObjectPath), this,
                            QDBusConnection::ExportAdaptors) ||
        !bus.registerService(QString::fromLatin1(ServiceName))) {
        // When only the name was refused, the object is already exported and has to be withdrawn
        // again.
        bus.unregisterObject(QString::fromLatin1(ObjectPath));
        std::fprintf(stderr,
                     "lumbrel: %s is taken on the session D-Bus, the desktop's media "
                     "controls are off\n",
                     ServiceName);
        return false;
    }
    FRegistered = true;
    // With nothing remembered, each value differs from the last sent one, so this Refresh
    // announces all of them. It has to follow FRegistered, without which Refresh returns early.
    FLastSent.clear();
    Refresh();
    return true;
}

QString TMprisService::PlaybackStatus() const
{
    // MPRIS knows three statuses only. Ended is reported as Paused, and a state not named here
    // falls to Playing.
    switch (FPlayer.PlayState()) {
    case EPlayState::Nothing:
    case EPlayState::Stopped:
        return QStringLiteral("Stopped");
    case EPlayState::Paused:
    case EPlayState::Ended:
        return QStringLiteral("Paused");
    default:
        return QStringLiteral("Playing");
    }
}

QString TMprisService::TrackId() const
{
    // Only Nothing gives NoTrack; a stopped or ended item keeps its id. After the third load that
    // is /org/lumbrel/track/3.
    if (FPlayer.PlayState() == EPlayState::Nothing)
        return QString::fromLatin1(NoTrack);
    return QStringLiteral("/org/lumbrel/track/%1").arg(FTrack);
}

QVariantMap TMprisService::Metadata() const
{
    QVariantMap data;
    data.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(TrackId())));
    // Without an item the map holds the track id alone. The early return also makes the front()
    // below valid, which needs a non-empty string.
    const std::string item = FPlayer.CurrentItem();
    if (item.empty())
        return data;
    const QString path = QString::fromStdString(item);
    if (item.front() != '/') {
        // A link: titled as the status titles it, and its own address.
        data.insert(
            QStringLiteral("xesam:title"),
            QString::fromStdString(TPlaybackController::TitleOf(item, FPlayer.MediaTitle())));
        data.insert(QStringLiteral("xesam:url"), path);
    } else {
        // A file's title is its name without the extension, as the pages show it.
        data.insert(QStringLiteral("xesam:title"), QFileInfo(path).completeBaseName());
        data.insert(QStringLiteral("xesam:url"),
                    QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded));
    }
    // The key is left out while the duration is not above 0, rather than claiming a length of
    // zero. 90.5 seconds give 90500000 microseconds.
    if (const double length = FPlayer.Observed().Duration; length > 0)
        data.insert(QStringLiteral("mpris:length"),
                    static_cast<qlonglong>(std::llround(length * 1e6)));
    return data;
}

qlonglong TMprisService::PositionUs() const
{
    return static_cast<qlonglong>(std::llround(FPlayer.CurrentPosition() * 1e6));
}

double TMprisService::Volume() const
{
    // The player counts in percent and MPRIS from 0.0 to 1.0: 80 becomes 0.8. SetVolume converts
    // the other way.
    return FPlayer.Volume() / 100.0;
}

bool TMprisService::CanGoNext() const
{
    const TMpvPlayer::TObserved &now = FPlayer.Observed();
    // Positions count from 0: of three entries, position 1 has a next (2 < 3) and position 2 has
    // none (3 < 3 fails). The first test is needed because -1 would otherwise pass as 0 < 3.
    return now.PlaylistPos >= 0 && now.PlaylistPos + 1 < now.PlaylistCount;
}

bool TMprisService::CanGoPrevious() const
{
    return FPlayer.Observed().PlaylistPos > 0;
}

bool TMprisService::CanPlay() const
{
    return FPlayer.PlayState() != EPlayState::Nothing;
}

bool TMprisService::CanSeek() const
{
    return CanPlay() && FPlayer.Observed().Duration > 0;
}

void TMprisService::Command(int code)
{
    // Guarded keeps a std::exception from leaving, so the refresh below is queued after a failed
    // command too.
    Guarded([&] { FController.ExecuteKeyCommand(code); });
    ScheduleRefresh();
}

void TMprisService::PlayPause()
{
    // Only the Playing state pauses. Any other gets Play, even one that PlaybackStatus reports as
    // Playing through its default case.
    Command(FPlayer.PlayState() == EPlayState::Playing ? cmd::Pause : cmd::Play);
}

void TMprisService::SeekBy(qlonglong offsetUs)
{
    // Dividing by a double keeps fractions of a second, and a negative offset goes back: -2500000
    // becomes -2.5. No refresh is queued, as the position is not among the announced values; the
    // restart that follows a seek emits Seeked.
    Guarded([&] { FController.SeekBy(offsetUs / 1e6); });
}

void TMprisService::SetPosition(const QString &trackId, qlonglong positionUs)
{
    // A stale track id or a position outside the media is ignored, as MPRIS asks.
    const double length = FPlayer.Observed().Duration;
    // The upper bound counts only when the duration is known. With 60 seconds, 60000000 is still
    // accepted and 60000001 is ignored.
    if (trackId != TrackId() || positionUs < 0 || (length > 0 && positionUs > length * 1e6))
        return;
    Guarded([&] { FController.SeekTo(positionUs / 1e6); });
}

void TMprisService::SetVolume(double volume)
{
    // std::clamp lets NaN through, and no level is meant by it or by an endless one: ignored.
    if (!std::isfinite(volume))
        return;
    // Values outside the range are clamped, not refused: 1.7 sets 100, -0.2 sets 0, and 0.456 is
    // rounded to 46.
    Guarded([&] {
        FController.SetVolumeLevel(
            static_cast<int>(std::lround(std::clamp(volume, 0.0, 1.0) * 100)));
    });
}

double TMprisService::Rate() const
{
    return FPlayer.Rate();
}

void TMprisService::SetRate(double rate)
{
    // Not a number or endless: no speed is meant. 0 means Pause; below it, nothing.
    if (!std::isfinite(rate) || rate < 0)
        return;
    if (rate == 0) {
        Command(cmd::Pause);
        return;
    }
    // The rate is finite and above 0 here, but it has not been compared with MinSpeed and
    // MaxSpeed; SetSpeed gets it as the client sent it.
    Guarded([&] { FController.SetSpeed(rate); });
    ScheduleRefresh();
}

void TMprisService::Raise()
{
    // Calling an empty std::function would throw std::bad_function_call, hence the test here and
    // in Quit.
    if (FRaise)
        FRaise();
}

// The zero timer runs FQuit from the event loop, after this call has returned. With `this` as its
// context, the timer is dropped if the service is destroyed first.
void TMprisService::Quit()
{
    // After the reply: quitting ends the loop that would send it.
    if (FQuit)
        QTimer::singleShot(0, this, [this] { FQuit(); });
}

void TMprisService::ScheduleRefresh()
{
    // One queued Refresh serves all changes up to the moment it runs: a load followed by three
    // observed changes in the same pass makes one signal.
    if (!FRegistered || FRefreshQueued)
        return;
    FRefreshQueued = true;
    QTimer::singleShot(0, this, [this] { Refresh(); });
}

void TMprisService::Refresh()
{
    // Cleared before anything can return; if it stayed set, ScheduleRefresh would never queue
    // another.
    FRefreshQueued = false;
    if (!FRegistered)
        return;
    QVariantMap now;
    now.insert(QStringLiteral("PlaybackStatus"), PlaybackStatus());
    now.insert(QStringLiteral("Metadata"), Metadata());
    now.insert(QStringLiteral("Volume"), Volume());
    now.insert(QStringLiteral("Rate"), Rate());
    now.insert(QStringLiteral("CanGoNext"), CanGoNext());
    now.insert(QStringLiteral("CanGoPrevious"), CanGoPrevious());
    now.insert(QStringLiteral("CanPlay"), CanPlay());
    now.insert(QStringLiteral("CanPause"), CanPlay());
    now.insert(QStringLiteral("CanSeek"), CanSeek());
    QVariantMap changed;
    // A key not sent before yields an invalid QVariant, which differs from any real value, so it
    // counts as changed.
    for (auto it = now.cbegin(); it != now.cend(); ++it)
        if (FLastSent.value(it.key()) != it.value())
            changed.insert(it.key(), it.value());
    FLastSent = now;
    if (changed.isEmpty())
        return;
    // Built by hand because Qt's adaptors do not emit PropertiesChanged when a property's value
    // changes.
    QDBusMessage signal = QDBusMessage::createSignal(
        QString::fromLatin1(ObjectPath), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("PropertiesChanged"));
    // The signal's three arguments: the interface, the new values, and the names of properties
    // invalidated without a value, of which there are none.
    signal << QString::fromLatin1(PlayerInterface) << changed << QStringList();
    QDBusConnection::sessionBus().send(signal);
}

#include "u_MprisService.moc"
