#pragma once
// Captured frames handed from the capture helper to the program through shared
// memory: the helper writes each frame once into a ring in a sealed memfd that
// it passes to the program at the open (kFrameRing), and the socket then carries
// only small kFramesWritten notices. The program reads the frames in place and
// gives the space back by storing how far it has read in the ring's first page.
//
// Layout: one control page, then kRingBytes of records. Positions count bytes
// written since the open (they never wrap); a record starts at position % kRingBytes,
// 8-byte aligned: caplen u32, 4 spare bytes, the captured bytes, padding to 8.
// A record that would pass the end of the ring is not split: a length of
// kRingLap at its place sends the reader to the start of the next lap.
//
// Neither side trusts what the other writes there. The program checks every
// length and position against the mapping and the notice before it reads; the
// helper reads only the consumed position and ends on one that cannot be.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "util/result.h"

namespace skd::helper {

inline constexpr std::size_t kRingControlBytes = 4096;
// About 4,700 frames of 880 bytes (the benchmark's mix): 12 ms at the fastest
// capture seen here (400k frames a second), 47 ms at 100k. Enough for the
// program to read in large gulps while the kernel's far larger ring rides out
// its longer waits; small enough to stay mostly in the processor's caches.
inline constexpr std::size_t kRingBytes = 4u << 20;
inline constexpr std::uint32_t kRingLap = 0xFFFFFFFF;
inline constexpr std::size_t kRecordHeader = 8;
// The program's reader asks this many bytes ahead of the record it reads.
inline constexpr std::uint64_t kReadAhead = 2048;
inline constexpr std::uint64_t kCacheLine = 64;

constexpr std::uint64_t record_bytes(std::size_t caplen) {
    return kRecordHeader + ((caplen + 7) & ~std::size_t{7});
}

// The helper's end: makes the ring and writes frames into it.
class RingWriter {
public:
    RingWriter() = default;
    RingWriter(RingWriter&& other) noexcept { *this = std::move(other); }
    RingWriter& operator=(RingWriter&& other) noexcept;
    ~RingWriter();

    // A sealed memfd (it can neither shrink nor grow) mapped here.
    static Result<RingWriter> create();
    int fd() const { return m_fd; }

    enum class Put { kWritten, kFull, kBroken };
    // Writes one frame (cut to the snapshot length); kFull when the program has
    // not yet given back the space, kBroken when its consumed position cannot be.
    Put put(std::span<const std::uint8_t> frame);
    std::uint64_t written() const { return m_written; }

private:
    bool take_consumed();

    int m_fd = -1;
    std::uint8_t* m_map = nullptr;
    std::uint64_t m_written = 0;
    std::uint64_t m_consumed = 0;  // as last read from the control page, checked
};

// The program's end: maps a ring it was handed and reads frames from it.
class RingReader {
public:
    RingReader() = default;
    RingReader(RingReader&& other) noexcept { *this = std::move(other); }
    RingReader& operator=(RingReader&& other) noexcept;
    ~RingReader();

    // Takes `fd` (closed on failure too). Refused unless it is a regular file of
    // exactly the ring's size, sealed against shrinking: a peer that could shrink
    // it would turn the next read into a fault.
    static Result<RingReader> map(int fd);

    // Hands each frame from the last read position up to `written` (a notice's
    // position) to `sink`, in order, until `sink` answers false; then gives the
    // space read back to the writer. False when `written` or a record breaks the
    // layout; nothing outside the mapping is read either way.
    template <typename Sink>
    bool read_to(std::uint64_t written, Sink&& sink);
    std::uint64_t read_position() const { return m_read; }

private:
    // The frame at m_read, or an empty span for a lap mark; false when broken.
    bool next(std::uint64_t written, std::span<const std::uint8_t>& frame, std::uint64_t& size) const;
    void give_back();

    std::uint8_t* m_control = nullptr;  // read-write: the consumed position
    const std::uint8_t* m_data = nullptr;
    std::uint64_t m_read = 0;
};

template <typename Sink>
bool RingReader::read_to(std::uint64_t written, Sink&& sink) {
    if (written < m_read || written - m_read > kRingBytes || written % 8 != 0) return false;
    bool whole = true;
    // The helper wrote the records on another processor, so each one's first
    // read is a cache miss; the records ahead are asked for line by line while
    // the frames before them are counted (a record's place is known only once
    // the one before it was read).
    std::uint64_t ahead = m_read & ~std::uint64_t{kCacheLine - 1};
    while (m_read < written) {
        ahead = std::max(ahead, m_read & ~std::uint64_t{kCacheLine - 1});  // past a record longer than that
        for (const std::uint64_t until = std::min(written, m_read + kReadAhead); ahead < until;
             ahead += kCacheLine)
            __builtin_prefetch(m_data + ahead % kRingBytes);
        std::span<const std::uint8_t> frame;
        std::uint64_t size = 0;
        if (!next(written, frame, size)) {
            whole = false;
            break;
        }
        if (!frame.empty() && !sink(frame)) break;
        m_read += size;
    }
    give_back();
    return whole;
}

}  // namespace skd::helper
