// Frames per second that reach handle_packet, with libpcap in this process and
// with the capture helper in the path (a separate process handing over frames
// through shared memory):
// - live capture on the loopback adapter while two threads flood it with UDP
//   frames; "sent_per_second" is the flood's own rate, so delivered/sent shows
//   whether the capture keeps pace. Needs root (or CAP_NET_RAW);
// - the transfer alone: a forked process writes frames into the shared frame
//   ring as fast as it is read, beside handle_packet called directly on the same frames.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "capture/capture_thread.h"
#include "capture/frame_decoder.h"
#include "privileged/frame_ring.h"
#include "privileged/protocol.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kFlows = 1024;
constexpr int kBurst = 64;
const skd::LocalAddresses kLocal({"127.0.0.1", "::1"});

// 127.0.0.1 -> 127.0.0.2, UDP, 64 payload bytes (or `payload`), one source port per flow. The
// destination MAC is not the adapter's, so the IP layer drops the looped-back
// copy and only the capture sees it.
Bytes udp_frame(std::uint16_t port, std::uint16_t payload = 64) {
    Bytes f = {0x02, 0, 0, 0, 0, 1, 0x02, 0, 0, 0, 0, 2, 0x08, 0x00};
    const auto ip_length = static_cast<std::uint16_t>(20 + 8 + payload);
    const auto udp_length = static_cast<std::uint16_t>(8 + payload);
    Bytes ip = {0x45,
                0,
                static_cast<std::uint8_t>(ip_length >> 8),
                static_cast<std::uint8_t>(ip_length),
                0,
                0,
                0x40,
                0,
                64,
                17,
                0,
                0,
                127,
                0,
                0,
                1,
                127,
                0,
                0,
                2};
    Bytes udp = {
        static_cast<std::uint8_t>(port >> 8),       static_cast<std::uint8_t>(port),       0x1F, 0x90,
        static_cast<std::uint8_t>(udp_length >> 8), static_cast<std::uint8_t>(udp_length), 0,    0};
    f.insert(f.end(), ip.begin(), ip.end());
    f.insert(f.end(), udp.begin(), udp.end());
    f.resize(f.size() + payload, 0x5A);
    return f;
}

class Flood {
public:
    explicit Flood(int threads) {
        for (int t = 0; t < threads; ++t) m_threads.emplace_back([this, t] { send_loop(t); });
    }
    ~Flood() {
        m_stop = true;
        for (auto& t : m_threads) t.join();
    }
    std::uint64_t sent() const { return m_sent.load(); }
    bool failed() const { return m_failed.load(); }

private:
    void send_loop(int seed) {
        int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
        sockaddr_ll to{};
        to.sll_family = AF_PACKET;
        to.sll_ifindex = static_cast<int>(if_nametoindex("lo"));
        to.sll_halen = ETH_ALEN;
        if (fd < 0) {
            m_failed = true;
            return;
        }
        std::vector<Bytes> frames;
        for (int i = 0; i < kFlows; ++i)
            frames.push_back(udp_frame(static_cast<std::uint16_t>(20000 + seed * kFlows + i)));
        std::vector<iovec> vectors(kBurst);
        std::vector<mmsghdr> messages(kBurst);
        for (std::size_t n = 0; !m_stop; n += kBurst) {
            for (int i = 0; i < kBurst; ++i) {
                Bytes& f = frames[(n + static_cast<std::size_t>(i)) % kFlows];
                vectors[static_cast<std::size_t>(i)] = {f.data(), f.size()};
                messages[static_cast<std::size_t>(i)] = {};
                messages[static_cast<std::size_t>(i)].msg_hdr.msg_name = &to;
                messages[static_cast<std::size_t>(i)].msg_hdr.msg_namelen = sizeof to;
                messages[static_cast<std::size_t>(i)].msg_hdr.msg_iov = &vectors[static_cast<std::size_t>(i)];
                messages[static_cast<std::size_t>(i)].msg_hdr.msg_iovlen = 1;
            }
            int sent = sendmmsg(fd, messages.data(), kBurst, 0);
            if (sent > 0) m_sent += static_cast<std::uint64_t>(sent);
        }
        close(fd);
    }

    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_failed{false};
    std::atomic<std::uint64_t> m_sent{0};
    std::vector<std::thread> m_threads;
};

// Reads `source` once per iteration, each frame into handle_packet (or, as the
// capture thread counts the helper's frames, into a FrameCounter flushed after
// each read); the frames read, or nothing after a read error (the benchmark is
// then skipped).
std::optional<std::uint64_t> read_into_handle_packet(benchmark::State& state, skd::FrameSource& source,
                                                     bool through_counter = false) {
    auto app = std::make_shared<skd::AppState>();
    skd::DnsOwnerWorker dns_owners(*app, skd::system_process_sources());
    dns_owners.start();
    skd::FrameCounter counter(*app, dns_owners, *source.link);
    std::uint64_t frames = 0;
    const skd::FrameSink sink = [&](std::span<const std::uint8_t> frame) {
        if (through_counter)
            counter.add(frame, kLocal);
        else
            skd::handle_packet(frame, *app, kLocal, dns_owners);
        ++frames;
    };
    const skd::StopFlag stop = std::make_shared<std::atomic<bool>>(false);
    for (auto _ : state) {
        auto error = source.read(stop, sink);
        counter.flush();
        if (error) {
            state.SkipWithError(error->c_str());
            return std::nullopt;
        }
    }
    return frames;
}

