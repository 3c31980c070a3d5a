// The in-process hint capture (dns_hint.h): a thread of its own, because the
// capture thread waits on the main ring, whose blocks come a few milliseconds late.
#include <pthread.h>

#include <atomic>
#include <thread>

#include "capture/capture_thread.h"
#include "privileged/dns_hint.h"
#include "privileged/pcap_reader.h"
#include "util/log.h"

namespace skd {
namespace {

struct HintReader {
    HintReader(LiveCapture opened, PortHint to) : capture(std::move(opened)), hint(std::move(to)) {}

    LiveCapture capture;
    PortHint hint;
    std::atomic<bool> stopping{false};
    std::thread thread;

    void run() {
        // Its own name: it would otherwise take the capture thread's.
        pthread_setname_np(pthread_self(), "dns-hints");
        while (!stopping.load(std::memory_order_acquire)) {
            pcap_pkthdr* header = nullptr;
            const u_char* data = nullptr;
            int result =
                privileged::next_frame(capture.handle.get(), &header, &data, helper::kHintReadTimeoutMs);
            if (result < 0) return;  // the main capture goes on without hints
            if (result == 0) continue;
            auto port =
                helper::dns_hint_port(std::span<const std::uint8_t>(data, header->caplen), *capture.link);
            if (port) hint(*port);
        }
    }

    ~HintReader() {
        stopping.store(true, std::memory_order_release);
        if (thread.joinable()) thread.join();
    }
};

}  // namespace

std::shared_ptr<void> start_dns_hint_reader(const std::string& adapter, bool promisc, const PortHint& hint) {
    auto opened = helper::open_dns_hint_capture(adapter, promisc);
    if (!opened) {
        log::warn(log::target::kNpcap, "DNS owner hints unavailable on " + adapter + ": " + opened.error());
        return {};
    }
    auto reader = std::make_shared<HintReader>(std::move(opened.value()), hint);
    reader->thread = std::thread([raw = reader.get()] { raw->run(); });
    return reader;
}

}  // namespace skd
