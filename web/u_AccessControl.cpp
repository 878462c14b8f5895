// Host check, password check and the slow-down of guessing; see u_AccessControl.h.
#include "web/u_AccessControl.h"

#include "base/u_Text.h"
#include "config/u_Settings.h"
#include "web/u_HttpLater.h"
#include "web/u_MainThreadInvoker.h"

#include <algorithm>
#include <arpa/inet.h>
#include <fstream>
#include <netdb.h>
#include <sodium.h>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace
{

// The charset parameter tells the client to send the user name and password as UTF-8, so that a
// password with non-ASCII letters arrives as the same bytes that were hashed.
constexpr const char *Realm = "Basic realm=\"Lumbrel\", charset=\"UTF-8\"";

void InitSodium()
{
    // sodium_init gives 1 when the library is running already, so both HashPassword and the
    // constructor may call this, in any order and repeatedly; only a negative result is a failure.
    if (sodium_init() < 0)
        throw std::runtime_error("The password library (libsodium) could not be started.");
}

/// A name as the Host header may give it: letters, digits, "-", "_" and "." only.
bool IsHostName(std::string_view name)
{
    // 253 characters is the longest name DNS can carry. Capital letters are refused too, so
    // callers pass the name through HostNameOf first.
    if (name.empty() || name.size() > 253)
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    });
}

/// The refused name as it may appear in the answer: printable ASCII only, not too long.
std::string Printable(std::string_view text)
{
    std::string out;
    for (char c : text.substr(0, 200))
        out += (c >= ' ' && c <= '~') ? c : '?';
    return out;
}

THttpResponse Refusal(int status, std::string body)
{
    THttpResponse response;
    response.Status = status;
    // Plain text matters for the 421 answer, which repeats a name the client chose: a browser
    // shows it and does not read it as HTML.
    response.ContentType = "text/plain; charset=utf-8";
    response.Body = std::move(body);
    return response;
}

THttpResponse UnauthorizedAnswer()
{
    THttpResponse response = Refusal(401, "Unauthorized: this server needs its password.\n");
    response.Headers.emplace_back("WWW-Authenticate", Realm);
    return response;
}

THttpResponse ThrottledAnswer()
{
    THttpResponse response =
        Refusal(429, "Too Many Requests: too many wrong passwords came from this address. Try "
                     "again in a minute.\n");
    // Names the full window, the longest wait there can be; the address may be let in sooner, as
    // its oldest failure ages out.
    response.Headers.emplace_back("Retry-After", std::to_string(TAccessControl::Window.count()));
    return response;
}

THttpResponse BusyAnswer()
{
    THttpResponse response = Refusal(
        503, "Service Unavailable: too many passwords are waiting for their check. Try again in "
             "a moment.\n");
    response.Headers.emplace_back("Retry-After", std::to_string(TAccessControl::BusyRetry.count()));
    return response;
}

/// The password of HTTP Basic credentials (any user name: what follows the first ":"); false
/// when `header` holds none.
bool BasicPassword(std::string_view header, std::string &password)
{
    if (header.size() <= 6 || !SameText(header.substr(0, 6), "Basic "))
        return false;
    std::string_view value = header.substr(6);
    // A value of blanks only gives npos, which min turns into the whole length; remove_prefix with
    // more than the size would be undefined.
    value.remove_prefix(std::min(value.find_first_not_of(' '), value.size()));
    if (value.size() > 4096)
        return false;
    // Base64 packs 3 bytes into 4 characters, so a buffer as long as the text is always large
    // enough.
    std::string decoded(value.size(), '\0');
    std::size_t length = 0;
    bool found = false;
    // With no end pointer given, trailing characters that are not base64 make the decoding fail
    // and are not silently ignored.
    if (sodium_base642bin(reinterpret_cast<unsigned char *>(decoded.data()), decoded.size(),
                          value.data(), value.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) == 0) {
        // "dTpwdw==" decodes to "u:pw": the colon is at 1 and the length is 4, so the password is
        // the 4 - 1 - 1 = 2 bytes "pw". Only the first colon separates, so "u:a:b" gives the
        // password "a:b".
        const std::size_t colon = std::string_view(decoded.data(), length).find(':');
        if (colon != std::string_view::npos) {
            password.assign(decoded.data() + colon + 1, length - colon - 1);
            found = true;
        }
    }
    // Runs on success and failure alike, since a value without a colon or a partly decoded one may
    // hold secret text as well.
    sodium_memzero(decoded.data(), decoded.size());
    return found;
}

