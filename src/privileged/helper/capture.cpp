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
#include <vector>

#include "privileged/dns_hint.h"
#include "privileged/frame_ring.h"
#include "privileged/helper/serve.h"
#include "privileged/helper/wait_set.h"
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

std::chrono::milliseconds clock_now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::chrono::milliseconds(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

// Frames go into the ring; the program hears of them in kFramesWritten notices.
// Each notice wakes the program, and on a virtual machine a wake-up costs about
// as much as decoding a hundred frames; so does each wake-up of the helper by
// the kernel's ring, once a block. With a hint capture (dns_hint.h) beside this
// one, the owners of DNS messages do not wait for these frames, and frames are
// taken in gulps: a wake-up takes every block that is ready and announces it,
// then the helper leaves the kernel's ring alone for kRest, and takes and
// announces again, until a look finds nothing; hints that wake the helper in
// the second half of a rest end it early. Frames so reach the program at most
// the ring's block time-out plus kRest after they came, in one notice per gulp
// (more when a gulp passes kNoticeBytes). Without a hint capture, the
// helper takes each block as it comes and frames that may carry DNS are
// announced at once, so that their owners are read while the sockets are open;
// others once a good part of the ring waits or after kNoticeDelay.
struct Stream {
    static constexpr std::uint64_t kNoticeBytes = kRingBytes / 4;
    static constexpr std::chrono::milliseconds kNoticeDelay{10};
    static constexpr std::chrono::milliseconds kRest{10};
    // While the ring is full: how long the helper waits before it looks again.
    static constexpr int kFullWaitMs = 1;

    int fd;
    pcap_t* handle;
    const LinkType& link;
    RingWriter ring;
    bool hinted = false;  // a hint capture runs beside this one
    std::uint64_t announced = 0;
    bool prompt = false;                 // a frame not yet announced may carry DNS
    std::chrono::milliseconds since{0};  // when the first frame not yet announced came
    bool resting = false;                // the kernel's ring is left alone until rest_until
    std::chrono::milliseconds rest_until{0};
    int status = -1;  // the helper's exit status once the stream must end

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
        if (prompt || clock_now() - since >= kNoticeDelay) return announce();
        return true;
    }

    // How long the wait may last: to the end of a rest, until the frames written
    // are due, or for ever.
    int wait_timeout() const {
        std::chrono::milliseconds left;
        if (resting)
            left = rest_until - clock_now();
        else if (waiting())
            left = kNoticeDelay - (clock_now() - since);
        else
            return -1;
        return static_cast<int>(
            std::clamp<std::int64_t>(left.count(), 0, std::max(kRest, kNoticeDelay).count()));
    }
    bool rest_over() const { return resting && clock_now() >= rest_until; }

    // Takes every frame the kernel's ring holds; PCAP_ERROR when it broke.
    int take_frames() {
        privileged::let_frames_gather();
        const std::uint64_t before = ring.written();
        const int result = pcap_dispatch(handle, -1, take_frame, reinterpret_cast<u_char*>(this));
        if (status >= 0 || result == PCAP_ERROR || !hinted) return result;
        if (!announce()) return result;
        if (ring.written() != before) {
            resting = true;
            rest_until = clock_now() + kRest;
        } else if (rest_over()) {
            resting = false;
        }
        return result;
    }

    // Whether the kernel's ring is looked at now: it woke the helper, a rest
    // ended, or hints woke the helper late enough in a rest to spare the rest's
    // own wake-up (and the program reads the notice in the same wake-up as the hints).
    bool frames_due(bool ring_woke, bool hints_woke) const {
        if (ring_woke || rest_over()) return true;
        return hints_woke && resting && clock_now() >= rest_until - kRest / 2;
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
        if (!waiting()) since = clock_now();
        auto result = ring.put(frame);
        while (result == RingWriter::Put::kFull && wait_for_space()) result = ring.put(frame);
        if (result == RingWriter::Put::kBroken) status = kBroken;
        if (result != RingWriter::Put::kWritten) {
            pcap_breakloop(handle);
            return;
        }
        if (!prompt && !hinted) prompt = may_carry_dns(frame, link);
        // A large gulp is read while the rest is written.
        if (ring.written() - announced >= kNoticeBytes && !announce()) pcap_breakloop(handle);
    }

    static void take_frame(u_char* user, const pcap_pkthdr* header, const u_char* bytes) {
        auto* stream = reinterpret_cast<Stream*>(user);
        if (stream->status >= 0) return;
        const std::size_t caplen = std::min<std::size_t>(header->caplen, kMaxFrame);
        fetch_ahead(bytes + caplen);
        stream->put(std::span<const std::uint8_t>(bytes, caplen));
    }

    // The kernel's block ring holds the next frame (its header, then its bytes)
    // right after this one, and the kernel wrote it on another processor: most of
    // the copy's time went to waiting for its first cache lines. Asking for them
    // now overlaps that wait with this frame's copy. A prefetch never faults, so
    // past the end of a block it costs nothing but the asking.
    static void fetch_ahead(const u_char* next) {
        // A full-size Ethernet frame and the ring's header before it. Helper CPU for a
        // million frames at 300k a second: 0.28-0.31 s with this, 0.38-0.63 with 640
        // bytes, 0.45-0.52 with 3,072 (load 8-11).
        constexpr std::size_t kAhead = 1536;
        for (std::size_t at = 0; at < kAhead; at += 64) __builtin_prefetch(next + at);
    }
};

