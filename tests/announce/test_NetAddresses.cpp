// The remote's URL at an address, and the interface that holds an address.
#include "base/u_NetAddresses.h"

#include <gtest/gtest.h>
#include <net/if.h>

// Checks the URL builder against fixed strings, and the address lookups against what this machine
// itself reports.
TEST(NetAddresses, RemoteUrlPutsAnIPv6AddressInBrackets)
{
    EXPECT_EQ(RemoteUrl("10.0.0.5", 8080), "http://10.0.0.5:8080/remote/");
    EXPECT_EQ(RemoteUrl("fd00::5", 81), "http://[fd00::5]:81/remote/");
    EXPECT_EQ(RemoteUrl("10.0.0.5", 8080, "/r/"), "http://10.0.0.5:8080/r/");
}

TEST(NetAddresses, RemoteAddressesAreTheRemoteUrlsOfTheLanAddresses)
{
    const std::vector<std::string> lan = LanIPv4Addresses();
    const std::vector<std::string> urls = RemoteAddresses(8123);
    ASSERT_EQ(urls.size(), lan.size());
    for (std::size_t i = 0; i < lan.size(); ++i)
        EXPECT_EQ(urls[i], RemoteUrl(lan[i], 8123));
}

TEST(NetAddresses, InterfaceIndexOfAnAddressIsTheInterfaceThatHoldsIt)
{
    const unsigned lo = if_nametoindex("lo");
    ASSERT_NE(lo, 0u);
    EXPECT_EQ(InterfaceIndexOf("127.0.0.1"), lo);
    for (const char *none : {"", "0.0.0.0", "::", "not an address", "192.0.2.77"})
        EXPECT_EQ(InterfaceIndexOf(none), 0u) << none;
}