// An unkeyed hash that turns an Authorization value into the key for FVerified, so that the set
// does not hold the credentials themselves. It runs on each request that brings the header, hence
// a fast hash and not the slow password one.
std::string Digest(std::string_view text)
{
    unsigned char digest[crypto_generichash_BYTES];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char *>(text.data()),
                       text.size(), nullptr, 0);
    return std::string(reinterpret_cast<const char *>(digest), sizeof digest);
}

} // namespace

std::string HashPassword(std::string_view password)
{
    InitSodium();
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, password.data(), password.size(),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw std::runtime_error("The password could not be hashed: out of memory.");
    // The result is a null-terminated string that carries its own salt and cost settings, so it is
    // all a later check needs. The salt is random: hashing the same password twice gives two
    // different strings.
    return hash;
}

std::vector<std::string> MachineNames()
{
    std::vector<std::string> names{"localhost"};
    char buffer[256] = {};
    // One byte less than the buffer, which starts zeroed, keeps a terminator even when the name is
    // cut off. Without a host name only "localhost" is answered to.
    if (::gethostname(buffer, sizeof buffer - 1) != 0 || buffer[0] == '\0')
        return names;
    const std::string host = HostNameOf(buffer);
    // A host name given with its domain ("box.example.lan") counts with its first label too.
    const std::string shortName = host.substr(0, host.find('.'));
    std::vector<std::string> domains;
    if (shortName != host)
        domains.push_back(host.substr(shortName.size() + 1));

    // The full name as `hostname -f` finds it: /etc/hosts first, then DNS.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Asks for the canonical name, which getaddrinfo puts into the first result only; that is why
    // the list is not walked.
    hints.ai_flags = AI_CANONNAME;
    addrinfo *info = nullptr;
    if (::getaddrinfo(buffer, nullptr, &hints, &info) == 0) {
        if (info != nullptr && info->ai_canonname != nullptr) {
            const std::string full = HostNameOf(info->ai_canonname);
            // Only a full name that begins with this host's label adds a domain: for "box",
            // "box.example.lan" gives "example.lan", while "localhost.localdomain" gives nothing.
            // The size test rules out an empty domain.
            if (full.size() > shortName.size() + 1 &&
                full.compare(0, shortName.size() + 1, shortName + ".") == 0)
                domains.push_back(full.substr(shortName.size() + 1));
        }
        ::freeaddrinfo(info);
    }
    // When the file cannot be opened, the first getline fails and the loop adds nothing.
    std::ifstream resolv("/etc/resolv.conf");
    for (std::string line; std::getline(resolv, line);) {
        std::istringstream words(line);
        std::string keyword;
        words >> keyword;
        if (keyword != "domain" && keyword != "search")
            continue;
        // "search example.lan corp.example" adds both domains, which become "box.example.lan" and
        // "box.corp.example" for the host "box".
        for (std::string domain; words >> domain;)
            domains.push_back(HostNameOf(domain));
    }

    names.push_back(shortName);
    names.push_back(shortName + ".local");
    // Drops what is no usable domain, such as a search entry ".", which HostNameOf turns into an
    // empty string. Names found twice may stay here; the constructor's set merges them.
    for (const std::string &domain : domains)
        if (IsHostName(domain))
            names.push_back(shortName + "." + domain);
    return names;
}

std::string HostNameOf(std::string_view host)
{
    std::string_view name = host;
    if (!name.empty() && name.front() == '[') {
        const std::size_t close = name.find(']');
        if (close != std::string_view::npos)
            name = name.substr(0, close + 1);
    } else if (const std::size_t colon = name.rfind(':'); colon != std::string_view::npos) {
        const std::string_view port = name.substr(colon + 1);
        // An empty port counts as digits only, so "box:" becomes "box". With "box:http" the colon
        // stays, and IsHostName later refuses such a name.
        if (port.find_first_not_of("0123456789") == std::string_view::npos)
            name = name.substr(0, colon);
    }
    if (!name.empty() && name.back() == '.')
        name.remove_suffix(1);
    return AsciiLowerCase(name);
}

