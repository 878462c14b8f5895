// Test hosts for DNS-SD on one machine: network namespaces joined by a bridge, each with its own
// system bus and Avahi daemon, and programs run inside them. Needs root, iproute2, dbus-daemon,
// avahi-daemon and avahi-utils.
#pragma once

#include "HangGuard.h"
#include "ProcessSupport.h"
#include "TempDir.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

/// Why these hosts cannot be made here; empty when they can.
inline std::string DnsSdHostsUnavailable()
{
    if (geteuid() != 0)
        return "network namespaces need root";
    for (const char *tool : {"ip", "dbus-daemon", "avahi-daemon", "avahi-browse"})
        if (std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) != 0)
            return std::string(tool) + " is not installed";
    return {};
}

/// The full path of `tool` as the shell finds it.
inline std::string ToolPath(const std::string &tool)
{
    std::string path = Output("command -v " + tool);
    while (!path.empty() && (path.back() == '\n' || path.back() == ' '))
        path.pop_back();
    if (path.empty())
        throw std::runtime_error(tool + " is not installed");
    return path;
}

/// Runs a shell command; throws with its output when it fails.
inline void Shell(const std::string &command)
{
    const std::string out = Output("(" + command + ") 2>&1; echo \"exit=$?\"");
    if (out.size() < 7 || out.compare(out.size() - 7, 7, "exit=0\n") != 0)
        throw std::runtime_error("failed: " + command + "\n" + out);
}

/// Waits until `file` holds `text`; false after the hang guard.
inline bool WaitForText(const std::string &file, const std::string &text)
{
    return WaitFor([&] { return TTempDir::Read(file).find(text) != std::string::npos; }, HangGuard);
}

