#include <cstring>
#include <memory>

#include "capture/adapters.h"
#include "capture/capture.h"
#include "capture/capture_thread.h"
#include "capture/frame_decoder.h"
#include "privileged/helper_client.h"
#include "privileged/pcap_reader.h"
#include "util/log.h"

namespace skd {
namespace {

constexpr const char* kNoMorePackets = "no more packets to read from the file";

std::string quoted_list(const std::vector<std::string>& texts) {
    std::string out = "[";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i) out += ", ";
        out += "\"" + texts[i] + "\"";
    }
    return out + "]";
}

// The adapter's addresses replace the shared list only when the adapter is in
// the device list; otherwise the list keeps what an earlier capture left.
void refresh_local_addresses(const std::string& adapter, AppState& state) {
    auto devices = list_pcap_devices();
    if (!devices) return;
    for (auto& device : devices.value()) {
        if (device.name != adapter) continue;
        log::info(log::target::kNpcap,
                  "Local addresses on " + adapter + ": " + quoted_list(device.addresses));
        state.local_addresses.set(std::move(device.addresses));
        return;
    }
}

std::optional<std::string> read_one_frame(pcap_t* handle, const FrameSink& sink) {
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    int result = privileged::next_frame(handle, &header, &data, kReadTimeoutMs);
    if (result == 0) return std::nullopt;
    if (result < 0)
        return result == PCAP_ERROR_BREAK ? kNoMorePackets
                                          : std::string(kLibpcapErrorPrefix) + pcap_geterr(handle);
    sink(std::span<const std::uint8_t>(data, std::min<std::size_t>(header->caplen, kSnapshotLength)));
    return std::nullopt;
}

void read_frames(FrameSource& source, AppState& state, const StopFlag& stop, const ProcessSources& sources) {
    // Started here, so that it reads the socket tables of the capture's own
    // network namespace; it logs what is still waiting before the capture ends.
    DnsOwnerWorker dns_owners(state, sources);
    dns_owners.start();
    LocalAddresses local(state.local_addresses.copy());
    const LinkType& link = *source.link;
    int frames = 0;
    // A read hands over one frame (libpcap here) or many (the helper's ring);
    // the counter's last frame is counted when the read is done.
    FrameCounter counter(state, dns_owners, link);
    const FrameSink sink = [&](std::span<const std::uint8_t> frame) {
        counter.add(frame, local);
        if (++frames == kLocalAddressRefreshFrames) {
            local = LocalAddresses(state.local_addresses.copy());
            frames = 0;
        }
    };
    while (!stop->load(std::memory_order_acquire)) {
        auto error = source.read(stop, sink);
        counter.flush();
        if (error) {
            log::error(log::target::kNpcap, "Capture error: " + *error);
            return;
        }
    }
}

}  // namespace

CaptureOpener libpcap_opener() {
    return [](const std::string& adapter, bool promisc) -> Result<FrameSource> {
        auto opened = open_live_capture(adapter, promisc);
        if (!opened) return Failure{opened.error()};
        std::shared_ptr<pcap_t> handle(opened.value().handle.release(), &pcap_close);
        return FrameSource{
            [handle](const StopFlag&, const FrameSink& sink) { return read_one_frame(handle.get(), sink); },
            opened.value().link};
    };
}

namespace {

// Only a capture that ended by itself clears the flag: after a stop,
// stop_capture has cleared it already and a newer capture may have set it again.
void ended_by_itself(AppState& state, const StopFlag& stop) {
    auto capturing = state.capturing.lock();
    if (!stop->load(std::memory_order_acquire)) *capturing = false;
}

}  // namespace

void run_capture(const std::string& adapter, bool promisc, AppState& state, const StopFlag& stop,
                 const ProcessSources& sources, const CaptureOpener& open, const OpenReport& opened) {
    refresh_local_addresses(adapter, state);
    auto source = open(adapter, promisc);
    if (!source) {
        log::error(log::target::kNpcap, "Failed to open capture on " + adapter + ": " + source.error());
        // Cleared before the answer, so that whoever hears of the failure finds
        // the capture stopped.
        ended_by_itself(state, stop);
        if (opened) opened(source.error());
        return;
    }
    log::info(log::target::kNpcap,
              "Capture started on " + adapter + " (promiscuous: " + (promisc ? "true" : "false") + ")");
    if (opened) opened(std::nullopt);
    read_frames(source.value(), state, stop, sources);
    log::info(log::target::kNpcap, "Capture stopped");
    ended_by_itself(state, stop);
}

void capture_loop(std::string adapter, bool promisc, std::shared_ptr<AppState> state, StopFlag stop,
                  OpenReport opened) {
    if (!state) fatal_error("state not managed");
    auto helper = privileged::capture_helper();
    run_capture(adapter, promisc, *state, stop, system_process_sources(),
                helper ? helper_capture_opener(*helper) : libpcap_opener(), opened);
}

}  // namespace skd
