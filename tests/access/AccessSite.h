// A served directory, the request handler with given [Access] settings over a real server on
// 127.0.0.1 and a recording player, for the tests of who may use the server.
#pragma once

#include "config/u_Settings.h"
#include "playback/u_Playback.h"
#include "server/HttpClient.h"
#include "server/QtSupport.h"
#include "server/ServedParts.h"
#include "support/HangGuard.h"
#include "support/TempDir.h"
#include "support/TestPlayer.h"
#include "web/u_AccessControl.h"
#include "web/u_HttpServer.h"
#include "web/u_MainThreadInvoker.h"
#include "web/u_RequestHandler.h"

#include <sodium.h>
#include <string>
#include <string_view>

/// "Basic <base64 of user:password>".
inline std::string BasicCredentials(std::string_view user, std::string_view password)
{
    const std::string pair = std::string(user) + ":" + std::string(password);
    std::string out(sodium_base64_ENCODED_LEN(pair.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char *>(pair.data()),
                      pair.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.find('\0'));
    return "Basic " + out;
}

/// A hash of `password` made with libsodium's least costs: verified the same way as the
/// program's own, in a fraction of the time.
inline std::string QuickHash(std::string_view password)
{
    if (sodium_init() < 0)
        throw std::runtime_error("sodium_init");
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_MIN,
                          crypto_pwhash_MEMLIMIT_MIN) != 0)
        throw std::runtime_error("crypto_pwhash_str");
    return hash;
}

class TAccessSite : public TServedParts
{
public:
    /// `checks`: the password check pool's limits.
    explicit TAccessSite(const TAccessSettings &access, TCheckLimits checks = {})
    {
        FDir.Write("videos/a.avi", "x");
        FDir.Write("videos/show/e1.avi", "x");
        FSettings.ClearDirs();
        TVideoDirectory &videos = FSettings.AddDir();
        videos.Name = "Videos";
        videos.Dir = FDir.File("videos");
        FSettings.Access = access;
        FHandler.Prepare(checks);
        FServer.SetInvoker(&FInvoker);
        FServer.SetPort(0);
        FServer.SetListenAddress(access.ListenAddress);
        FServer.Start();
    }
    ~TAccessSite() { FServer.Stop(); }

    [[nodiscard]] int Port() const { return FServer.BoundPort(); }
    [[nodiscard]] std::string Videos() const { return FDir.File("videos"); }

    /// The pool that checks the password; only with one.
    [[nodiscard]] TCheckPool &Checks() const { return *FHandler.Access().Checks(); }

    /// "GET `path`" from the client address `from`, with `headers` ("Name: value\r\n" each);
    /// HTTP/1.0 without a Host unless `headers` gives one. The main thread serves events
    /// meanwhile, as the program's does.
    THttpReply Get(std::string_view path, const std::string &headers,
                   const char *from = "127.0.0.1")
    {
        THttpReply reply;
        ServeEventsWhile([&] { reply = Request(path, headers, from); });
        return reply;
    }

    /// The same on the calling thread, for a test whose main thread serves events already.
    [[nodiscard]] THttpReply Request(std::string_view path, const std::string &headers,
                                     const char *from = "127.0.0.1") const
    {
        TClientSocket socket(Port(), from);
        socket.Send("GET " + std::string(path) + " HTTP/1.0\r\n" + headers + "\r\n");
        return ParseReply(socket.ReadAll(HangGuard));
    }

    THttpServer FServer{FHandler.Handler()};
};
