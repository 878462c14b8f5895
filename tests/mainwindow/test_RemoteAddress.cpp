// The remote's address window: the QR code's modules where a reader looks for them, and the
// status panel that opens the window while the server runs.
#include "MainWindowSupport.h"
#include "base/u_NetAddresses.h"
#include "forms/f_RemoteAddress.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <gtest/gtest.h>
#include <qrencode.h>

namespace
{

TEST(RemoteAddress, QrCodeHasItsFinderPatternsAndQuietZone)
{
    constexpr int Scale = 3, Quiet = 4;
    for (const std::string text :
         {"http://192.168.1.20:8080/remote/", "http://10.0.0.1:1/remote/"}) {
        SCOPED_TRACE(text);
        const QImage image = TRemoteAddressDlg::QrImage(text, Scale);
        ASSERT_FALSE(image.isNull());
        ASSERT_EQ(image.width(), image.height());
        const int modules = image.width() / Scale - 2 * Quiet;
        // Versions 1 to 40 are 21 to 177 modules wide, in steps of 4.
        EXPECT_EQ(image.width() % Scale, 0);
        EXPECT_EQ((modules - 17) % 4, 0);
        EXPECT_GE(modules, 21);
        const auto dark = [&](int x, int y) {
            return qGray(image.pixel((x + Quiet) * Scale + 1, (y + Quiet) * Scale + 1)) < 128;
        };
        // A finder pattern in three corners: a dark ring, a light ring, a dark 3x3 centre.
        for (const auto &[cx, cy] : {std::pair{0, 0}, {modules - 7, 0}, {0, modules - 7}}) {
            for (int i = 0; i < 7; ++i) {
                EXPECT_TRUE(dark(cx + i, cy) && dark(cx + i, cy + 6) && dark(cx, cy + i) &&
                            dark(cx + 6, cy + i));
            }
            for (int i = 1; i < 6; ++i)
                EXPECT_TRUE(!dark(cx + i, cy + 1) && !dark(cx + i, cy + 5));
            for (int i = 2; i < 5; ++i)
                EXPECT_TRUE(dark(cx + i, cy + 2) && dark(cx + i, cy + 3) && dark(cx + i, cy + 4));
        }
        // No finder in the fourth corner, and white all round.
        EXPECT_FALSE(dark(modules - 4, modules - 4) && dark(modules - 1, modules - 7) &&
                     dark(modules - 7, modules - 1) && !dark(modules - 6, modules - 6));
        for (int p = 0; p < image.width(); ++p) {
            EXPECT_EQ(qGray(image.pixel(p, 0)), 255);
            EXPECT_EQ(qGray(image.pixel(0, p)), 255);
            EXPECT_EQ(qGray(image.pixel(p, image.height() - 1)), 255);
        }
    }
    // Too long for any code.
    EXPECT_TRUE(TRemoteAddressDlg::QrImage(std::string(8000, 'a'), 2).isNull());
}

class RemoteAddressWindow : public ::testing::Test, public TMainWindowFixture
{
};

TEST_F(RemoteAddressWindow, TheStatusPanelOpensItWhileTheServerRuns)
{
    Dir.Write("lumbrel.ini", "[Settings]\nPort=8123\n");
    auto form = MakeForm();
    ShowActive(*form);
    // Not while the server is stopped.
    QTest::mouseClick(form->pnlStatus, Qt::LeftButton);
    EXPECT_EQ(form->findChild<TRemoteAddressDlg *>(), nullptr);

    EXPECT_EQ(form->pnlStatus->toolTip(), "");
    QTest::mouseClick(form->btnActivate, Qt::LeftButton);
    ASSERT_TRUE(Server.Active);
    // The panel's tip says where the remote is and what a click does; its text stays.
    const std::vector<std::string> lan = RemoteAddresses(8123);
    const std::string first = lan.empty() ? "http://127.0.0.1:8123/remote/" : lan.front();
    EXPECT_EQ(form->pnlStatus->toolTip().toStdString(),
              "Phone remote: " + first + "\nClick for the QR code");
    EXPECT_EQ(form->pnlStatus->text(), "Server Active");
    QTest::mouseClick(form->pnlStatus, Qt::LeftButton);
    const QPointer<TRemoteAddressDlg> window = form->findChild<TRemoteAddressDlg *>();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    const std::vector<std::string> addresses = RemoteAddresses(8123);
    const QString text = window->lblAddresses->text();
    for (const std::string &address : addresses)
        EXPECT_TRUE(text.contains(QString::fromStdString(address))) << text.toStdString();
    EXPECT_EQ(window->imgCode->pixmap().isNull(), addresses.empty());

    // A second click brings the same window forward; stopping the server closes it.
    QTest::mouseClick(form->pnlStatus, Qt::LeftButton);
    EXPECT_EQ(form->findChildren<TRemoteAddressDlg *>().size(), 1);
    QTest::mouseClick(form->btnActivate, Qt::LeftButton);
    // Closed, and deleted once the event loop runs.
    EXPECT_TRUE(!window || !window->isVisible());
    EXPECT_EQ(form->pnlStatus->toolTip(), "");
    EXPECT_TRUE(Errors.empty());
}

TEST(RemoteAddress, WithoutANetworkAddressTheWindowGivesTheLoopbackOneAndSaysWhy)
{
    const struct {
        std::vector<std::string> Addresses;
        std::vector<std::string> Shown;
        bool Code;
    } cases[] = {
        {{}, {"http://127.0.0.1:8123/remote/", "Phones cannot reach it"}, false},
        {{"http://192.168.1.20:8123/remote/", "http://10.0.0.5:8123/remote/"},
         {"http://192.168.1.20:8123/remote/", "http://10.0.0.5:8123/remote/"},
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Addresses.size());
        const TRemoteAddressDlg window(c.Addresses, 8123);
        const std::string text = window.lblAddresses->text().toStdString();
        for (const std::string &part : c.Shown)
            EXPECT_NE(text.find(part), std::string::npos) << text;
        EXPECT_EQ(text.find("127.0.0.1") != std::string::npos, c.Addresses.empty()) << text;
        EXPECT_EQ(!window.imgCode->pixmap().isNull(), c.Code);
    }
}

} // namespace
