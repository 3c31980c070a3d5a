// Runs the program's capture thread body headless on one adapter, through the
// capture helper or with libpcap in this process, until SIGINT or SIGTERM:
//   live_capture_driver <adapter> helper <helper program>
//   live_capture_driver <adapter> in-process
//   live_capture_driver <pcap file> offline <times>
// With the helper it is set up as the program is for a user without capture
// rights: frames and socket owners come from the helper. Prints "ready" once the
// capture is open, and at the end one line of figures: frames that reached the
// frame decoder; CPU seconds (user + system) of the capture path (the capture
// thread, and the capture's helper) and of the DNS owner look-up (its worker
// thread, and the helper it asks); flows counted and DNS log entries (which
// show that the frames were decoded, not only read); the capture thread's own
// CPU seconds (the rest of cpu_capture is the helper's) and the part of them spent
// in the kernel (its wake-ups and reads). Then one line per flow:
// "flow <key> <in> <out>". Offline, the file's frames are decoded `times` times
// over with the replay's local addresses, for the counters a live capture of
// that many replays should reach.
#include <dirent.h>
#include <pcap/pcap.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "capture/capture_thread.h"
#include "capture/frame_decoder.h"
#include "privileged/helper_client.h"
#include "state/flow_key.h"
#include "util/log.h"