TAccessControl::TAccessControl(const TAccessSettings &settings,
                               std::vector<std::string> machineNames, TCheckLimits checks)
    : FPasswordHash(settings.PasswordHash)
{
    // An empty hash means that no password is set; libsodium is then not started and no check pool
    // is made.
    if (!FPasswordHash.empty()) {
        InitSodium();
        // -1 for anything that is no Argon2 hash string of libsodium's.
        if (crypto_pwhash_str_needs_rehash(FPasswordHash.c_str(),
                                           crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                           crypto_pwhash_MEMLIMIT_INTERACTIVE) < 0)
            throw std::runtime_error(
                "The password hash in lumbrel.ini ([Access] PasswordHash) is broken. Set the "
                "password again with \"lumbrel --set-password\", or remove it with "
                "\"lumbrel --clear-password\".");
    }
    for (std::string &name : machineNames)
        FNames.insert(HostNameOf(name));
    std::string names = settings.AllowedNames;
    // Commas become blanks so that the stream splits at both: "a, b,,c" gives three words and no
    // empty one.
    std::replace(names.begin(), names.end(), ',', ' ');
    std::istringstream words(names);
    for (std::string word; words >> word;) {
        const std::string name = HostNameOf(word);
        if (!IsHostName(name))
            throw std::runtime_error("The allowed name \"" + Printable(word) +
                                     "\" in lumbrel.ini ([Access] AllowedNames) is no host name.");
        // Stored in the same form that AllowedHost looks up. The set is filled only in this
        // constructor, which is why AllowedHost reads it without FLock.
        FNames.insert(name);
    }
    if (HasPassword())
        FChecks = std::make_unique<TCheckPool>(checks);
}

TAccessControl::~TAccessControl()
{
    // First, while the fields its jobs use are there.
    FChecks.reset();
}

bool TAccessControl::AllowedHost(std::string_view host) const
{
    const std::string name = HostNameOf(host);
    // A literal address is accepted whichever it is: a foreign site re-pointed at this machine
    // still shows its own name in Host, not an address. "[::1]:80" arrives here as "[::1]" and is
    // parsed as "::1".
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
        in6_addr v6{};
        return ::inet_pton(AF_INET6, name.substr(1, name.size() - 2).c_str(), &v6) == 1;
    }
    in_addr v4{};
    if (::inet_pton(AF_INET, name.c_str(), &v4) == 1)
        return true;
    return FNames.count(name) != 0;
}

/// A password on its way to its check, wiped when the last copy goes.
struct TAccessControl::TSecret {
    std::string Text;
    // sodium_memzero is not optimised away, as a plain memset just before the memory is freed
    // could be.
    ~TSecret() { sodium_memzero(Text.data(), Text.size()); }
};

// With a password set, the credentials alone decide and Host is not looked at; without one, Host
// alone decides. A new password takes a longer way: Admit parks the request, Queue hands the check
// to the pool, Checked stores the digest, and the request comes through here again to pass at the
// FVerified lookup.
bool TAccessControl::Admit(const THttpRequest &request, THttpResponse &response)
{
    if (HasPassword()) {
        const std::string *header = request.Header("Authorization");
        // A missing header is not counted as a failure: browsers send their first request without
        // credentials and wait for the 401.
        if (header == nullptr) {
            response = UnauthorizedAnswer();
            return false;
        }
        // Covers the whole header value, so the same password under another user name is a new key
        // and is checked once more.
        const std::string key = Digest(*header);
        {
            std::lock_guard lock(FLock);
            // Comes before the throttle test, so a client with a verified password keeps working
            // while wrong guesses from its address are refused.
            if (FVerified.count(key) != 0)
                return true;
        }
        // Shared, so that copies of the callbacks below refer to one text, which is wiped once,
        // and not to several copies of it.
        auto password = std::make_shared<TSecret>();
        const bool given = BasicPassword(*header, password->Text);
        {
            std::lock_guard lock(FLock);
            // Guessing is slowed down per address: past MaxFailures the guesses are not even
            // tried. (Looked at again, and counted, as the check is queued.)
            if (Throttled(request.PeerAddress, TClock::now())) {
                response = ThrottledAnswer();
                return false;
            }
            // Credentials that cannot be read count as a wrong guess. The throttle test comes
            // first, so requests already refused with 429 add no failures and do not prolong the
            // block.
            if (!given) {
                CountFailure(request.PeerAddress, TClock::now());
                response = UnauthorizedAnswer();
                return false;
            }
        }
        // The check would hold this pool thread for a while: the request is parked instead, and
        // the check queued on the check pool.
        response.PoolThreadLater = [this, address = request.PeerAddress, key,
                                    password = std::shared_ptr<const TSecret>(std::move(password))](
                                       const THttpLater &later) {
            Queue(address, key, password, later);
        };
        // False here is no refusal yet: the response carries the callback that will settle the
        // request.
        return false;
    }
    // Without a Host (HTTP/1.0) the request names no site that could have been re-pointed at us.
    const std::string *host = request.Header("Host");
    if (host == nullptr || AllowedHost(*host))
        return true;
    const std::string refused = Printable(HostNameOf(*host));
    response = Refusal(
        421, "Misdirected Request: this server does not answer to the name \"" + refused +
                 "\".\n\nIf that name is meant to reach it (a router's DNS name, a reverse proxy), "
                 "add it to lumbrel.ini:\n\n[Access]\nAllowedNames=" +
                 refused +
                 "\n\nSeveral names go on that line separated by commas. The server reads it when "
                 "it is activated next.\n");
    return false;
}

