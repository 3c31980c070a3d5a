#include <pcap/pcap.h>

#include <cstring>
#include <memory>

#include "capture/adapters.h"
#include "capture/capture.h"
#include "capture/capture_thread.h"
#include "capture/frame_decoder.h"
#include "platform/pcap_reader.h"
#include "util/log.h"

namespace skd {
namespace {

using PcapHandle = std::unique_ptr<pcap_t, decltype(&pcap_close)>;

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

// Warnings from pcap_activate (promiscuous mode not supported, ...) count as failures.
Result<PcapHandle> open_capture(const std::string& adapter, bool promisc) {
    if (adapter.find('\0') != std::string::npos) return Failure{"adapter name contains a NUL byte"};
    char error[PCAP_ERRBUF_SIZE] = {};
    PcapHandle handle(pcap_create(adapter.c_str(), error), &pcap_close);
    if (!handle) return Failure{std::string(kLibpcapErrorPrefix) + error};
    pcap_set_promisc(handle.get(), promisc ? 1 : 0);
    pcap_set_snaplen(handle.get(), kSnapshotLength);
    pcap_set_timeout(handle.get(), kReadTimeoutMs);
    pcap_set_immediate_mode(handle.get(), 1);
    if (pcap_activate(handle.get()) != 0)
        return Failure{std::string(kLibpcapErrorPrefix) + pcap_geterr(handle.get())};
    if (!platform::prepare_frame_reads(handle.get(), error))
        return Failure{std::string(kLibpcapErrorPrefix) + error};
    return handle;
}

void read_frames(pcap_t* handle, AppState& state, const StopFlag& stop, const ProcessSources& sources) {
    std::vector<std::string> local = state.local_addresses.copy();
    int frames = 0;
    while (!stop->load(std::memory_order_acquire)) {
        pcap_pkthdr* header = nullptr;
        const u_char* data = nullptr;
        int result = platform::next_frame(handle, &header, &data, kReadTimeoutMs);
        if (result == 0) continue;
        if (result < 0) {
            std::string text = result == PCAP_ERROR_BREAK
                                   ? kNoMorePackets
                                   : std::string(kLibpcapErrorPrefix) + pcap_geterr(handle);
            log::error(log::target::kNpcap, "Capture error: " + text);
            return;
        }
        std::size_t length = std::min<std::size_t>(header->caplen, kSnapshotLength);
        handle_packet(std::span<const std::uint8_t>(data, length), state, local, sources);
        if (++frames == kLocalAddressRefreshFrames) {
            local = state.local_addresses.copy();
            frames = 0;
        }
    }
}

}  // namespace

void run_capture(const std::string& adapter, bool promisc, AppState& state, const StopFlag& stop,
                 const ProcessSources& sources) {
    refresh_local_addresses(adapter, state);
    auto handle = open_capture(adapter, promisc);
    if (!handle) {
        log::error(log::target::kNpcap, "Failed to open capture on " + adapter + ": " + handle.error());
    } else {
        log::info(log::target::kNpcap,
                  "Capture started on " + adapter + " (promiscuous: " + (promisc ? "true" : "false") + ")");
        read_frames(handle.value().get(), state, stop, sources);
        log::info(log::target::kNpcap, "Capture stopped");
    }
    // Only a capture that ended by itself clears the flag: after a stop,
    // stop_capture has cleared it already and a newer capture may have set it again.
    auto capturing = state.capturing.lock();
    if (!stop->load(std::memory_order_acquire)) *capturing = false;
}

void capture_loop(std::string adapter, bool promisc, std::shared_ptr<AppState> state, StopFlag stop) {
    if (!state) fatal_error("state not managed");
    run_capture(adapter, promisc, *state, stop, system_process_sources());
}

}  // namespace skd
