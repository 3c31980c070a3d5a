// The helper's live capture: the same open as the in-process capture, then
// every frame libpcap has at each wake-up goes over in one kFrames message.
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "privileged/helper/serve.h"
#include "privileged/live_open.h"
#include "privileged/pcap_reader.h"
#include "privileged/protocol.h"

namespace skd::helper {
namespace {

constexpr int kDone = 0;
constexpr int kBroken = 2;

// Only a listed device may be opened: the program offers nothing else.
Result<bool> is_listed(const std::string& adapter) {
    char error[PCAP_ERRBUF_SIZE] = {};
    pcap_if_t* devices = nullptr;
    if (pcap_findalldevs(&devices, error) != 0) return Failure{std::string(kLibpcapErrorPrefix) + error};
    bool found = false;
    for (const pcap_if_t* d = devices; d && !found; d = d->next) found = d->name && adapter == d->name;
    pcap_freealldevs(devices);
    return found;
}

Result<LiveCapture> open_listed(const std::string& adapter, bool promisc) {
    auto listed = is_readable_device(adapter) ? is_listed(adapter) : Result<bool>(false);
    if (!listed) return Failure{listed.error()};
    // The words libpcap itself uses when a device is not there.
    if (!listed.value())
        return Failure{std::string(kLibpcapErrorPrefix) + pcap_statustostr(PCAP_ERROR_NO_SUCH_DEVICE)};
    return open_live_capture(adapter, promisc);
}

struct Stream {
    int fd;
    pcap_t* handle;
    FrameBatch batch;
    bool peer_gone = false;

    bool flush() {
        if (batch.count() == 0) return true;
        peer_gone = !send_message(fd, batch.message());
        batch.reset();
        return !peer_gone;
    }
};

void take_frame(u_char* user, const pcap_pkthdr* header, const u_char* bytes) {
    auto* stream = reinterpret_cast<Stream*>(user);
    std::span<const std::uint8_t> frame(bytes, std::min<std::size_t>(header->caplen, kMaxFrame));
    if (stream->batch.add(frame)) return;
    if (!stream->flush()) {
        pcap_breakloop(stream->handle);
        return;
    }
    stream->batch.add(frame);
}

// The program never speaks during a capture: anything but the end of the
// stream breaks the protocol.
int program_spoke(int fd) {
    std::uint8_t byte;
    ssize_t got = recv(fd, &byte, 1, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return -1;
    return got == 0 ? kDone : kBroken;
}

}  // namespace

int stream_capture(int fd, const std::string& adapter, bool promisc) {
    auto opened = open_listed(adapter, promisc);
    if (!opened) {
        std::string text = opened.error().substr(0, kMaxText);
        send_message(fd, Writer(Message::kCaptureFailed).text(text).data());
        return kDone;
    }
    // The capture belongs to the thread that started this helper.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const auto dlt = static_cast<std::uint32_t>(opened.value().link->dlt);
    if (!send_message(fd, Writer(Message::kCaptureOpened).u32(dlt).data())) return kDone;

    Stream stream{fd, opened.value().handle.get(), {}};
    pollfd waits[2] = {{pcap_get_selectable_fd(stream.handle), POLLIN, 0}, {fd, POLLIN, 0}};
    for (;;) {
        if (poll(waits, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return kBroken;
        }
        if (waits[1].revents) {
            int ended = program_spoke(fd);
            if (ended >= 0) return ended;
        }
        if (!waits[0].revents) continue;
        privileged::let_frames_gather();
        int result = pcap_dispatch(stream.handle, -1, take_frame, reinterpret_cast<u_char*>(&stream));
        if (stream.peer_gone || !stream.flush()) return kDone;
        if (result == PCAP_ERROR) {
            std::string text = std::string(kLibpcapErrorPrefix) + pcap_geterr(stream.handle);
            send_message(fd, Writer(Message::kCaptureError).text(text.substr(0, kMaxText)).data());
            return kDone;
        }
    }
}

}  // namespace skd::helper
