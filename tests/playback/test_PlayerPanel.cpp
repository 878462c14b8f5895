// The player panel on a real (virtual) X display: video pixels from mpv, the control bar, and
// full screen on double-click.
#include "MediaSupport.h"
#include "playback/u_MpvPlayer.h"
#include "playback/u_PlayerPanel.h"
#include "playback/u_VideoWidget.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <memory>

namespace
{

constexpr auto psStopped = EPlayState::Stopped, psPaused = EPlayState::Paused,
               psPlaying = EPlayState::Playing;

/// The longest stretch of nearly one colour in the row at `fraction` of the image's height.
int LongestRun(const QImage &image, double fraction)
{
    const int y = static_cast<int>(image.height() * fraction);
    int longest = 0;
    for (int start = 0, x = 0; x < image.width(); ++x) {
        const QColor a = image.pixelColor(start, y), b = image.pixelColor(x, y);
        if (std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                std::abs(a.blue() - b.blue()) >
            40)
            start = x;
        longest = std::max(longest, x - start + 1);
    }
    return longest;
}

/// Distinct colours in a grabbed frame, sampled on a grid.
int ColourCount(const QImage &image)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4)
            colours.insert(image.pixel(x, y));
    return static_cast<int>(colours.size());
}

class PlayerPanelTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        Media = std::make_unique<TTempDir>();
        MakeClip(Media->File("clip.mp4"), 30, "320x240");
        // Each load of the other clip makes mpv reconfigure its video output to a new size.
        MakeClip(Media->File("small.mp4"), 2, "176x144");
    }
    static void TearDownTestSuite() { Media.reset(); }

    /// A window like the main window: a button above a framed host that holds the panel.
    PlayerPanelTest()
    {
        auto *layout = new QVBoxLayout(&FWindow);
        layout->setContentsMargins(9, 9, 9, 9);
        FButton = new QPushButton("Activate", &FWindow);
        layout->addWidget(FButton);
        auto *host = new QWidget(&FWindow);
        auto *hostLayout = new QVBoxLayout(host);
        hostLayout->setContentsMargins(3, 3, 3, 3);
        FPanel = new TPlayerPanel(host, "null");
        hostLayout->addWidget(FPanel);
        layout->addWidget(host, 1);
        FWindow.resize(480, 400);
        FWindow.show();
        FWindow.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&FWindow, HangGuardMs));
        EXPECT_TRUE(WaitUntil([&] { return FPanel->Video()->FramesRendered() > 0; }))
            << "the video widget paints through mpv";

        Player().SetAutoStart(false);
        QObject::connect(&Player(), &TMpvPlayer::PlaybackRestarted, [this] { ++FRestarts; });
    }

    TMpvPlayer &Player() { return FPanel->Player(); }
    template <typename T> T *Bar(const char *name) { return FPanel->findChild<T *>(name); }

    /// Loads the clip the way the routines do, and waits for its first frame.
    void LoadClip()
    {
        Player().Stop();
        Player().SetURL(Media->File("clip.mp4"));
        Player().Play();
        ASSERT_TRUE(WaitUntil([&] { return FRestarts > 0; }));
    }

    static std::unique_ptr<TTempDir> Media;
    QWidget FWindow;
    QPushButton *FButton;
    TPlayerPanel *FPanel;
    int FRestarts = 0;
};

std::unique_ptr<TTempDir> PlayerPanelTest::Media;

TEST_F(PlayerPanelTest, VideoFramesReachTheWidget)
{
    EXPECT_LE(ColourCount(FPanel->Video()->grabFramebuffer()), 2) << "black before any media";
    LoadClip();
    const long painted = FPanel->Video()->FramesRendered();
    EXPECT_TRUE(WaitUntil([&] { return FPanel->Video()->FramesRendered() > painted + 5; }))
        << "frames keep coming while it plays";
    const QImage frame = FPanel->Video()->grabFramebuffer();
    EXPECT_GT(ColourCount(frame), 20) << "the test pattern";
    // Upright: the pattern's colour bars are above, its rainbow band lies low in the picture.
    EXPECT_GT(LongestRun(frame, 0.2), 2 * LongestRun(frame, 0.8));
}

