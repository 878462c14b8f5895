// The owner's wait while others guess the password: the owner's requests (a password let in
// once, so no check of their own) timed while 20 and 240 addresses guess at the program's own
// hash cost, against the same requests with nobody guessing, printed as ratios of the median
// and the 99th percentile, with the checks run and the process's peak memory; and the same with
// 240 addresses sending requests that need no check, the cost of that many clients alone. Run:
//   cmake -S . -B build -DLUMBREL_BENCH=ON && cmake --build build --target bench_guessing
//   build/bench/bench_guessing [owner requests per round, default 200]
#include "access/AccessSite.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace
{

using TClock = std::chrono::steady_clock;
const std::string Password = "the owner's password";

struct TRound {
    double P50 = 0; ///< milliseconds
    double P99 = 0;
    std::uint64_t Checks = 0;
    int OwnerRefused = 0; ///< owner requests not answered 200
};

double Percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
    return values[at];
}

/// `guessers` addresses guess without pause, each one request at a time, while the owner sends
/// `requests` requests one after the other. `guess` false: they send the right password instead
/// (let in once, never checked again), a flood of requests without any check.
TRound Measure(int guessers, int requests, bool guess = true)
{
    TAccessSettings access;
    access.PasswordHash = HashPassword(Password);
    TAccessSite site(access);
    const std::string owner = "Authorization: " + BasicCredentials("me", Password) + "\r\n";
    TRound round;
    if (site.Request("/", owner).Status != 200)
        std::fprintf(stderr, "the owner was not let in\n");
    const std::uint64_t before = site.Checks().Stats().Started;

    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < guessers; ++i)
        threads.emplace_back([&, i] {
            const std::string from = "127.0.0." + std::to_string(2 + i);
            for (int g = 0; !stop; ++g) {
                try {
                    const std::string password = guess ? std::to_string(g) : Password;
                    (void)site.Request(
                        "/", "Authorization: " + BasicCredentials("me", password) + "\r\n",
                        from.c_str());
                } catch (...) {
                    // A refused connection: the guesser tries again.
                }
            }
        });
    // The guessers have filled the queue once their first checks run.
    if (guessers > 0 && guess)
        (void)site.Checks().WaitUntil(
            [](const TCheckStats &s) { return s.Started > 0 && s.Waiting > 0; }, HangGuard);

    std::vector<double> times;
    for (int i = 0; i < requests; ++i) {
        const auto start = TClock::now();
        const THttpReply reply = site.Request("/", owner);
        times.push_back(std::chrono::duration<double, std::milli>(TClock::now() - start).count());
        if (reply.Status != 200)
            ++round.OwnerRefused;
    }
    stop = true;
    for (std::thread &thread : threads)
        thread.join();
    round.P50 = Percentile(times, 0.5);
    round.P99 = Percentile(times, 0.99);
    round.Checks = site.Checks().Stats().Started - before;
    return round;
}

long PeakMemoryMiB()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

} // namespace

int main(int argc, char **argv)
{
    const int requests = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;
    CoreApp();
    const TRound quiet = Measure(0, requests);
    std::printf("no guessers:   owner p50 %.2f ms, p99 %.2f ms, peak memory %ld MiB\n", quiet.P50,
                quiet.P99, PeakMemoryMiB());
    for (const int guessers : {20, 240}) {
        const TRound busy = Measure(guessers, requests);
        std::printf("%3d guessers:  owner p50 %.2f ms (x%.2f), p99 %.2f ms (x%.2f), %d of %d "
                    "refused; %llu checks meanwhile; peak memory %ld MiB\n",
                    guessers, busy.P50, busy.P50 / quiet.P50, busy.P99, busy.P99 / quiet.P99,
                    busy.OwnerRefused, requests, static_cast<unsigned long long>(busy.Checks),
                    PeakMemoryMiB());
    }
    // As many clients sending requests that need no check: what that many clients cost alone.
    const TRound flood = Measure(240, requests, false);
    std::printf("240 let in:    owner p50 %.2f ms (x%.2f), p99 %.2f ms (x%.2f), %d of %d refused\n",
                flood.P50, flood.P50 / quiet.P50, flood.P99, flood.P99 / quiet.P99,
                flood.OwnerRefused, requests);
    return 0;
}
