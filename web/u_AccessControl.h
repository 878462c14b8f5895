// Who may use the server: without a password only requests that name this machine in their Host
// header (so that a foreign site's name re-pointed at us reads nothing); with a password every
// request needs it, given as HTTP Basic credentials.
#pragma once

#include "web/u_CheckPool.h"
#include "web/u_HttpServer.h"

#include <chrono>
#include <map>
#include <memory>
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
    /// until the oldest of them is Window old. A password being checked counts as wrong until
    /// its check has found it right.
    static constexpr int MaxFailures = 5;
    static constexpr std::chrono::seconds Window{60};
    /// Verified Authorization values kept (as hashes), so a request costs no password hash.
    static constexpr std::size_t MaxCached = 64;
    /// The Retry-After of a password refused because too many are waiting for their check.
    static constexpr std::chrono::seconds BusyRetry{2};

    /// Checks `settings` and takes the machine's names; with a password, starts the threads
    /// that check it (`checks`). Throws std::runtime_error with a message for the owner when the
    /// password hash is broken or an allowed name is no host name.
    TAccessControl(const TAccessSettings &settings, std::vector<std::string> machineNames,
                   TCheckLimits checks = {});
    /// Answers 503 to the checks still waiting and waits only for the running ones.
    ~TAccessControl();

    /// True when the request may go on. Otherwise `response` holds the refusal: 401 (with
    /// WWW-Authenticate) for a missing or wrong password, 429 after too many wrong ones from the
    /// request's address, 503 (with Retry-After) when too many passwords wait for their check,
    /// 421 for a Host that is not this machine's (only without a password); or, for a password
    /// not verified yet, a PoolThreadLater that queues its check on the check pool: the request
    /// waits parked, and goes through the handler once more (THttpLater::HandleAgain) once the
    /// password is known right, or gets its refusal. Thread-safe; never holds the calling thread
    /// for a password check.
    [[nodiscard]] bool Admit(const THttpRequest &request, THttpResponse &response);

    [[nodiscard]] bool HasPassword() const { return !FPasswordHash.empty(); }
    /// True when the Host header value `host` names this machine.
    [[nodiscard]] bool AllowedHost(std::string_view host) const;
    /// The threads that check the password, with their counts; nullptr without a password.
    [[nodiscard]] TCheckPool *Checks() const { return FChecks.get(); }

private:
    using TClock = std::chrono::steady_clock;
    struct TSecret;

    /// Queues the check of `password` for the parked request of `later`, or answers it.
    void Queue(const std::string &address, const std::string &key,
               std::shared_ptr<const TSecret> password, const THttpLater &later);
    /// The check's end: remembers the verdict and answers.
    void Checked(const std::string &address, const std::string &key, bool right,
                 const THttpLater &later);
    /// True when `address` may not try another password now. Call it under FLock.
    bool Throttled(const std::string &address, TClock::time_point now);
    /// Counts a wrong password of `address`. Call it under FLock.
    void CountFailure(const std::string &address, TClock::time_point now);
    /// One check fewer in flight for `address`. Call it under FLock.
    void Uncount(const std::string &address);

    std::string FPasswordHash;
    std::set<std::string> FNames;

    std::mutex FLock;
    /// crypto_generichash of verified Authorization values.
    std::set<std::string> FVerified;
    /// The times of the recent wrong passwords per client address.
    std::map<std::string, std::vector<TClock::time_point>> FFailures;
    /// The checks per client address that are queued or running.
    std::map<std::string, int> FInFlight;
    /// Last, so that it goes first: its jobs use the fields above.
    std::unique_ptr<TCheckPool> FChecks;
};
