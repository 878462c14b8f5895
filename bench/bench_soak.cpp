// The request side of the soak benchmark (bench/soak.sh starts the program and runs this):
// one request after another against the running program, as fast as it answers, for a number
// of minutes. The mix: 40% file links into a folder of forty clips, 5% enqueues of that folder,
// the rest command words. Every interval it prints the program's memory and the latencies.
//
//   bench_soak <port> <pid> <clip folder> <minutes> [interval seconds]
#include "web/res_HTML.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <random>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

/// The status code of one GET, or 0 when the connection failed; reads the whole answer.
int Get(int port, const std::string &path)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    timeval timeout{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int status = 0;
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
            std::string answer;
            char buf[16384];
            for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;)
                answer.append(buf, static_cast<std::size_t>(n));
            if (answer.rfind("HTTP/1.", 0) == 0 && answer.size() > 12)
                status = std::atoi(answer.c_str() + 9);
        }
    }
    close(fd);
    return status;
}

/// A value in kB from /proc/<pid>/status or smaps_rollup; -1 when gone.
long ProcKb(pid_t pid, const char *file, const std::string &field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field + ":", 0) == 0)
            return std::atol(line.c_str() + field.size() + 1);
    return -1;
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
        std::fprintf(stderr, "usage: %s <port> <pid> <clip folder> <minutes> [interval s]\n",
                     argv[0]);
        return 2;
    }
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
        const auto t0 = Clock::now();
        const int status = Get(port, path);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        bucket->push_back(ms);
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
    return 0;
}
