#include "privileged/pcap_reader.h"

#include <poll.h>

#include <thread>

namespace skd::privileged {

// Non-blocking reads behind poll() on the handle's selectable descriptor: the
// wait is ours and honours the time-out; libpcap only hands over what is there.
bool prepare_frame_reads(pcap_t* handle, char* error) {
    return pcap_get_selectable_fd(handle) >= 0 && pcap_setnonblock(handle, 1, error) == 0;
}

// Frames already waiting are taken without a wait: only an empty ring costs a poll.
int next_frame(pcap_t* handle, pcap_pkthdr** header, const u_char** data, int timeout_ms) {
    if (int result = pcap_next_ex(handle, header, data); result != 0) return result;
    pollfd wait{pcap_get_selectable_fd(handle), POLLIN, 0};
    // 0: the time-out passed; below 0 (a signal): the caller reads again. Errors on
    // the descriptor (device gone) wake poll and surface from pcap_next_ex.
    if (poll(&wait, 1, timeout_ms) <= 0) return 0;
    let_frames_gather();
    return pcap_next_ex(handle, header, data);
}

void let_frames_gather() {
    if (kFrameGather.count() > 0) std::this_thread::sleep_for(kFrameGather);
}

}  // namespace skd::privileged
