// Who may use the server, over real HTTP on 127.0.0.1: the Host check without a password, HTTP
// Basic with one, the slow-down of guessing, the listen address and broken settings.
#include "AccessSite.h"
#include "base/u_Text.h"
#include "web/u_AccessControl.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

std::string ShortHostName()
{
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    std::string host = AsciiLowerCase(name);
    return host.substr(0, host.find('.'));
}

std::string Replace(std::string text, std::string_view what, const std::string &with)
{
    for (std::size_t at; (at = text.find(what)) != std::string::npos;)
        text.replace(at, what.size(), with);
    return text;
}

TEST(Access, HostHeaderNamesThisMachineOrIsMisdirected)
{
    struct TCase {
        const char *Host; ///< nullptr: no Host line; "$P" port, "$N" the machine's host name
        int Status;
    };
    const TCase cases[] = {
        {nullptr, 200},
        {"127.0.0.1:$P", 200},
        {"127.0.0.1", 200},
        {"192.168.1.20:$P", 200},
        {"[::1]:$P", 200},
        {"[::1]", 200},
        {"[fe80::1%25eth0]:$P", 421},
        {"localhost:$P", 200},
        {"LocalHost", 200},
        {"localhost.:$P", 200},
        {"$N:$P", 200},
        {"$N.local:$P", 200},
        {"$N.LOCAL.", 200},
        {"router.lan:8080", 200},
        {"ROUTER.lan.", 200},
        {"proxy.example", 200},
        {"attacker.example", 421},
        {"attacker.example:$P", 421},
        {"localhost.attacker.example", 421},
        {"127.0.0.1.attacker.example", 421},
        {"$N.local.attacker.example", 421},
        {"lan", 421},
        {"[::1", 421},
        {"[not-an-address]:$P", 421},
        {"", 421},
    };
    TAccessSettings access;
    access.AllowedNames = "router.lan, Proxy.Example.";
    for (const auto &c : cases) {
        TAccessSite site(access);
        std::string headers;
        std::string host;
        if (c.Host != nullptr) {
            host =
                Replace(Replace(c.Host, "$P", std::to_string(site.Port())), "$N", ShortHostName());
            headers = "Host: " + host + "\r\n";
        }
        SCOPED_TRACE(c.Host == nullptr ? "(no Host)" : host);
        const THttpReply reply = site.Get("/cmd/vol100", headers);
        EXPECT_EQ(reply.Status, c.Status);
        if (c.Status == 421) {
            EXPECT_EQ(site.FPlayer.CallTexts(), std::vector<std::string>{});
            EXPECT_EQ(reply.Header("Content-Type"), "text/plain; charset=utf-8");
            EXPECT_NE(reply.Body.find("\"" + HostNameOf(host) + "\""), std::string::npos)
                << reply.Body;
            EXPECT_NE(reply.Body.find("[Access]\nAllowedNames=" + HostNameOf(host) + "\n"),
                      std::string::npos)
                << reply.Body;
        } else {
            EXPECT_EQ(site.FPlayer.CallTexts(), std::vector<std::string>{"SetVolume 100"});
        }
    }
}

TEST(Access, MisdirectedRequestsNeitherListNorPlay)
{
    TAccessSite site({});
    const std::string host = "Host: attacker.example\r\n";
    const std::vector<std::string> paths = {
        "/dir/0/", "/dir/0/a.avi", "/cmd/enqdir" + site.Videos() + "/show/", "/", "/favicon.ico"};
    for (const std::string &path : paths) {
        SCOPED_TRACE(path);
        const THttpReply reply = site.Get(path, host);
        EXPECT_EQ(reply.Status, 421);
        EXPECT_EQ(reply.Body.find("a.avi"), std::string::npos);
    }
    EXPECT_EQ(site.FPlayer.CallTexts(), std::vector<std::string>{});
    // The same listing for this machine's own name.
    EXPECT_NE(site.Get("/dir/0/", "Host: localhost\r\n").Body.find("a.avi"), std::string::npos);
}

