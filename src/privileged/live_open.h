#pragma once
// Opening a live capture with the settings every capture uses. Shared by the
// in-process capture and the capture helper, which must behave the same.
#include <pcap/pcap.h>

#include <memory>
#include <string>

#include "privileged/link_types.h"
#include "util/result.h"

namespace skd {

inline constexpr const char* kLibpcapErrorPrefix = "libpcap error: ";

inline constexpr int kSnapshotLength = 65535;
// How long a read waits for frames, and so how long a stop request waits on an
// idle adapter. Our own wait (pcap_reader.h), whatever the ring below does.
inline constexpr int kReadTimeoutMs = 500;
// The kernel's capture ring. libpcap's default (2 MiB) overflows within a
// millisecond at a few hundred thousand frames a second; this much rides out
// the waits of a capture thread on a busy machine.
inline constexpr int kCaptureBufferBytes = 64 * 1024 * 1024;

#if defined(__linux__)
// Linux: libpcap's block ring (TPACKET_V3), immediate mode off. Frames are packed
// one after the other into 128 KiB blocks, about a hundred thousand frames in
// the buffer above; immediate mode gives every frame a slot sized for the 65535-
// byte snapshot, about a thousand slots, a millisecond or two of traffic, and
// frames were lost whenever the capture thread waited that long.
inline constexpr bool kImmediateMode = false;
// The ring hands over a block once it is full or this old. Measured at 1, 2, 4
// and 8 ms on this kind of machine (a virtual one, where every wake-up is dear):
// - send to capture, UDP to port 53 at 200 to 50k frames a second: median
//   0.4-1.0 ms with 1 ms, 1.2-1.7 with 2, 2.1-2.7 with 4, 4.1-4.4 with 8;
// - capture CPU for a million frames at 50k a second through the helper:
//   2.9-4.3 s with 1 ms, 2.3-3.2 with 2, 2.4 with 4, 2.1 with 8 (tcpdump 0.9-1.3);
//   at 100k a second and more blocks fill first and the time-out hardly matters.
// A resolver's socket often lives about 2 ms and its owner is found only while
// it is open: owners of another user's 2 ms resolver sockets named through the
// helper were 78-87 % with 1 ms, 0-77 % with 2, 0-80 % with 4. So the owners no
// longer wait for this ring: a hint capture of UDP port 53 (dns_hint.h) hands
// each DNS frame's port over at once, and with it and 8 ms 90-97 % were named
// through the helper, 93-99 % in-process.
inline constexpr int kRingTimeoutMs = 8;
#else
// Elsewhere (Npcap): each frame handed over at once; the read time-out is libpcap's own.
inline constexpr bool kImmediateMode = true;
inline constexpr int kRingTimeoutMs = kReadTimeoutMs;
#endif

using PcapHandle = std::unique_ptr<pcap_t, decltype(&pcap_close)>;

// An opened capture and the link layer its frames carry, read once at the open.
struct LiveCapture {
    PcapHandle handle;
    const LinkType* link;
};

// How a capture is opened; the main capture's settings are the constants above.
struct CaptureSettings {
    int snapshot_length = kSnapshotLength;
    int ring_timeout_ms = kRingTimeoutMs;
    bool immediate = kImmediateMode;
    int buffer_bytes = kCaptureBufferBytes;
};

// An active handle ready for privileged::next_frame, or "libpcap error: " and
// libpcap's text. Warnings from pcap_activate (promiscuous mode not supported,
// ...) count as failures, and so does a device whose link type the frame
// decoder does not read (it would count nothing).
Result<LiveCapture> open_live_capture(const std::string& adapter, bool promisc,
                                      const CaptureSettings& settings = {});

}  // namespace skd
