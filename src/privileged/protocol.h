#pragma once
// The conversation between the program and its capture helper. One AF_UNIX
// SOCK_SEQPACKET socket pair; every message is one packet that starts with its
// 32-bit type, all numbers in host byte order (both ends run on one machine).
//
//   program -> helper                      helper -> program
//   kExePath      pid u32                  kExePathAnswer  found u8 (kExeNone, kExeFound, kExeUnlinked:
//                                          the file is unlinked), path bytes
//   kExeIdentity  pid u32                  kExeIdentityAnswer found u8, then when found: device u64,
//                                          inode u64, size u64, mtime ns u64, ctime ns u64
//                                          (metadata of the running image; never its content)
//   kSocketOwners count u32, inode u64...  kOwners         count u32, (inode u64, pid u32)...
//   kTableOpened  count u32, inode u64...  (no answer; sockets opened since the last kTableChanges)
//   kTableClosed  count u32, inode u64...  (no answer; sockets closed since then)
//   kTableChanges (nothing)                kOwnersPart count u32, (inode u64, pid u32)... any
//                                          number of times, then kOwners: the owners found or changed
//                                          since last answered, PID 0 for one no longer found
//   kOpenCapture  promisc u8, adapter      kCaptureOpened link type u32 | kCaptureFailed text, then
//                                          kFrameRing ring bytes u64 with the ring's memfd
//                                          (frame_ring.h), kFramesWritten position u64 again
//                                          and again, and kCaptureError text as the last message
//                                          (kFrames count u32, (caplen u32, bytes)...: frames
//                                          in the message itself, read as well), and between them
//                                          kDnsHints count u32, port u32...: local ports of DNS
//                                          frames its hint capture saw (dns_hint.h)
//   (any first request)                    kNotMember (nothing), when the user is not a member
//                                          of the helper's group (helper/membership.h); it ends
//
// Facts are asked and answered one at a time, for as long as the program keeps
// the socket open; a new kind of fact is a new request type with its answer.
// kSocketOwners asks for a few sockets (the DNS owner look-up); kTableChanges for
// every socket of the tables, searched for at once, told by change: both sides
// keep the tables' sockets between requests (the program what it told and was
// answered, the helper what it was told), so a refresh sends only the sockets
// opened and closed, in as many parts as they need, and gets only owners it has
// not had (the helper confirms each remembered owner every time, so an owner
// may change or be lost). The two start afresh with each helper. (Types 10 and 11, the whole
// list each time, are no longer asked or answered.)
// The helper keeps what it found between requests (socket_owner_index.h). After kOpenCapture the
// helper only streams frames; closing the socket ends it. Every size is bounded below; a message that breaks
// a bound or the layout ends the helper.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace skd::helper {

enum class Message : std::uint32_t {
    kExePath = 1,
    kExePathAnswer = 2,
    kSocketOwners = 3,
    kOwners = 4,
    kOpenCapture = 5,
    kCaptureOpened = 6,
    kCaptureFailed = 7,
    kFrames = 8,
    kCaptureError = 9,
    kTableOwnersPart = 10,
    kTableOwners = 11,
    kOwnersPart = 12,
    kFrameRing = 13,
    kFramesWritten = 14,
    kDnsHints = 15,
    kNotMember = 16,
    // Owner requests from 20 on, capture messages below.
    kTableOpened = 20,
    kTableClosed = 21,
    kTableChanges = 22,
    // Facts of a process's running image from 30 on.
    kExeIdentity = 30,
    kExeIdentityAnswer = 31,
};

// The descriptor on which the helper finds its end of the socket pair.
inline constexpr int kChannelFd = 3;
// The helper's file name; it lives beside the program's executable.
inline constexpr const char* kHelperFileName = "skelvardune-helper";

