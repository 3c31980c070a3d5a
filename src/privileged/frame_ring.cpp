/*
 * Implements both ends of a shared-memory ring that carries frames between two processes. The
 * writer creates and seals the memory, put() copies a frame in and moves the written position, and
 * the reader maps the same memory and checks each record in next() before its template read_to()
 * passes the bytes on. The written position travels outside this memory, as an argument to the
 * reader; the consumed position travels back through the control page, where give_back() stores it
 * and take_consumed() loads it.
 */
#include "privileged/frame_ring.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "privileged/protocol.h"

namespace skd::helper {
namespace {

constexpr std::size_t kMapBytes = kRingControlBytes + kRingBytes;
// F_SEAL_SEAL fixes the set, so neither side can add a write seal later.
constexpr unsigned kSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;

// The consumed position lives at the start of the control page; each side has
// its own mapping of it, so it is touched only through atomic_ref.
std::atomic_ref<std::uint64_t> consumed_at(std::uint8_t* control) {
    return std::atomic_ref<std::uint64_t>(*reinterpret_cast<std::uint64_t*>(control));
}

Failure system_failure(const char* what) { return Failure{std::string(what) + ": " + std::strerror(errno)}; }

}  // namespace

// Swapping hands the old descriptor and mapping to `other`, whose destructor releases them; the
// move constructor relies on the defaults of -1 and null being skipped there.
RingWriter& RingWriter::operator=(RingWriter&& other) noexcept {
    std::swap(m_fd, other.m_fd);
    std::swap(m_map, other.m_map);
    std::swap(m_written, other.m_written);
    std::swap(m_consumed, other.m_consumed);
    return *this;
}

RingWriter::~RingWriter() {
    if (m_map) munmap(m_map, kMapBytes);
    if (m_fd >= 0) close(m_fd);
}

Result<RingWriter> RingWriter::create() {
    RingWriter ring;
    ring.m_fd = memfd_create("skelvardune-frames", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    // On this and later failures the message is built from errno before `ring` is destroyed and
    // closes the descriptor.
    if (ring.m_fd < 0) return system_failure("memfd_create");
    if (ftruncate(ring.m_fd, static_cast<off_t>(kMapBytes)) != 0) return system_failure("ftruncate");
    if (fcntl(ring.m_fd, F_ADD_SEALS, kSeals) != 0) return system_failure("sealing the frame ring");
    // Populated at once: a page fault for each first write costs more than the frame's copy.
    void* map = mmap(nullptr, kMapBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, ring.m_fd, 0);
    if (map == MAP_FAILED) return system_failure("mmap");
    ring.m_map = static_cast<std::uint8_t*>(map);
    return ring;
}

// The program may write anything there: only a position between the last one
// read and what was written counts.
bool RingWriter::take_consumed() {
    // Acquire pairs with the release in give_back(), so the reader is done with the old bytes
    // before they are overwritten.
    const std::uint64_t consumed = consumed_at(m_map).load(std::memory_order_acquire);
    if (consumed < m_consumed || consumed > m_written) return false;
    m_consumed = consumed;
    return true;
}

RingWriter::Put RingWriter::put(std::span<const std::uint8_t> frame) {
    if (frame.size() > kMaxFrame) frame = frame.first(kMaxFrame);
    const std::size_t at = m_written % kRingBytes;
    const std::uint64_t record = record_bytes(frame.size());
    // With 8 bytes left, a 100-byte frame has a 112-byte record, so it laps and needs 8 + 112 =
    // 120 bytes. A record that ends exactly at the ring's end does not lap.
    const bool lap = at + record > kRingBytes;
    const std::uint64_t needed = (lap ? kRingBytes - at : 0) + record;
    // The shared position is loaded only when the last known one leaves too little room. Nothing
    // has been written by then, so after kFull the same frame can be put again.
    if (m_written + needed - m_consumed > kRingBytes) {
        if (!take_consumed()) return Put::kBroken;
        if (m_written + needed - m_consumed > kRingBytes) return Put::kFull;
    }
    std::uint8_t* data = m_map + kRingControlBytes;
    if (lap) {
        std::memcpy(data + at, &kRingLap, sizeof kRingLap);
        m_written += kRingBytes - at;
    }
    std::uint8_t* slot = data + m_written % kRingBytes;
    const auto caplen = static_cast<std::uint32_t>(frame.size());
    std::memcpy(slot, &caplen, sizeof caplen);
    std::memcpy(slot + kRecordHeader, frame.data(), frame.size());
    m_written += record;
    return Put::kWritten;
}

RingReader& RingReader::operator=(RingReader&& other) noexcept {
    std::swap(m_control, other.m_control);
    std::swap(m_data, other.m_data);
    std::swap(m_read, other.m_read);
    return *this;
}

RingReader::~RingReader() {
    if (m_control) munmap(m_control, kRingControlBytes);
    if (m_data) munmap(const_cast<std::uint8_t*>(m_data), kRingBytes);
}

Result<RingReader> RingReader::map(int fd) {
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    // The descriptor may close on return because a mapping outlives it.
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) != kMapBytes)
        return Failure{"the frame ring is not of the expected size"};
    const int seals = fcntl(fd, F_GET_SEALS);
    if (seals < 0 || (seals & F_SEAL_SHRINK) == 0) return Failure{"the frame ring is not sealed"};
    RingReader ring;
    void* control = mmap(nullptr, kRingControlBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (control == MAP_FAILED) return system_failure("mmap");
    ring.m_control = static_cast<std::uint8_t*>(control);
    // The records are only read here.
    void* data = mmap(nullptr, kRingBytes, PROT_READ, MAP_SHARED, fd, kRingControlBytes);
    if (data == MAP_FAILED) return system_failure("mmap");
    ring.m_data = static_cast<const std::uint8_t*>(data);
    ring.m_read = consumed_at(ring.m_control).load(std::memory_order_acquire);
    if (ring.m_read != 0) return Failure{"the frame ring was used before"};
    return ring;
}

bool RingReader::next(std::uint64_t written, std::span<const std::uint8_t>& frame,
                      std::uint64_t& size) const {
    const std::size_t at = m_read % kRingBytes;
    // m_read stays 8-aligned, so a record header always fits before the end.
    std::uint32_t caplen = 0;
    std::memcpy(&caplen, m_data + at, sizeof caplen);  // read once: the peer may write it again
    if (caplen == kRingLap) {
        // The mark skips to the ring's end, and that skip too must lie within `written`.
        size = kRingBytes - at;
        frame = {};
        return m_read + size <= written;
    }
    size = record_bytes(caplen);
    // Checked before the span is formed, so it covers only announced bytes inside the mapping.
    if (caplen > kMaxFrame || at + size > kRingBytes || m_read + size > written) return false;
    frame = {m_data + at + kRecordHeader, caplen};
    return true;
}

void RingReader::give_back() { consumed_at(m_control).store(m_read, std::memory_order_release); }

}  // namespace skd::helper
