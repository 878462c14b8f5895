// The request side of the soak benchmark (bench/soak.sh starts the program and runs this):
// one request after another against the running program, as fast as it answers, for a number
// of minutes. The mix: 40% file links into a folder of forty clips, 5% enqueues of that folder,
// the rest command words. Every interval it prints the program's memory and the latencies.
//
//   bench_soak <port> <pid> <clip folder> <minutes> [interval seconds] [attacks]
//
// With "attacks" (and the program's password in SOAK_PASSWORD, sent with every request of the
// owner's), the first half of the run is the owner alone and the second half the owner beside
// password guesses from many loopback addresses, listings of the program's second (big) folder
// (SOAK_LISTINGS at once, default 8; SOAK_GUESSERS, default 16, guess at once) and parked
// status polls (SOAK_POLLS, default 40); it prints the owner's latencies of
// both halves, then sends SIGTERM with all of that in flight and prints how long the program took
// to end.
#include "web/res_HTML.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <random>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

/// The owner's credentials as a header line; empty without a password.
std::string OwnerAuth;

std::string Base64(const std::string &text)
{
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 3) {
        const auto byte = [&](std::size_t k) {
            return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u;
        };
        const unsigned n = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        out += digits[n >> 18 & 63];
        out += digits[n >> 12 & 63];
        out += i + 1 < text.size() ? digits[n >> 6 & 63] : '=';
        out += i + 2 < text.size() ? digits[n & 63] : '=';
    }
    return out;
}

/// The status code of one GET (0 when the connection failed) from loopback address `from`
/// (nullptr: 127.0.0.1) with `headers`; the body into `body` when given.
int Get(int port, const std::string &path, const char *from = nullptr,
        const std::string &headers = OwnerAuth, std::string *body = nullptr)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    timeval timeout{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (from) {
        sockaddr_in source{};
        source.sin_family = AF_INET;
        inet_pton(AF_INET, from, &source.sin_addr);
        if (bind(fd, reinterpret_cast<sockaddr *>(&source), sizeof source) != 0) {
            close(fd);
            return 0;
        }
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int status = 0;
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
                                    "Connection: close\r\n\r\n";
        if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
            std::string answer;
            char buf[16384];
            for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;)
                answer.append(buf, static_cast<std::size_t>(n));
            if (answer.rfind("HTTP/1.", 0) == 0 && answer.size() > 12)
                status = std::atoi(answer.c_str() + 9);
            if (body)
                *body = answer.substr(std::min(answer.size(), answer.find("\r\n\r\n") + 4));
        }
    }
    close(fd);
    return status;
}

/// The number in environment variable `name`, else `otherwise`.
int Knob(const char *name, int otherwise)
{
    const char *text = std::getenv(name);
    return text ? std::atoi(text) : otherwise;
}

/// What goes on beside the owner in the attacks mode, until it is told to end.
class TAttacks
{
public:
    explicit TAttacks(int port)
    {
        // Guesses from 250 addresses, 16 at a time.
        for (int t = 0; t < Knob("SOAK_GUESSERS", 16); ++t)
            FThreads.emplace_back([this, port, t] {
                char from[32];
                for (int i = t; !FEnd; i += 16) {
                    std::snprintf(from, sizeof from, "127.0.4.%d", i % 250 + 1);
                    const std::string guess =
                        "Authorization: Basic " + Base64("me:guess" + std::to_string(i)) + "\r\n";
                    ++FCount[Get(port, "/api/status", from, guess) == 401 ? 0 : 1];
                }
            });
        for (int t = 0; t < Knob("SOAK_LISTINGS", 8); ++t)
            FThreads.emplace_back([this, port, t] {
                char from[32];
                std::snprintf(from, sizeof from, "127.0.5.%d", t + 1);
                while (!FEnd)
                    ++FCount[Get(port, "/api/dir/1/", from) == 200 ? 2 : 3];
            });
        for (int t = 0; t < Knob("SOAK_POLLS", 40); ++t)
            FThreads.emplace_back([this, port, t] {
                char from[32];
                std::snprintf(from, sizeof from, "127.0.6.%d", t + 1);
                std::string version = "0", body;
                while (!FEnd) {
                    ++FCount[Get(port, "/api/status?since=" + version, from, OwnerAuth, &body) ==
                                     200
                                 ? 4
                                 : 5];
                    const std::size_t at = body.find("\"version\":");
                    if (at != std::string::npos)
                        version = std::to_string(std::atoll(body.c_str() + at + 10));
                }
            });
    }
    /// Tells the threads to end and waits for them (their last requests end with the program).
    ~TAttacks()
    {
        FEnd = true;
        for (std::thread &t : FThreads)
            t.join();
    }
    TAttacks(const TAttacks &) = delete;
    TAttacks &operator=(const TAttacks &) = delete;

