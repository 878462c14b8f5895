// Who may use the server: without a password only requests that name this machine in their Host
// header (so that a foreign site's name re-pointed at us reads nothing); with a password every
// request needs it, given as HTTP Basic credentials.
#pragma once

#include "web/u_HttpServer.h"

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

struct TAccessSettings;

/// The salted libsodium hash (crypto_pwhash_str, Argon2id) of `password`, for [Access]
/// PasswordHash. Throws std::runtime_error when libsodium cannot be used or is out of memory.
[[nodiscard]] std::string HashPassword(std::string_view password);

/// The names of this machine that are answered to without any setting, lower case: "localhost",
/// the host name, the host name + ".local", and the host name + each DNS domain of the machine:
/// the domain of its full name (as `hostname -f` finds it) and those that /etc/resolv.conf names
/// in its "domain" and "search" lines.
[[nodiscard]] std::vector<std::string> MachineNames();

/// The host name in a Host header value, lower case, without ":port" and trailing dot
/// ("Example.COM.:8080" gives "example.com"; "[::1]:80" gives "[::1]").
[[nodiscard]] std::string HostNameOf(std::string_view host);

class TAccessControl
{
public:
    /// Wrong passwords from one address within Window that make the next ones refused (429)
    /// until the oldest of them is Window old.
    static constexpr int MaxFailures = 5;
    static constexpr std::chrono::seconds Window{60};
    /// Verified Authorization values kept (as hashes), so a request costs no password hash.
    static constexpr std::size_t MaxCached = 64;

    /// Checks `settings` and takes the machine's names. Throws std::runtime_error with a message
    /// for the owner when the password hash is broken or an allowed name is no host name.
    TAccessControl(const TAccessSettings &settings, std::vector<std::string> machineNames);

    /// True when the request may go on. Otherwise `response` holds the refusal: 401 (with
    /// WWW-Authenticate) for a missing or wrong password, 429 after too many wrong ones from the
    /// request's address, 421 for a Host that is not this machine's (only without a password).
    /// Thread-safe; a password is verified on the calling thread, which it holds for a while.
    [[nodiscard]] bool Admit(const THttpRequest &request, THttpResponse &response);

    [[nodiscard]] bool HasPassword() const { return !FPasswordHash.empty(); }
    /// True when the Host header value `host` names this machine.
    [[nodiscard]] bool AllowedHost(std::string_view host) const;

private:
    using TClock = std::chrono::steady_clock;

    enum class TVerdict { Granted, Denied, Throttled };
    /// Whether the Authorization header carries the password; Throttled: not tried, as too many
    /// wrong ones came from the request's address lately.
    TVerdict Authorized(const THttpRequest &request);

    std::string FPasswordHash;
    std::set<std::string> FNames;

    std::mutex FLock;
    /// crypto_generichash of verified Authorization values.
    std::set<std::string> FVerified;
    /// The times of the recent wrong passwords per client address.
    std::map<std::string, std::vector<TClock::time_point>> FFailures;
};