inline constexpr std::size_t kMaxAdapterName = 256;
inline constexpr std::size_t kMaxText = 1024;
inline constexpr std::size_t kMaxPath = 4096;
// kExePathAnswer's first byte.
inline constexpr std::uint8_t kExeNone = 0;
inline constexpr std::uint8_t kExeFound = 1;
inline constexpr std::uint8_t kExeUnlinked = 2;        // the running image's link count is 0
inline constexpr std::uint32_t kMaxOwnerQuery = 8192;  // inodes (or owners) per message
// Sockets of one kTableChanges request (opened, and closed, each in all its
// parts), and of the tables the helper keeps for the program.
inline constexpr std::uint32_t kMaxTableOwners = 1u << 20;
inline constexpr std::uint32_t kMaxFrame = 65535;    // the capture's snapshot length
inline constexpr std::uint32_t kMaxDnsHints = 1024;  // ports per kDnsHints message
// A frame batch is sent once it would grow past this; a lone frame always fits.
inline constexpr std::size_t kBatchBytes = 128 * 1024;
// The largest message either side accepts; well inside the socket's send buffer.
inline constexpr std::size_t kMaxMessage = kBatchBytes + kMaxFrame + 64;

// Builds one message.
class Writer {
public:
    explicit Writer(Message type) { u32(static_cast<std::uint32_t>(type)); }
    Writer& u8(std::uint8_t v);
    Writer& u32(std::uint32_t v);
    Writer& u64(std::uint64_t v);
    Writer& bytes(std::span<const std::uint8_t> v);
    Writer& text(std::string_view v);
    const std::vector<std::uint8_t>& data() const { return m_data; }
    std::size_t size() const { return m_data.size(); }

private:
    std::vector<std::uint8_t> m_data;
};

// Reads one message; every read checks the length first.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> message) : m_rest(message) {}
    std::optional<std::uint8_t> u8();
    std::optional<std::uint32_t> u32();
    std::optional<std::uint64_t> u64();
    std::optional<std::span<const std::uint8_t>> bytes(std::size_t count);
    // The rest of the message.
    std::span<const std::uint8_t> rest();
    bool at_end() const { return m_rest.empty(); }

private:
    std::span<const std::uint8_t> m_rest;
};

// The type of a message, or nothing when it is shorter than its type field.
std::optional<Message> message_type(Reader& reader);

// Collects captured frames into kFrames messages of at most kBatchBytes.
class FrameBatch {
public:
    FrameBatch() { reset(); }
    // False when the frame does not fit: send the batch first, then add it again.
    bool add(std::span<const std::uint8_t> frame);
    std::uint32_t count() const { return m_count; }
    // The message; the count is filled in here.
    std::span<const std::uint8_t> message();
    void reset();

private:
    std::vector<std::uint8_t> m_data;
    std::uint32_t m_count = 0;
};

// Walks the frames of a kFrames message whose type was already read; false when
// the message breaks its layout (the frames before the fault were handed over).
template <typename Sink>
bool for_each_frame(Reader& reader, Sink&& sink);

// One message on a blocking SOCK_SEQPACKET socket. Send: false when the peer is
// gone or the message is too long. Receive: the message; an empty vector at the
// end of the stream; nothing on an error or a message longer than kMaxMessage.
bool send_message(int fd, std::span<const std::uint8_t> message);
std::optional<std::vector<std::uint8_t>> receive_message(int fd);
// The same into a reused buffer; the size of the message (0 at the end).
std::optional<std::size_t> receive_message(int fd, std::vector<std::uint8_t>& buffer);
// A message with one descriptor passed along (SCM_RIGHTS). Receiving: the
// descriptor, close-on-exec, is -1 unless exactly one came; any other that came
// is closed.
bool send_message_with_fd(int fd, std::span<const std::uint8_t> message, int passed);
std::optional<std::vector<std::uint8_t>> receive_message_with_fd(int fd, int& passed);

template <typename Sink>
bool for_each_frame(Reader& reader, Sink&& sink) {
    auto count = reader.u32();
    if (!count) return false;
    for (std::uint32_t i = 0; i < *count; ++i) {
        auto length = reader.u32();
        if (!length || *length > kMaxFrame) return false;
        auto frame = reader.bytes(*length);
        if (!frame) return false;
        if (!sink(*frame)) return true;
    }
    return reader.at_end();
}

}  // namespace skd::helper
