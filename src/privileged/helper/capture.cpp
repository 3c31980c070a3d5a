// The helper's live capture: the same open as the in-process capture, then
// every frame libpcap hands over goes into the frame ring shared with the
// program (frame_ring.h), announced in kFramesWritten notices.
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "privileged/dns_hint.h"
#include "privileged/frame_ring.h"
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

// The program never speaks during a capture: anything but the end of the
// stream breaks the protocol. -1 while it is silent.
int program_spoke(int fd) {
    std::uint8_t byte;
    ssize_t got = recv(fd, &byte, 1, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return -1;
    return got == 0 ? kDone : kBroken;
}

std::chrono::milliseconds coarse_now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return std::chrono::milliseconds(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

// Frames go into the ring; the program hears of them in kFramesWritten notices.
// Each notice wakes the program, and on a virtual machine a wake-up costs about
// as much as decoding a hundred frames, so frames that may carry DNS are
// announced at once and the rest once a good part of the ring waits or after
// kNoticeDelay, whichever comes first.
struct Stream {
    static constexpr std::uint64_t kNoticeBytes = kRingBytes / 8;
    static constexpr std::chrono::milliseconds kNoticeDelay{10};
    // While the ring is full: how long the helper waits before it looks again.
    static constexpr int kFullWaitMs = 1;

    int fd;
    pcap_t* handle;
    const LinkType& link;
    RingWriter ring;
    std::uint64_t announced = 0;
    bool prompt = false;                 // a frame not yet announced may carry DNS
    std::chrono::milliseconds since{0};  // when the first frame not yet announced came
    int status = -1;                     // the helper's exit status once the stream must end

    bool waiting() const { return ring.written() != announced; }

    bool announce() {
        if (!waiting()) return true;
        if (!send_message(fd, Writer(Message::kFramesWritten).u64(ring.written()).data())) {
            status = kDone;
            return false;
        }
        announced = ring.written();
        prompt = false;
        return true;
    }

    bool announce_when_due() {
        if (!waiting()) return true;
        const auto now = coarse_now();
        if (prompt || ring.written() - announced >= kNoticeBytes || now - since >= kNoticeDelay)
            return announce();
        return true;
    }

    // How long poll may sleep: until the frames written are due, or for ever.
    int poll_timeout() const {
        if (!waiting()) return -1;
        const auto left = kNoticeDelay - (coarse_now() - since);
        return static_cast<int>(std::clamp<std::int64_t>(left.count(), 1, kNoticeDelay.count()));
    }

    // The program holds the whole ring: it is told of everything written, and
    // the frames wait in the kernel's ring meanwhile, which counts what it drops.
    bool wait_for_space() {
        if (!announce()) return false;
        pollfd wait{fd, POLLIN, 0};
        if (poll(&wait, 1, kFullWaitMs) > 0) {
            status = program_spoke(fd);
            if (status >= 0) return false;
        }
        return true;
    }

    void put(std::span<const std::uint8_t> frame) {
        if (!waiting()) since = coarse_now();
        auto result = ring.put(frame);
        while (result == RingWriter::Put::kFull && wait_for_space()) result = ring.put(frame);
        if (result == RingWriter::Put::kBroken) status = kBroken;
        if (result != RingWriter::Put::kWritten) {
            pcap_breakloop(handle);
            return;
        }
        if (!prompt) prompt = may_carry_dns(frame, link);
    }
};

void take_frame(u_char* user, const pcap_pkthdr* header, const u_char* bytes) {
    auto* stream = reinterpret_cast<Stream*>(user);
    if (stream->status >= 0) return;
    stream->put(std::span<const std::uint8_t>(bytes, std::min<std::size_t>(header->caplen, kMaxFrame)));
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
    auto ring = RingWriter::create();
    if (!ring) {
        send_message(fd, Writer(Message::kCaptureFailed).text(ring.error().substr(0, kMaxText)).data());
        return kDone;
    }
    const auto dlt = static_cast<std::uint32_t>(opened.value().link->dlt);
    if (!send_message(fd, Writer(Message::kCaptureOpened).u32(dlt).data())) return kDone;
    // Only the ring's memory goes over, never the capture's own socket.
    if (!send_message_with_fd(fd, Writer(Message::kFrameRing).u64(kRingBytes).data(), ring.value().fd()))
        return kDone;

    Stream stream{fd, opened.value().handle.get(), *opened.value().link, std::move(ring.value())};
    pollfd waits[2] = {{pcap_get_selectable_fd(stream.handle), POLLIN, 0}, {fd, POLLIN, 0}};
    for (;;) {
        if (poll(waits, 2, stream.poll_timeout()) < 0) {
            if (errno == EINTR) continue;
            return kBroken;
        }
        if (waits[1].revents) {
            int ended = program_spoke(fd);
            if (ended >= 0) return ended;
        }
        if (waits[0].revents) {
            privileged::let_frames_gather();
            int result = pcap_dispatch(stream.handle, -1, take_frame, reinterpret_cast<u_char*>(&stream));
            if (stream.status >= 0) return stream.status;
            if (result == PCAP_ERROR) {
                if (!stream.announce()) return kDone;
                std::string text = std::string(kLibpcapErrorPrefix) + pcap_geterr(stream.handle);
                send_message(fd, Writer(Message::kCaptureError).text(text.substr(0, kMaxText)).data());
                return kDone;
            }
        }
        if (!stream.announce_when_due()) return kDone;
    }
}

}  // namespace skd::helper