TEST_F(PlayerPanelTest, BarDrivesThePlayerAndFollowsIt)
{
    LoadClip();
    auto *playPause = Bar<QToolButton>("btnPlayPause");
    auto *stop = Bar<QToolButton>("btnStop");
    auto *position = Bar<QSlider>("sldPosition");
    auto *time = Bar<QLabel>("lblTime");
    auto *volume = Bar<QSlider>("sldVolume");
    ASSERT_TRUE(playPause && stop && position && time && volume);

    EXPECT_TRUE(WaitUntil([&] { return position->maximum() == 30; }));
    EXPECT_TRUE(WaitUntil([&] { return time->text() == "0:01 / 0:30"; }))
        << time->text().toStdString();
    EXPECT_TRUE(WaitUntil([&] { return position->value() >= 1; }));

    // The button shows what a click does, with the same two icons every time: a new icon per
    // change would pile up scaled pixmaps in Qt's cache over a long evening.
    EXPECT_TRUE(WaitUntil([&] { return playPause->toolTip() == "Pause"; }));
    const qint64 pauseIcon = playPause->icon().cacheKey();
    QTest::mouseClick(playPause, Qt::LeftButton);
    EXPECT_EQ(Player().PlayState(), psPaused);
    EXPECT_TRUE(WaitUntil([&] { return playPause->toolTip() == "Play"; }));
    const qint64 playIcon = playPause->icon().cacheKey();
    EXPECT_NE(playIcon, pauseIcon);
    for (int round = 0; round < 2; ++round) {
        QTest::mouseClick(playPause, Qt::LeftButton);
        EXPECT_EQ(Player().PlayState(), psPlaying);
        EXPECT_TRUE(WaitUntil([&] { return playPause->toolTip() == "Pause"; }));
        EXPECT_EQ(playPause->icon().cacheKey(), pauseIcon);
        QTest::mouseClick(playPause, Qt::LeftButton);
        EXPECT_TRUE(WaitUntil([&] { return playPause->toolTip() == "Play"; }));
        EXPECT_EQ(playPause->icon().cacheKey(), playIcon);
    }
    QTest::mouseClick(playPause, Qt::LeftButton);
    EXPECT_EQ(Player().PlayState(), psPlaying);

    // Moving the knob seeks there.
    position->setValue(20);
    EXPECT_TRUE(WaitUntil([&] { return std::abs(Player().CurrentPosition() - 20) < 1; }));
    EXPECT_TRUE(WaitUntil([&] { return time->text().startsWith("0:2"); }));

    QTest::mouseClick(stop, Qt::LeftButton);
    EXPECT_EQ(Player().PlayState(), psStopped);
    EXPECT_TRUE(WaitUntil([&] { return position->value() == 0; }));

    volume->setValue(40);
    EXPECT_EQ(Player().Volume(), 40);
    Player().SetVolume(70);
    EXPECT_TRUE(WaitUntil([&] { return volume->value() == 70; }));
}

TEST_F(PlayerPanelTest, DoubleClickTogglesFullScreenAndEscLeavesIt)
{
    QWidget *host = FPanel->parentWidget();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&FWindow, HangGuardMs));
    for (const bool byEscape : {false, true}) {
        SCOPED_TRACE(byEscape ? "left with Esc" : "left with a double-click");
        QTest::mouseDClick(FPanel->Video(), Qt::LeftButton);
        EXPECT_TRUE(FPanel->IsFullScreen());
        EXPECT_TRUE(FWindow.isFullScreen());
        EXPECT_TRUE(FButton->isHidden()) << "only the player is shown";
        EXPECT_EQ(host->layout()->contentsMargins(), QMargins());
        EXPECT_EQ(FWindow.layout()->contentsMargins(), QMargins());
        EXPECT_EQ(FPanel->Video()->parentWidget(), FPanel) << "the video widget stays put";

        if (byEscape)
            QTest::keyClick(FPanel->Video(), Qt::Key_Escape);
        else
            QTest::mouseDClick(FPanel->Video(), Qt::LeftButton);
        EXPECT_FALSE(FPanel->IsFullScreen());
        EXPECT_FALSE(FWindow.isFullScreen());
        EXPECT_FALSE(FButton->isHidden());
        EXPECT_EQ(host->layout()->contentsMargins(), QMargins(3, 3, 3, 3));
        EXPECT_EQ(FWindow.layout()->contentsMargins(), QMargins(9, 9, 9, 9));
    }
    // Esc outside full screen is left to the window.
    bool escapeSeen = false;
    QObject::connect(FButton, &QPushButton::clicked, [&] { escapeSeen = true; });
    FButton->setShortcut(Qt::Key_Escape);
    QTest::keyClick(FPanel->Video(), Qt::Key_Escape);
    EXPECT_TRUE(WaitUntil([&] { return escapeSeen; })) << "the button animates its click";
    EXPECT_FALSE(FPanel->IsFullScreen());
}

TEST_F(PlayerPanelTest, VideoAfterFullScreenStillPaints)
{
    LoadClip();
    FPanel->SetFullScreen(true);
    Pump(200);
    FPanel->SetFullScreen(false);
    const long painted = FPanel->Video()->FramesRendered();
    EXPECT_TRUE(WaitUntil([&] { return FPanel->Video()->FramesRendered() > painted + 5; }));
    EXPECT_GT(ColourCount(FPanel->Video()->grabFramebuffer()), 20);
}

