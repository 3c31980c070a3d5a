#pragma once
// Reading one frame from an active libpcap handle with a read time-out that also
// holds on an idle adapter. Npcap's read time-out returns from pcap_next_ex when
// no frame came; libpcap on Linux may block until a frame arrives
// (libpcap issue #1001), so a stop request on a quiet adapter would never be seen.
#include <pcap/pcap.h>

#include <chrono>

namespace skd::privileged {

// How long frames may gather after a wake-up on an empty ring before they are
// taken. In immediate mode the ring wakes the reader for every single frame, and
// at 100k frames a second those wake-ups cost more than decoding the frames; a
// short wait lets one wake-up serve dozens. Linux's block ring (live_open.h)
// wakes the reader once a block, so there it waits not at all.
#if defined(__linux__)
inline constexpr std::chrono::microseconds kFrameGather{0};
#else
inline constexpr std::chrono::microseconds kFrameGather{250};
#endif

// Sleeps kFrameGather; called after the ring's descriptor woke the reader.
void let_frames_gather();

// Called once, right after pcap_activate succeeded; false with libpcap's text in
// `error` (PCAP_ERRBUF_SIZE bytes) when the handle cannot be prepared.
bool prepare_frame_reads(pcap_t* handle, char* error);

// pcap_next_ex's contract: 1 with a frame, 0 when `timeout_ms` passed without
// one, -1 on an error (text in pcap_geterr), -2 when no more frames come.
int next_frame(pcap_t* handle, pcap_pkthdr** header, const u_char** data, int timeout_ms);

}  // namespace skd::privileged
