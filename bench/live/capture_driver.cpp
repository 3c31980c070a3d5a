// Runs the program's capture thread body headless on one adapter, through the
// capture helper or with libpcap in this process, until SIGINT or SIGTERM:
//   live_capture_driver <adapter> helper <helper program>
//   live_capture_driver <adapter> in-process
// With the helper it is set up as the program is for a user without capture
// rights (the socket owners that DNS messages ask for would come from a helper
// too; the benchmark's namespace holds no sockets, so none is asked). Prints
// "ready" once the capture is open, and at the end one line of figures: frames
// that reached the frame decoder, CPU seconds (user + system) of this process
// and of the capture's helper, flows counted and DNS log entries (which show
// that the frames were decoded, not only read).
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "capture/capture_thread.h"
#include "privileged/helper_client.h"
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
        return skd::Result<skd::FrameSource>(
            skd::FrameSource{[inner = std::move(opened.value()), &frames](const skd::StopFlag& stop,
                                                                          const skd::FrameSink& sink) {
                return inner.read(stop, [&](std::span<const std::uint8_t> frame) {
                    frames.fetch_add(1, std::memory_order_relaxed);
                    sink(frame);
                });
            }});
    };
}

}  // namespace

int main(int argc, char** argv) {
    const std::string way = argc >= 3 ? argv[2] : "";
    if (!(argc == 4 && way == "helper") && !(argc == 3 && way == "in-process")) {
        std::fprintf(stderr, "usage: %s <adapter> helper <helper program> | <adapter> in-process\n", argv[0]);
        return 2;
    }
    skd::log::set_sink([](skd::log::Level, std::string_view, std::string_view text) {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
    });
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
    std::thread capture([&] {
        skd::run_capture(argv[1], false, *state, stop, skd::system_process_sources(), open);
        pthread_kill(main_thread, SIGUSR1);  // ended by itself (failed) or after the stop below
    });
    int signal = 0;
    sigwait(&signals, &signal);
    stop->store(true, std::memory_order_release);
    capture.join();

    rusage self{}, helper{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &helper);  // the capture's helper, reaped when its capture ended
    std::printf("captured %llu cpu_self %.3f cpu_helper %.3f flows %zu dns_entries %zu\n",
                static_cast<unsigned long long>(frames.load()), seconds(self), seconds(helper),
                state->flow_bytes.lock()->size(), state->dns_log.lock()->size());
    return signal == SIGUSR1 ? 1 : 0;
}