    [[nodiscard]] std::string Counts() const
    {
        return "guesses refused " + std::to_string(FCount[0]) + " (other " +
               std::to_string(FCount[1]) + "), listings " + std::to_string(FCount[2]) +
               " (failed " + std::to_string(FCount[3]) + "), polls " + std::to_string(FCount[4]) +
               " (failed " + std::to_string(FCount[5]) + ")";
    }

private:
    std::atomic<bool> FEnd{false};
    std::atomic<long> FCount[6]{};
    std::vector<std::thread> FThreads;
};

/// A value in kB from /proc/<pid>/status or smaps_rollup; -1 when gone.
long ProcKb(pid_t pid, const char *file, const std::string &field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field + ":", 0) == 0)
            return std::atol(line.c_str() + field.size() + 1);
    return -1;
}

/// False once `pid` has ended (gone, or a zombie that soak.sh has not waited for yet).
bool Running(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line))
        return false;
    const std::size_t end = line.rfind(')');
    return end != std::string::npos && end + 2 < line.size() && line[end + 2] != 'Z';
}

double Percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * v.size()))];
}

struct TWindow {
    std::vector<double> Command, FileLink, Enqueue; ///< latencies in ms
    std::map<int, long> Statuses;
};

} // namespace

int main(int argc, char **argv)
{
    if (argc < 5) {
        std::fprintf(stderr,
                     "usage: %s <port> <pid> <clip folder> <minutes> [interval s] [attacks]\n",
                     argv[0]);
        return 2;
    }
    const bool attacks = argc > 6 && std::string(argv[6]) == "attacks";
    if (const char *password = std::getenv("SOAK_PASSWORD"))
        OwnerAuth = "Authorization: Basic " + Base64(std::string("me:") + password) + "\r\n";
    std::unique_ptr<TAttacks> attackers;
    std::vector<double> quiet, attacked; ///< the owner's commands, without and with attacks
    const int port = std::atoi(argv[1]);
    const pid_t pid = std::atoi(argv[2]);
    const std::string folder = argv[3];
    const auto total = std::chrono::duration<double>(std::atof(argv[4]) * 60);
    const auto interval = std::chrono::seconds(argc > 5 ? std::atoi(argv[5]) : 300);

    std::vector<std::string> words;
    for (const auto &c : res_HTML::CommandWords)
        if (c.Word != "enqdir")
            words.emplace_back(c.Word);
    // A fixed seed: every run sends the same sequence.
    std::mt19937 random(14);
    std::uniform_int_distribution<int> percent(0, 99), clip(1, 40);
    std::uniform_int_distribution<std::size_t> word(0, words.size() - 1);

    std::printf(
        "| minute | requests | RSS (MiB) | lowest RSS (MiB) | PSS (MiB) | "
        "command p50 / p99 / max (ms) | file link p50 / p99 (ms) | enqdir p99 (ms) | answers |\n"
        "|---|---|---|---|---|---|---|---|---|\n");
    std::fflush(stdout);
    const auto start = Clock::now();
    auto nextReport = start + interval;
    long requests = 0;
    TWindow window;
    std::map<std::string, std::vector<double>> byWord; ///< the whole run, per command word
    bool alive = true;
    // mpv probes every file it opens with a 10 MiB buffer; glibc keeps it at the top of an
    // arena once freed and gives it back to the system only now and then, so one reading of
    // the resident size may be 10 MiB above another with nothing kept. The lowest of the readings
    // taken once a second over a report's interval is steadier; the goal compares those of the
    // first interval after minute ten and of the last one. The block may still be given back in
    // one of them and not in the other: a difference of 10 MiB that stays flat is that block.
    auto nextSample = start;
    double lowestRss = -1, lowestAfterTen = -1, lowestLast = -1, worstCommandP99 = 0;
    while (alive && Clock::now() - start < total) {
        const int roll = percent(random);
        std::string path;
        std::vector<double> *bucket;
        if (roll < 40) {
            char name[32];
            std::snprintf(name, sizeof name, "clip%02d.mp4", clip(random));
            path = std::string("/dir/0/") + name;
            bucket = &window.FileLink;
        } else if (roll < 45) {
            path = "/cmd/enqdir" + folder + "/";
            bucket = &window.Enqueue;
        } else {
            path = "/cmd/" + words[word(random)];
            bucket = &window.Command;
        }
        if (Clock::now() >= nextSample) {
            const double rss = ProcKb(pid, "status", "VmRSS") / 1024.0;
            if (rss >= 0 && (lowestRss < 0 || rss < lowestRss))
                lowestRss = rss;
            nextSample += std::chrono::seconds(1);
        }
        if (attacks && !attackers && Clock::now() - start >= total / 2) {
            std::printf("== the attacks begin\n");
            attackers = std::make_unique<TAttacks>(port);
        }
        const auto t0 = Clock::now();
        const int status = Get(port, path);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        bucket->push_back(ms);
        if (bucket == &window.Command)
            (attackers ? attacked : quiet).push_back(ms);
        byWord[roll < 40 ? "file link" : path.substr(0, path.find('/', 5))].push_back(ms);
        ++window.Statuses[status];
        ++requests;
        if (status == 0 && kill(pid, 0) != 0)
            alive = false;
        if (status == 500)
            std::printf("answer 500 to %s after %ld requests\n", path.c_str(), requests);
        if (Clock::now() >= nextReport || !alive || Clock::now() - start >= total) {
            std::string answers;
            for (const auto &[code, count] : window.Statuses)
                answers += std::to_string(code) + ":" + std::to_string(count) + " ";
            const double minute = std::chrono::duration<double>(Clock::now() - start).count() / 60;
            if (alive) {
                const double intervalStart = minute - interval.count() / 60.0;
                if (lowestAfterTen < 0 && intervalStart >= 10 - 0.05)
                    lowestAfterTen = lowestRss;
                lowestLast = lowestRss;
            }
            worstCommandP99 = std::max(worstCommandP99, Percentile(window.Command, 0.99));
            std::printf("| %.1f | %ld | %.1f | %.1f | %.1f | %.1f / %.1f / %.1f | %.1f / %.1f | "
                        "%.1f | %s|\n",
                        minute, requests, ProcKb(pid, "status", "VmRSS") / 1024.0, lowestRss,
                        ProcKb(pid, "smaps_rollup", "Pss") / 1024.0,
                        Percentile(window.Command, 0.5), Percentile(window.Command, 0.99),
                        Percentile(window.Command, 1.0), Percentile(window.FileLink, 0.5),
                        Percentile(window.FileLink, 0.99), Percentile(window.Enqueue, 0.99),
                        answers.c_str());
            std::fflush(stdout);
            window = {};
            lowestRss = -1;
            nextReport += interval;
        }
    }
    if (!alive) {
        std::printf("the program is gone after %ld requests\n", requests);
        return 1;
    }
    std::printf("\n| request | count | p50 (ms) | p99 (ms) | max (ms) |\n|---|---|---|---|---|\n");
    for (const auto &[word, times] : byWord)
        std::printf("| %s | %zu | %.1f | %.1f | %.1f |\n", word.c_str(), times.size(),
                    Percentile(times, 0.5), Percentile(times, 0.99), Percentile(times, 1.0));
    std::printf("%ld requests in %.1f minutes\n", requests,
                std::chrono::duration<double>(Clock::now() - start).count() / 60);
    // Read by soak.sh for its goals; a run that ends before an interval after minute ten has no
    // growth.
    if (lowestAfterTen >= 0 && lowestLast >= 0)
        std::printf("growth after minute ten (MiB): %.1f\n", lowestLast - lowestAfterTen);
    std::printf("worst command p99 (ms): %.1f\n", worstCommandP99);
    if (attacks) {
        std::printf("\n| owner's commands | count | p50 (ms) | p99 (ms) |\n|---|---|---|---|\n"
                    "| alone | %zu | %.1f | %.1f |\n| beside the attacks | %zu | %.1f | %.1f |\n",
                    quiet.size(), Percentile(quiet, 0.5), Percentile(quiet, 0.99), attacked.size(),
                    Percentile(attacked, 0.5), Percentile(attacked, 0.99));
        std::printf("attacked command p99 (ms): %.1f\n", Percentile(attacked, 0.99));
        if (attackers)
            std::printf("attacks: %s\n", attackers->Counts().c_str());
        // The end with everything in flight; soak.sh waits for the program's status.
        const auto t0 = Clock::now();
        kill(pid, SIGTERM);
        while (Running(pid) && Clock::now() - t0 < std::chrono::seconds(60))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::printf("exit after SIGTERM with the attacks in flight (ms): %.0f\n",
                    std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        std::fflush(stdout);
    }
    return 0;
}