namespace {

double seconds(const rusage& usage) {
    const auto of = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return of(usage.ru_utime) + of(usage.ru_stime);
}

// Counts every frame on its way to the decoder and says "ready" once the open succeeded.
skd::CaptureOpener counting(skd::CaptureOpener open, std::atomic<std::uint64_t>& frames) {
    return [open = std::move(open), &frames](const std::string& adapter, bool promisc) {
        auto opened = open(adapter, promisc);
        if (!opened) return opened;
        std::printf("ready\n");
        std::fflush(stdout);
        const skd::LinkType* link = opened.value().link;
        auto start_hints = opened.value().start_hints;
        return skd::Result<skd::FrameSource>(skd::FrameSource{
            [inner = std::move(opened.value()), &frames](const skd::StopFlag& stop,
                                                         const skd::FrameSink& sink) {
                return inner.read(stop, [&](std::span<const std::uint8_t> frame) {
                    // Only the capture thread counts: no locked add a frame.
                    frames.store(frames.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
                    sink(frame);
                });
            },
            link, start_hints});
    };
}

// user + system seconds from a /proc .../stat file (fields 14 and 15).
double stat_seconds(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "r");
    if (!file) return 0;
    char text[1024] = {};
    const std::size_t n = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    const char* after_name = std::strrchr(text, ')');
    if (!after_name || n == 0) return 0;
    unsigned long long utime = 0, stime = 0;
    // Fields from the state on: state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime
    // stime.
    if (std::sscanf(after_name + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime,
                    &stime) != 2)
        return 0;
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// CPU seconds of this process's threads by name.
double thread_seconds(const std::string& name) {
    double total = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return 0;
    while (dirent* d = readdir(tasks)) {
        if (d->d_name[0] == '.') continue;
        const std::string base = std::string("/proc/self/task/") + d->d_name;
        FILE* comm = std::fopen((base + "/comm").c_str(), "r");
        if (!comm) continue;
        char text[32] = {};
        const bool read = std::fgets(text, sizeof text, comm) != nullptr;
        std::fclose(comm);
        if (read && std::string(text) == name + "\n") total += stat_seconds(base + "/stat");
    }
    closedir(tasks);
    return total;
}

// CPU seconds of the running children of this process (the helpers).
double running_children_seconds() {
    double total = 0;
    DIR* proc = opendir("/proc");
    if (!proc) return 0;
    const std::string me = std::to_string(getpid());
    while (dirent* d = readdir(proc)) {
        if (d->d_name[0] < '0' || d->d_name[0] > '9') continue;
        const std::string path = std::string("/proc/") + d->d_name + "/stat";
        FILE* file = std::fopen(path.c_str(), "r");
        if (!file) continue;
        char text[1024] = {};
        (void)!std::fread(text, 1, sizeof text - 1, file);
        std::fclose(file);
        const char* after_name = std::strrchr(text, ')');
        int ppid = 0;
        if (after_name && std::sscanf(after_name + 2, "%*c %d", &ppid) == 1 && std::to_string(ppid) == me)
            total += stat_seconds(path);
    }
    closedir(proc);
    return total;
}

void print_flows(skd::AppState& state) {
    auto flows = state.flow_bytes.lock();
    flows->for_each([](const skd::PackedFlowKey& key, const skd::FlowCounters& counters) {
        std::printf("flow %s %llu %llu\n", skd::flow_key_text(key).c_str(),
                    static_cast<unsigned long long>(counters.in),
                    static_cast<unsigned long long>(counters.out));
    });
}

// The counters `times` replays of the file give, decoded as the live capture decodes them.
int decode_offline(const char* file, int times) {
    char error[PCAP_ERRBUF_SIZE] = {};
    pcap_t* replay = pcap_open_offline(file, error);
    if (!replay) {
        std::fprintf(stderr, "%s\n", error);
        return 2;
    }
    skd::AppState state;
    const skd::LocalAddresses local({"10.77.0.2", "fd77::2"});
    {
        skd::DnsOwnerWorker owners(state, skd::system_process_sources());
        owners.start();
        pcap_pkthdr* header = nullptr;
        const u_char* data = nullptr;
        while (pcap_next_ex(replay, &header, &data) == 1)
            skd::handle_packet(std::span<const std::uint8_t>(data, header->caplen), state, local, owners);
    }
    pcap_close(replay);
    auto flows = state.flow_bytes.lock();
    flows->for_each([&](const skd::PackedFlowKey& key, const skd::FlowCounters& counters) {
        std::printf("flow %s %llu %llu\n", skd::flow_key_text(key).c_str(),
                    static_cast<unsigned long long>(counters.in) * static_cast<unsigned long long>(times),
                    static_cast<unsigned long long>(counters.out) * static_cast<unsigned long long>(times));
    });
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string way = argc >= 3 ? argv[2] : "";
    if (argc == 4 && way == "offline") return decode_offline(argv[1], std::atoi(argv[3]));
    if (!(argc == 4 && way == "helper") && !(argc == 3 && way == "in-process")) {
        std::fprintf(
            stderr,
            "usage: %s <adapter> helper <helper program> | <adapter> in-process | <pcap> offline <times>\n",
            argv[0]);
        return 2;
    }
    skd::log::set_sink([](skd::log::Level, std::string_view, std::string_view text) {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
    });
    // As the program does for a user without rights: frames and facts from the helper.
    if (way == "helper") skd::privileged::use_capture_helper(std::filesystem::path(argv[3]));
    // Only the main thread takes the stop signals, by sigwait; the capture thread inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    auto state = std::make_shared<skd::AppState>();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    std::atomic<std::uint64_t> frames{0};
    auto open =
        counting(way == "helper" ? skd::helper_capture_opener(argv[3]) : skd::libpcap_opener(), frames);
    const pthread_t main_thread = pthread_self();
    std::atomic<double> capture_seconds{0};
    std::atomic<double> capture_system_seconds{0};  // of capture_seconds, in the kernel (wake-ups, reads)
    std::thread capture([&] {
        pthread_setname_np(pthread_self(), "capture");
        skd::run_capture(argv[1], false, *state, stop, skd::system_process_sources(), open);
        timespec spent{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &spent);
        capture_seconds = static_cast<double>(spent.tv_sec) + static_cast<double>(spent.tv_nsec) / 1e9;
        rusage thread{};
        getrusage(RUSAGE_THREAD, &thread);
        capture_system_seconds = static_cast<double>(thread.ru_stime.tv_sec) + thread.ru_stime.tv_usec / 1e6;
        pthread_kill(main_thread, SIGUSR1);  // ended by itself (failed) or after the stop below
    });
    int signal = 0;
    sigwait(&signals, &signal);
    // The owner look-up's share, read before the capture ends its worker: its
    // thread, and of the running helpers (the capture's and the one asked for
    // owners) what the capture's turns out not to have spent.
    const double worker_seconds = thread_seconds("dns-owners");
    const double helpers_seconds = running_children_seconds();
    stop->store(true, std::memory_order_release);
    capture.join();

    rusage helper{};
    getrusage(RUSAGE_CHILDREN, &helper);  // the capture's helper, reaped when its capture ended
    const double owner_seconds = worker_seconds + std::max(0.0, helpers_seconds - seconds(helper));
    std::printf(
        "captured %llu cpu_capture %.3f cpu_owners %.3f flows %zu dns_entries %zu cpu_thread %.3f "
        "cpu_thread_system %.3f\n",
        static_cast<unsigned long long>(frames.load()), capture_seconds.load() + seconds(helper),
        owner_seconds, state->flow_bytes.lock()->size(), state->dns_log.lock()->size(),
        capture_seconds.load(), capture_system_seconds.load());
    print_flows(*state);
    return signal == SIGUSR1 ? 1 : 0;
}