// The local ports of the frames the hint capture holds, sent in one message.
struct Hints {
    int fd;
    const LinkType& link;
    std::vector<std::uint16_t> ports;
    bool failed = false;  // the hint capture broke: the main capture goes on without it

    static void take(u_char* user, const pcap_pkthdr* header, const u_char* bytes) {
        auto* hints = reinterpret_cast<Hints*>(user);
        auto port = dns_hint_port(std::span<const std::uint8_t>(bytes, header->caplen), hints->link);
        if (port) hints->ports.push_back(*port);
    }

    // False when the program has gone.
    bool pass_on(pcap_t* handle) {
        ports.clear();
        if (pcap_dispatch(handle, static_cast<int>(kMaxDnsHints), take, reinterpret_cast<u_char*>(this)) < 0)
            failed = true;
        if (ports.empty()) return true;
        Writer message(Message::kDnsHints);
        message.u32(static_cast<std::uint32_t>(ports.size()));
        for (std::uint16_t port : ports) message.u32(port);
        return send_message(fd, message.data());
    }
};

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
    // The helper's own: its frames never go to the program, only their ports.
    auto hint_capture = open_dns_hint_capture(adapter, promisc);
    pcap_t* hint_handle = hint_capture ? hint_capture.value().handle.get() : nullptr;
    Hints hints{fd, hint_handle ? *hint_capture.value().link : stream.link, {}, false};
    enum Tag : std::uint32_t { kProgram, kFrames, kHints };
    const int frames_fd = pcap_get_selectable_fd(stream.handle);
    WaitSet waits;
    if (!waits.ok() || !waits.add(fd, kProgram) || !waits.add(frames_fd, kFrames)) return kBroken;
    stream.hinted = hint_handle && waits.add(pcap_get_selectable_fd(hint_handle), kHints);
    bool watching = true;  // whether frames in the kernel's ring end a wait
    for (;;) {
        const int ready = waits.wait(stream.wait_timeout());
        if (ready < 0) return kBroken;
        if (ready & (1 << kProgram)) {
            int ended = program_spoke(fd);
            if (ended >= 0) return ended;
        }
        // Hints before frames: the frames they stand for come later through the ring.
        if (ready & (1 << kHints)) {
            if (!hints.pass_on(hint_handle)) return kDone;
            if (hints.failed) {
                waits.remove(pcap_get_selectable_fd(hint_handle));
                stream.hinted = stream.resting = false;
            }
        }
        if (stream.frames_due(ready & (1 << kFrames), ready & (1 << kHints))) {
            const int result = stream.take_frames();
            if (stream.status >= 0) return stream.status;
            if (result == PCAP_ERROR) {
                if (!stream.announce()) return kDone;
                std::string text = std::string(kLibpcapErrorPrefix) + pcap_geterr(stream.handle);
                send_message(fd, Writer(Message::kCaptureError).text(text.substr(0, kMaxText)).data());
                return kDone;
            }
        }
        // A resting capture wakes the helper only for an error.
        if (watching == stream.resting) {
            watching = !stream.resting;
            if (!waits.watch(frames_fd, kFrames, watching)) return kBroken;
        }
        if (!stream.announce_when_due()) return kDone;
    }
}

}  // namespace skd::helper