TEST(Access, HostNamesAreComparedWithoutPortCaseAndTrailingDot)
{
    const std::pair<const char *, const char *> cases[] = {
        {"Example.COM.:8080", "example.com"},
        {"example.com", "example.com"},
        {"[::1]:80", "[::1]"},
        {"[::1]", "[::1]"},
        {"127.0.0.1:", "127.0.0.1"},
        {"a:b", "a:b"},
        {"", ""},
        {"LOCALHOST.", "localhost"},
    };
    for (const auto &[host, name] : cases)
        EXPECT_EQ(HostNameOf(host), name) << host;
    const std::vector<std::string> names = MachineNames();
    for (const std::string &expected :
         {std::string("localhost"), ShortHostName(), ShortHostName() + ".local"})
        EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
}

TEST(Access, PasswordDecidesAndHostIsNotChecked)
{
    struct TCase {
        const char *Name;
        std::string Headers;
        int Status;
    };
    const std::string password = "correct horse";
    const std::string right = "Authorization: " + BasicCredentials("anyone", password) + "\r\n";
    const TCase cases[] = {
        {"right", right, 200},
        {"right, other user, foreign host",
         "Host: attacker.example\r\nAuthorization: " + BasicCredentials("", password) + "\r\n",
         200},
        {"right, lower-case scheme",
         "Authorization: basic " + BasicCredentials("u", password).substr(6) + "\r\n", 200},
        {"missing", "", 401},
        {"missing, own host", "Host: localhost\r\n", 401},
        {"wrong", "Authorization: " + BasicCredentials("anyone", "correct horsE") + "\r\n", 401},
        {"password as user name", "Authorization: " + BasicCredentials(password, "") + "\r\n", 401},
        {"no colon", "Authorization: Basic Y29ycmVjdCBob3JzZQ==\r\n", 401},
        {"not base64", "Authorization: Basic !!!!\r\n", 401},
        {"other scheme", "Authorization: Bearer " + password + "\r\n", 401},
    };
    TAccessSettings access;
    access.PasswordHash = QuickHash(password);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        TAccessSite site(access);
        const THttpReply reply = site.Get("/cmd/vol100", c.Headers);
        EXPECT_EQ(reply.Status, c.Status);
        EXPECT_EQ(reply.Body.find(password), std::string::npos);
        if (c.Status == 401) {
            EXPECT_EQ(reply.Header("WWW-Authenticate"),
                      "Basic realm=\"Lumbrel\", charset=\"UTF-8\"");
            EXPECT_EQ(site.FPlayer.CallTexts(), std::vector<std::string>{});
        } else {
            EXPECT_EQ(site.FPlayer.CallTexts(), std::vector<std::string>{"SetVolume 100"});
        }
    }
}

TEST(Access, RepeatedWrongPasswordsFromOneAddressAreRefused)
{
    const std::string password = "s3cret";
    TAccessSettings access;
    access.PasswordHash = QuickHash(password);
    TAccessSite site(access);
    const std::string right = "Authorization: " + BasicCredentials("me", password) + "\r\n";
    for (int i = 0; i < TAccessControl::MaxFailures; ++i) {
        const std::string wrong =
            "Authorization: " + BasicCredentials("me", "guess" + std::to_string(i)) + "\r\n";
        EXPECT_EQ(site.Get("/cmd/vol100", wrong, "127.0.0.9").Status, 401) << i;
    }
    // From here on that address's guesses are not even tried, the right one included.
    const THttpReply refused = site.Get("/cmd/vol100", right, "127.0.0.9");
    EXPECT_EQ(refused.Status, 429);
    EXPECT_EQ(refused.Header("Retry-After"), "60");
    EXPECT_EQ(site.Get("/cmd/vol50", "Authorization: " + BasicCredentials("me", "x") + "\r\n",
                       "127.0.0.9")
                  .Status,
              429);
    EXPECT_EQ(site.FPlayer.CallTexts(), std::vector<std::string>{});
    // Another address is not held up, and once the password is known good it passes everywhere.
    EXPECT_EQ(site.Get("/cmd/vol100", right, "127.0.0.10").Status, 200);
    EXPECT_EQ(site.Get("/cmd/vol50", right, "127.0.0.9").Status, 200);
    EXPECT_EQ(site.FPlayer.CallTexts(),
              (std::vector<std::string>{"SetVolume 100", "SetVolume 50"}));
}