inline void WriteFile(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

/// A network interface or namespace made by a command and removed by another when this goes.
class TMadeByShell
{
public:
    TMadeByShell(const std::string &make, std::string remove) : FRemove(std::move(remove))
    {
        Shell(make);
    }
    ~TMadeByShell() { Output(FRemove + " 2>/dev/null"); }
    TMadeByShell(const TMadeByShell &) = delete;
    TMadeByShell &operator=(const TMadeByShell &) = delete;

private:
    std::string FRemove;
};

/// One host: a network namespace on the bridge with the address 10.231.0.<n>/24 on its veth1,
/// a system bus of its own and, once StartDaemon is called, an Avahi daemon that answers on it.
class TDnsSdHost
{
public:
    /// Made by TDnsSdNetwork::AddHost: host `n` of the network tagged `tag`, files in `dir`.
    TDnsSdHost(const std::string &dir, const std::string &bridge, const std::string &tag, int n)
        : FIp(ToolPath("ip")), FEnv(ToolPath("env")),
          FNamespace("lumbrel-" + tag + "-" + std::to_string(n)),
          FAddress("10.231.0." + std::to_string(n)),
          FHostName("lumbrel-" + tag + "-" + std::to_string(n)), FDir(dir),
          FMade("ip netns add " + FNamespace, "ip netns del " + FNamespace)
    {
        std::filesystem::create_directories(FDir);
        // Deleting the namespace deletes the pair.
        const std::string veth = "lb" + tag + "v" + std::to_string(n);
        const std::string in = "ip netns exec " + FNamespace + " ";
        Shell("ip link add " + veth + " type veth peer name veth1 netns " + FNamespace);
        Shell("ip link set " + veth + " master " + bridge + " up");
        Shell(in + "ip addr add " + FAddress + "/24 dev veth1");
        Shell(in + "ip link set lo up");
        Shell(in + "ip link set veth1 up multicast on");

        WriteFile(FDir + "/bus.conf", BusConfig());
        WriteFile(FDir + "/avahi.conf", "[server]\nhost-name=" + FHostName +
                                            "\nuse-ipv4=yes\nuse-ipv6=no\n"
                                            "allow-interfaces=veth1\nenable-dbus=yes\n"
                                            "[wide-area]\nenable-wide-area=no\n"
                                            "[publish]\npublish-workstation=no\n");
        const std::string log = FDir + "/bus.log";
        FBus = std::make_unique<TProcess>(
            std::vector<std::string>{FIp, "netns", "exec", FNamespace, ToolPath("dbus-daemon"),
                                     "--config-file=" + FDir + "/bus.conf", "--nofork",
                                     "--nopidfile", "--print-address=1"},
            log);
        // The address is printed once the bus listens.
        if (!WaitForText(log, "unix:path="))
            throw std::runtime_error("dbus-daemon did not start: " + TTempDir::Read(log));
    }
    TDnsSdHost(const TDnsSdHost &) = delete;
    TDnsSdHost &operator=(const TDnsSdHost &) = delete;

    /// Starts the Avahi daemon and waits until it runs (its "Server startup complete").
    void StartDaemon()
    {
        const std::string log = Dir() + "/avahi-" + std::to_string(++FDaemonRuns) + ".log";
        // ip netns exec gives the command a mount namespace of its own: a tmpfs on /run there
        // keeps each daemon's pid file and socket apart from the others' and from the machine's.
        FDaemon = std::make_unique<TProcess>(
            std::vector<std::string>{FIp, "netns", "exec", FNamespace, "/bin/sh", "-c",
                                     "mount -t tmpfs none /run && mkdir /run/avahi-daemon && "
                                     "DBUS_SYSTEM_BUS_ADDRESS=" +
                                         BusAddress() + " exec avahi-daemon -f " + Dir() +
                                         "/avahi.conf --no-drop-root --no-chroot --no-rlimits"},
            log);
        if (!WaitForText(log, "Server startup complete"))
            throw std::runtime_error("avahi-daemon did not start: " + TTempDir::Read(log));
    }
    /// Ends the daemon (SIGTERM, so it says goodbye on the network) and waits for its end.
    void StopDaemon()
    {
        if (!FDaemon)
            return;
        FDaemon->Signal(SIGTERM);
        if (!FDaemon->Wait(HangGuard))
            throw std::runtime_error("avahi-daemon did not end");
        FDaemon.reset();
    }

    /// Runs `argv` (argv[0] a full path) in this host with its bus, stdout and stderr into `log`.
    [[nodiscard]] std::unique_ptr<TProcess> Run(const std::vector<std::string> &argv,
                                                const std::string &log) const
    {
        std::vector<std::string> all = {
            FIp, "netns", "exec", FNamespace, FEnv, "DBUS_SYSTEM_BUS_ADDRESS=" + BusAddress()};
        all.insert(all.end(), argv.begin(), argv.end());
        return std::make_unique<TProcess>(all, log);
    }
    /// What `avahi-browse -rtpk <type>` prints on this host: resolved entries start with "=", the
    /// type as it is (without -k "_http._tcp" reads "Web Site"), a space in a name as \032, "#" as
    /// \035.
    [[nodiscard]] std::string Browse(const std::string &type) const
    {
        return Output(FIp + " netns exec " + FNamespace + " env DBUS_SYSTEM_BUS_ADDRESS=" +
                      BusAddress() + " avahi-browse -rtpk " + type + " 2>/dev/null");
    }
    /// Waits until Browse(type) has a resolved line holding every one of `parts`; that line.
    [[nodiscard]] std::string BrowseFor(const std::string &type,
                                        const std::vector<std::string> &parts) const
    {
        std::string found;
        WaitFor(
            [&] {
                std::istringstream lines(Browse(type));
                std::string line;
                while (std::getline(lines, line)) {
                    bool all = line.rfind("=;", 0) == 0;
                    for (const std::string &p : parts)
                        all = all && line.find(p) != std::string::npos;
                    if (all) {
                        found = line;
                        return true;
                    }
                }
                return false;
            },
            HangGuard);
        return found;
    }

    [[nodiscard]] const std::string &Address() const { return FAddress; }
    /// The daemon's host name, without ".local".
    [[nodiscard]] const std::string &HostName() const { return FHostName; }
    [[nodiscard]] std::string BusAddress() const { return "unix:path=" + Dir() + "/bus"; }
    [[nodiscard]] std::string Dir() const { return FDir; }

private:
    std::string BusConfig() const
    {
        std::string policy;
        for (const char *type : {"method_call", "method_return", "signal", "error"})
            policy += std::string("<allow send_type=\"") + type + "\"/><allow receive_type=\"" +
                      type + "\"/>";
        return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
               "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>system</type><listen>unix:path=" +
               FDir +
               "/bus</listen><auth>EXTERNAL</auth><policy context=\"default\">"
               "<allow user=\"*\"/><allow own=\"*\"/>" +
               policy + "</policy></busconfig>\n";
    }

    std::string FIp;
    std::string FEnv;
    std::string FNamespace;
    std::string FAddress;
    std::string FHostName;
    std::string FDir;
    // Declared before the processes: they end before the namespace goes.
    TMadeByShell FMade;
    int FDaemonRuns = 0;
    std::unique_ptr<TProcess> FBus;
    std::unique_ptr<TProcess> FDaemon;
};

/// A bridge and the hosts on it, all removed (daemons and buses ended) when it goes. Names carry
/// the process id and a count, so that runs side by side and networks one after the other (a
/// deleted interface goes some time after its namespace) never meet.
class TDnsSdNetwork
{
public:
    TDnsSdNetwork()
        : FTag(std::to_string(getpid()) + "n" + std::to_string(NextCount())),
          FBridge("lb" + FTag + "br"),
          FMade("ip link add " + FBridge + " type bridge", "ip link del " + FBridge)
    {
        Shell("ip link set " + FBridge + " up");
    }
    TDnsSdNetwork(const TDnsSdNetwork &) = delete;
    TDnsSdNetwork &operator=(const TDnsSdNetwork &) = delete;

    /// A new host, its bus running, its daemon not yet started.
    TDnsSdHost &AddHost()
    {
        const int n = static_cast<int>(FHosts.size()) + 1;
        FHosts.push_back(
            std::make_unique<TDnsSdHost>(FDir.File("host" + std::to_string(n)), FBridge, FTag, n));
        return *FHosts.back();
    }
    /// A file for a log in the network's directory.
    [[nodiscard]] std::string Log(const std::string &name) const { return FDir.File(name); }

private:
    static int NextCount()
    {
        static std::atomic<int> count{0};
        return ++count;
    }

    TTempDir FDir;
    std::string FTag;
    std::string FBridge;
    TMadeByShell FMade;
    std::vector<std::unique_ptr<TDnsSdHost>> FHosts;
};
