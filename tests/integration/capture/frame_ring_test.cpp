// The real capture helper on a real veth pair: tens of megabytes of numbered
// datagrams of many sizes pass its frame ring, which wraps many times, and the
// program's side of the capture gets every one whole and in order.
#include "privileged/frame_ring.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "capture/capture_thread.h"
#include "netns_pair.h"
#include "privileged/helper_client.h"

namespace skd::test {
namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kPort = 40000;  // not DNS: these frames are announced in gulps
constexpr std::size_t kBurst = 256;

std::size_t payload_size(std::uint32_t number) { return 200 + number * 389 % 1200; }
std::uint8_t payload_byte(std::uint32_t number, std::size_t at) {
    return static_cast<std::uint8_t>(number * 7 + at);
}

// Numbers of the test's datagrams in the order the capture gave them; false at
// the first frame of ours whose bytes are not what was sent.
struct Seen {
    std::vector<std::uint32_t> numbers;
    std::size_t bytes = 0;
    bool whole = true;

    void take(std::span<const std::uint8_t> frame) {
        bytes += frame.size();
        // Ethernet, IPv4 with a 20-byte header, UDP to kPort.
        if (frame.size() < 14 + 20 + 8 + 4 || frame[12] != 0x08 || frame[13] != 0x00 || frame[14 + 9] != 17)
            return;
        auto udp = frame.subspan(14 + 20);
        if ((udp[2] << 8 | udp[3]) != kPort) return;
        auto payload = udp.subspan(8);
        std::uint32_t number = 0;
        std::memcpy(&number, payload.data(), sizeof number);
        whole = whole && payload.size() == payload_size(number);
        for (std::size_t at = sizeof number; whole && at < payload.size(); ++at)
            whole = payload[at] == payload_byte(number, at);
        numbers.push_back(number);
    }
};

TEST(FrameRingLive, AWrappingRingKeepsEveryFrameAndByteInOrder) {
    if (!has_namespace_rights()) GTEST_SKIP() << "needs a veth pair in network namespaces; run as root";
    NetnsPair netns("skdring" + std::to_string(getpid()));
    netns.enter_capture_side();
    int receiver = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);  // so that no port-unreachable answers
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kPort);
    inet_pton(AF_INET, "10.203.0.1", &to.sin_addr);
    ASSERT_EQ(bind(receiver, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    int sender = netns.in_peer<int>([] { return socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); });

    auto opened = helper_capture_opener(std::string(SKD_BINARY_DIR) + "/skelvardune-helper")("va", false);
    ASSERT_TRUE(opened) << opened.error();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    Seen seen;
    const FrameSink sink = [&](std::span<const std::uint8_t> frame) { seen.take(frame); };

    std::uint32_t sent = 0;
    // Bursts the kernel's capture ring holds many times over, each waited for.
    while (seen.bytes < 8 * helper::kRingBytes) {
        for (std::size_t i = 0; i < kBurst; ++i, ++sent) {
            std::vector<std::uint8_t> payload(payload_size(sent));
            std::memcpy(payload.data(), &sent, sizeof sent);
            for (std::size_t at = sizeof sent; at < payload.size(); ++at)
                payload[at] = payload_byte(sent, at);
            ASSERT_EQ(sendto(sender, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to),
                             sizeof to),
                      static_cast<ssize_t>(payload.size()));
        }
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (seen.numbers.size() < sent && std::chrono::steady_clock::now() < deadline) {
            auto error = opened.value().read(stop, sink);
            ASSERT_FALSE(error) << *error;
        }
        ASSERT_EQ(seen.numbers.size(), sent) << "frames missing after " << seen.bytes << " bytes";
        ASSERT_TRUE(seen.whole) << "a frame's bytes differ from what was sent";
    }
    for (std::uint32_t i = 0; i < sent; ++i) ASSERT_EQ(seen.numbers[i], i) << "out of order";
    close(sender);
    close(receiver);
}

}  // namespace
}  // namespace skd::test