void run_path(benchmark::State& state, const skd::CaptureOpener& open) {
    auto source = open("lo", false);
    if (!source) return state.SkipWithError(source.error().c_str());
    Flood flood(2);
    const std::uint64_t sent_before = flood.sent();
    auto frames = read_into_handle_packet(state, source.value());
    if (!frames) return;
    if (flood.failed()) return state.SkipWithError("the flood needs CAP_NET_RAW");
    state.SetItemsProcessed(static_cast<std::int64_t>(*frames));
    state.counters["frames_per_second"] =
        benchmark::Counter(static_cast<double>(*frames), benchmark::Counter::kIsRate);
    state.counters["sent_per_second"] =
        benchmark::Counter(static_cast<double>(flood.sent() - sent_before), benchmark::Counter::kIsRate);
}

void BM_LiveCaptureInProcess(benchmark::State& state) { run_path(state, skd::libpcap_opener()); }
BENCHMARK(BM_LiveCaptureInProcess)->UseRealTime()->MinTime(2.0);

// The helper beside the build's program: bench/../skelvardune-helper.
void BM_LiveCaptureThroughHelper(benchmark::State& state) {
    auto helper = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() /
                  skd::helper::kHelperFileName;
    run_path(state, skd::helper_capture_opener(helper));
}
BENCHMARK(BM_LiveCaptureThroughHelper)->UseRealTime()->MinTime(2.0);

std::vector<Bytes> flow_frames(std::uint16_t payload = 64) {
    std::vector<Bytes> frames;
    for (int i = 0; i < kFlows; ++i)
        frames.push_back(udp_frame(static_cast<std::uint16_t>(20000 + i), payload));
    return frames;
}

void BM_HandlePacketDirect(benchmark::State& state) {
    const auto frames = flow_frames();
    auto app = std::make_shared<skd::AppState>();
    skd::DnsOwnerWorker dns_owners(*app, skd::system_process_sources());
    std::size_t i = 0;
    for (auto _ : state) skd::handle_packet(frames[i++ % frames.size()], *app, kLocal, dns_owners);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HandlePacketDirect);

// The helper's frame ring and the program's reader, with a writer that waits
// only while the ring is full. A notice every 256 frames.
void ring_transfer(benchmark::State& state, bool through_counter, std::uint16_t payload = 64) {
    const auto frames = flow_frames(payload);
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        return state.SkipWithError("socketpair");
    auto writer = skd::helper::RingWriter::create();
    if (!writer) return state.SkipWithError(writer.error().c_str());
    auto reader = skd::helper::RingReader::map(dup(writer.value().fd()));
    if (!reader) return state.SkipWithError(reader.error().c_str());
    pid_t sender = fork();
    if (sender == 0) {
        close(ends[0]);
        auto& ring = writer.value();
        std::uint64_t announced = 0;
        const auto announce = [&] {
            if (ring.written() == announced) return;
            if (!skd::helper::send_message(
                    ends[1],
                    skd::helper::Writer(skd::helper::Message::kFramesWritten).u64(ring.written()).data()))
                _exit(0);
            announced = ring.written();
        };
        for (std::size_t i = 0;; ++i) {
            const Bytes& frame = frames[i % frames.size()];
            auto put = ring.put(frame);
            for (; put == skd::helper::RingWriter::Put::kFull; put = ring.put(frame)) {
                announce();
                sched_yield();
            }
            if (put == skd::helper::RingWriter::Put::kBroken) _exit(1);
            if (i % 256 == 255) announce();
        }
    }
    close(ends[1]);
    auto source = skd::helper_frame_source(std::make_unique<skd::privileged::HelperProcess>(ends[0], sender),
                                           std::move(reader.value()), skd::ethernet_link());
    if (auto frames = read_into_handle_packet(state, source, through_counter))
        state.SetItemsProcessed(static_cast<std::int64_t>(*frames));
}

void BM_RingTransferToHandlePacket(benchmark::State& state) { ring_transfer(state, false); }
BENCHMARK(BM_RingTransferToHandlePacket)->UseRealTime();
// The same through the capture thread's FrameCounter, as the program reads the
// helper's frames; with 64 payload bytes a frame, and with 800 (most of each
// frame then lies beyond the headers the decoder reads, as in real traffic).
void BM_RingTransferToFrameCounter(benchmark::State& state) {
    ring_transfer(state, true, static_cast<std::uint16_t>(state.range(0)));
}
BENCHMARK(BM_RingTransferToFrameCounter)->UseRealTime()->Arg(64)->Arg(800);

}  // namespace