TEST_F(PlayerPanelTest, FramesComeWhileTheGuiThreadWaits)
{
    // A load or a synchronous read keeps the GUI thread from its event loop; mpv's frames must
    // not wait for it, or every load would stall the video output and delay the first frame.
    LoadClip();
    const long painted = FPanel->Video()->FramesRendered();
    const QDeadlineTimer deadline(HangGuardMs);
    while (FPanel->Video()->FramesRendered() < painted + 3 && !deadline.hasExpired())
        QThread::msleep(5);
    EXPECT_GE(FPanel->Video()->FramesRendered(), painted + 3) << "no event loop ran meanwhile";
}

TEST_F(PlayerPanelTest, VideoSurvivesChurnOfLoadsResizesAndWindowChanges)
{
    // The GUI thread changes everything the video path depends on, one step right after
    // another, while mpv delivers frames: loads of clips of other sizes (mpv reconfigures its
    // output), unloads, window and widget resizes, full screen, and a new native window for the
    // top level. A fault in who owns which GL object, surface or render context, and when it
    // goes, crashes or stalls here.
    //
    // The crash seen under a long run of requests came from GL work on the GUI thread (the
    // window's composition) meeting the render thread's in one share group of Mesa's software
    // driver: so rare that no loop here met it, though the property that rules it out is plain
    // to see. The window around the video composes without GL, so the render thread's context
    // is the only one in the process.
    ASSERT_TRUE(FWindow.windowHandle());
    EXPECT_EQ(FWindow.windowHandle()->surfaceType(), QSurface::RasterSurface);
    const std::string clips[] = {Media->File("clip.mp4"), Media->File("small.mp4")};
    const QSize sizes[] = {{480, 400}, {300, 260}, {640, 480}, {200, 180}};
    constexpr int Rounds = 60;
    for (int i = 0; i < Rounds; ++i) {
        SCOPED_TRACE(i);
        const int restarts = FRestarts;
        Player().SetURL(clips[i % 2]);
        Player().Play();
        FWindow.resize(sizes[i % 4]);
        switch (i % 6) {
        case 1:
            FPanel->SetFullScreen(true);
            break;
        case 2:
            FPanel->SetFullScreen(false);
            break;
        case 3:
            // A missing file leaves the player empty: the video output goes away.
            EXPECT_THROW(Player().SetURL(Media->File("missing.mp4")), std::runtime_error);
            Player().SetURL(clips[1]);
            Player().Play();
            break;
        case 4:
            // New window flags give the window a new native window; the video's surface moves
            // to it or is made anew, and the renderer must follow.
            FWindow.setWindowFlag(Qt::FramelessWindowHint, !(i % 12 < 6));
            FWindow.show();
            break;
        default:
            break;
        }
        // Every few rounds let a load get to its first frame; the others overlap the next.
        if (i % 3 == 0)
            ASSERT_TRUE(WaitUntil([&] { return FRestarts > restarts; }));
        else
            QCoreApplication::processEvents();
    }
    FPanel->SetFullScreen(false);
    FWindow.setWindowFlag(Qt::FramelessWindowHint, false);
    FWindow.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&FWindow, HangGuardMs));
    LoadClip();
    const long painted = FPanel->Video()->FramesRendered();
    EXPECT_TRUE(WaitUntil([&] { return FPanel->Video()->FramesRendered() > painted + 5; }))
        << "frames still come after the churn";
    EXPECT_GT(ColourCount(FPanel->Video()->grabFramebuffer()), 20) << "and show the clip";
    EXPECT_EQ(FWindow.windowHandle()->surfaceType(), QSurface::RasterSurface)
        << "full screen and a new native window left the composition as it was";
}

TEST_F(PlayerPanelTest, FocusGoesToTheVideo)
{
    ASSERT_TRUE(QTest::qWaitForWindowActive(&FWindow, HangGuardMs));
    FButton->setFocus();
    Player().SetFocus();
    EXPECT_TRUE(FPanel->Video()->hasFocus());
}

TEST(PlayerPanelTimeText, WholeSecondsAsMinutesOrHours)
{
    const std::pair<double, const char *> cases[] = {
        {0, "0:00"},     {59.9, "0:59"},         {61, "1:01"},
        {3599, "59:59"}, {3600, "1:00:00"},      {3725, "1:02:05"},
        {-5, "0:00"},    {std::nan(""), "0:00"}, {std::numeric_limits<double>::infinity(), "0:00"},
    };
    for (const auto &[seconds, text] : cases)
        EXPECT_EQ(TPlayerPanel::TimeText(seconds).toStdString(), text) << seconds;
}

} // namespace

int main(int argc, char **argv)
{
    // Qt wants a private runtime directory; a fresh one per run keeps it quiet.
    std::string runtime = "/tmp/lumbrel-xdg-XXXXXX";
    if (mkdtemp(runtime.data()))
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    rmdir(runtime.c_str());
    return result;
}
