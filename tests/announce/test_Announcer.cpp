// TAnnouncer's own rules, with no bus to reach a daemon through: the names it takes and the
// ports it refuses.
#include "net/u_Announcer.h"

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <stdexcept>
#include <stdlib.h>
#include <string>

namespace
{

// Calls one TAnnouncer directly, with no daemon to answer, and looks at Started, Name and Players
// straight after each call, so the results come from its own rules. The bus address is set once,
// before any fixture exists. The application is declared ahead of the announcer, so it is built
// first and destroyed last.
class Announcer : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/lumbrel-no-bus", 1);
    }

    int FArgc = 1;
    char FName[8] = "test";
    char *FArgv[2] = {FName, nullptr};
    QCoreApplication FApp{FArgc, FArgv};
    TAnnouncer FAnnouncer;
};

TEST_F(Announcer, APortOutside1To65535IsRefused)
{
    EXPECT_THROW(FAnnouncer.Start("Alpha", 0, "1"), std::invalid_argument);
    EXPECT_THROW(FAnnouncer.Start("Alpha", 65536, "1"), std::invalid_argument);
    EXPECT_FALSE(FAnnouncer.Started());
    FAnnouncer.Start("Alpha", 65535, "1");
    EXPECT_TRUE(FAnnouncer.Started());
}

TEST_F(Announcer, ALongNameIsCutAtTheEndOfACharacter)
{
    const std::string a39(39, 'a');
    // The two-byte character would take bytes 40 and 41, and a cut after 40 would split it, so 39
    // remain. A one-byte z still fits as the 40th.
    FAnnouncer.Start(a39 + "\xc3\xa9z", 8080, "1");
    EXPECT_EQ(FAnnouncer.Name(), a39);
    FAnnouncer.Start(a39 + "z\xc3\xa9", 8080, "1");
    EXPECT_EQ(FAnnouncer.Name(), a39 + "z");
}

TEST_F(Announcer, AnEmptyNameIsLumbrelAndBytesThatAreNoUtf8AreDropped)
{
    FAnnouncer.Start("", 8080, "1");
    EXPECT_EQ(FAnnouncer.Name(), "Lumbrel");
    FAnnouncer.Start("Al\xffpha \xc3\xa9", 8080, "1");
    EXPECT_EQ(FAnnouncer.Name(), "Alpha \xc3\xa9");
}

TEST_F(Announcer, StopForgetsTheNameAndThePlayers)
{
    FAnnouncer.Start("Alpha", 8080, "1");
    EXPECT_EQ(FAnnouncer.Name(), "Alpha");
    FAnnouncer.Stop();
    EXPECT_FALSE(FAnnouncer.Started());
    EXPECT_EQ(FAnnouncer.Name(), "");
    EXPECT_TRUE(FAnnouncer.Players().empty());
}

} // namespace