TEST(Access, TheProgramsOwnHashIsVerified)
{
    const std::string password = "pässwörd with spaces";
    TAccessSettings access;
    access.PasswordHash = HashPassword(password);
    EXPECT_EQ(access.PasswordHash.rfind("$argon2id$", 0), 0u);
    EXPECT_EQ(access.PasswordHash.find(password), std::string::npos);
    EXPECT_NE(HashPassword(password), access.PasswordHash); // salted
    TAccessSite site(access);
    EXPECT_EQ(site.Get("/", "Authorization: " + BasicCredentials("x", password) + "\r\n").Status,
              200);
    EXPECT_EQ(site.Get("/", "Authorization: " + BasicCredentials("x", "password") + "\r\n").Status,
              401);
}

TEST(Access, BrokenSettingsStopTheStartWithAMessage)
{
    const std::string hashMessage =
        "The password hash in lumbrel.ini ([Access] PasswordHash) is broken. Set the password "
        "again with \"lumbrel --set-password\", or remove it with \"lumbrel --clear-password\".";
    const std::string good = QuickHash("x");
    struct TCase {
        TAccessSettings Access;
        std::string Message;
    };
    const TCase cases[] = {
        {{"", "plain text password", ""}, hashMessage},
        {{"", good.substr(0, 30), ""}, hashMessage},
        {{"", "$argon2id$v=19$m=x,t=2,p=1$abc$def", ""}, hashMessage},
        {{"box.lan bad/name", "", ""},
         "The allowed name \"bad/name\" in lumbrel.ini ([Access] AllowedNames) is no host name."},
        {{"http://box.lan", "", ""},
         "The allowed name \"http://box.lan\" in lumbrel.ini ([Access] AllowedNames) is no host "
         "name."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Message);
        try {
            TAccessSite site(c.Access);
            ADD_FAILURE() << "the server started";
        } catch (const std::runtime_error &e) {
            EXPECT_EQ(std::string(e.what()), c.Message);
        }
    }
}

/// True when a TCP connection to `address`:`port` is accepted.
bool Connects(const char *address, int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address, &addr.sin_addr);
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0;
    ::close(fd);
    return connected;
}

TEST(Access, ListenAddressIsTheOnlyOneServed)
{
    TAccessSettings access;
    access.ListenAddress = "127.0.0.1";
    TAccessSite site(access);
    EXPECT_TRUE(Connects("127.0.0.1", site.Port()));
    EXPECT_FALSE(Connects("127.0.0.2", site.Port()));
    EXPECT_EQ(site.Get("/", "").Status, 200);

    // Without one, every local address.
    TAccessSite open({});
    EXPECT_TRUE(Connects("127.0.0.1", open.Port()));
    EXPECT_TRUE(Connects("127.0.0.2", open.Port()));
}

TEST(Access, ListenAddressThatCannotBeUsedIsAnErrorNotAFallback)
{
    const std::pair<const char *, std::string> cases[] = {
        {"192.0.2.1",
         "Could not bind socket. The listen address 192.0.2.1 is not an address of this machine."},
        {"localhost", "Could not bind socket. The listen address \"localhost\" is no IP address."},
        {"127.0.0.1:80",
         "Could not bind socket. The listen address \"127.0.0.1:80\" is no IP address."},
        {"[::1", "Could not bind socket. The listen address \"[::1\" is no IP address."},
        {"2001:db8::1", "Could not bind socket. The listen address 2001:db8::1 is not an address "
                        "of this machine."},
    };
    for (const auto &[address, message] : cases) {
        THttpServer server([](const THttpRequest &, THttpResponse &) {});
        server.SetPort(0);
        server.SetListenAddress(address);
        try {
            server.Start();
            ADD_FAILURE() << address << " started";
        } catch (const std::runtime_error &e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
        EXPECT_FALSE(server.Active());
    }
}

} // namespace