// Looks at everything again, since other requests may have verified the key or used up the
// address's tries after Admit let go of the lock. The in-flight count taken here is given back in
// Checked, in the job's Drop, or below when the job is not queued.
void TAccessControl::Queue(const std::string &address, const std::string &key,
                           std::shared_ptr<const TSecret> password, const THttpLater &later)
{
    // Decided under the lock, answered after it: an answer resumes its connection.
    enum class TNext { Queued, Again, Throttled, Busy } next = TNext::Queued;
    {
        std::lock_guard lock(FLock);
        if (FVerified.count(key) != 0) {
            next = TNext::Again; // another request's check found it right meanwhile
        } else if (Throttled(address, TClock::now())) {
            next = TNext::Throttled;
        } else {
            // Counted before the check starts, so that parallel guesses get no more checks.
            ++FInFlight[address];
            TCheckPool::TJob job;
            job.Run = [this, address, key, password, later] {
                const bool right =
                    crypto_pwhash_str_verify(FPasswordHash.c_str(), password->Text.data(),
                                             password->Text.size()) == 0;
                Checked(address, key, right, later);
            };
            // A check dropped before it ran says nothing about the password, so the address gets
            // its try back and no failure is counted.
            job.Drop = [this, address, later] {
                {
                    std::lock_guard lock(FLock);
                    Uncount(address);
                }
                later.Complete(PlainAnswer(503, TInvokeCancelled().what()));
            };
            job.GivenUp = [later] { return later.Done(); };
            // Called with FLock held, while Run and Drop both take FLock: Add must not run either
            // of them on this thread, or it would lock the mutex twice.
            if (FChecks->Add(address, std::move(job)) != TCheckPool::TAdded::Queued) {
                Uncount(address);
                next = TNext::Busy;
            }
        }
    }
    switch (next) {
    case TNext::Queued:
        break;
    case TNext::Again:
        later.HandleAgain();
        break;
    case TNext::Throttled:
        later.Complete(ThrottledAnswer());
        break;
    case TNext::Busy:
        later.Complete(BusyAnswer());
        break;
    }
}

void TAccessControl::Checked(const std::string &address, const std::string &key, bool right,
                             const THttpLater &later)
{
    {
        std::lock_guard lock(FLock);
        // Moves the try from in flight to failed under one lock. With 4 failures and this check,
        // the address stands at 5 before and after, so no parallel guess slips in between.
        Uncount(address);
        if (right) {
            // At 64 entries the whole set is emptied before the new key goes in. Forgotten clients
            // are not refused; their next request just costs one more password check.
            if (FVerified.size() >= MaxCached)
                FVerified.clear();
            FVerified.insert(key);
        } else {
            CountFailure(address, TClock::now());
        }
    }
    if (right)
        later.HandleAgain(); // the request passes now, as a verified one
    else
        later.Complete(UnauthorizedAnswer());
}

bool TAccessControl::Throttled(const std::string &address, TClock::time_point now)
{
    std::size_t count = 0;
    if (auto found = FFailures.find(address); found != FFailures.end()) {
        // Failures leave the list once they are a full 60 seconds old. This prunes only the
        // address asked about; CountFailure clears out the others.
        std::erase_if(found->second, [now](auto t) { return now - t >= Window; });
        count += found->second.size();
    }
    if (auto found = FInFlight.find(address); found != FInFlight.end())
        count += static_cast<std::size_t>(found->second);
    // Adds recent failures and unfinished checks: 3 wrong passwords and 2 checks in flight make 5,
    // so a sixth try is refused until one expires or is found right.
    return count >= static_cast<std::size_t>(MaxFailures);
}

void TAccessControl::CountFailure(const std::string &address, TClock::time_point now)
{
    // The table is kept small: addresses without recent failures go.
    if (FFailures.size() > 4096)
        std::erase_if(FFailures, [now](const auto &entry) {
            // Times are appended in order under FLock, so the last is the newest and decides for
            // the entry. Throttled can leave an empty list behind, and back() on that would be
            // undefined, hence the test for empty first.
            return entry.second.empty() || now - entry.second.back() >= Window;
        });
    FFailures[address].push_back(now);
}

void TAccessControl::Uncount(const std::string &address)
{
    // Erasing at zero keeps the table down to addresses with a check outstanding; an unknown
    // address is ignored.
    if (auto found = FInFlight.find(address); found != FInFlight.end() && --found->second <= 0)
        FInFlight.erase(found);
}
