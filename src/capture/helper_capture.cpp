// Frames from the capture helper: one helper per capture, started by the
// capture thread (so it lives in that thread's network namespace) and ended
// when the thread drops its source. Each read takes the frames of one notice
// from the ring shared with the helper.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "capture/capture_thread.h"
#include "privileged/frame_ring.h"
#include "privileged/helper_client.h"
#include "privileged/protocol.h"

namespace skd {
namespace {

using helper::Message;

std::string text_of(helper::Reader& reader) {
    auto rest = reader.rest();
    return std::string(rest.begin(),
                       rest.begin() + static_cast<std::ptrdiff_t>(std::min(rest.size(), helper::kMaxText)));
}

// One running capture: the helper process, the ring it writes to and the buffer for its messages.
// The closures made in helper_frame_source share it, so the process object lives until the last of
// them is gone.
struct HelperStream {
    std::unique_ptr<privileged::HelperProcess> process;
    helper::RingReader ring;
    std::vector<std::uint8_t> buffer;
    PortHint hint;  // set while the capture thread reads

    // The helper's hint capture saw these ports: handed on, checked like everything it sends.
    bool take_hints(helper::Reader& reader) {
        // A count of 0 passes if nothing follows it. Ports are handed on as they are read, so
        // those before a bad one, such as 65536, have already reached `hint` when this returns
        // false.
        auto count = reader.u32();
        if (!count || *count > helper::kMaxDnsHints) return false;
        for (std::uint32_t i = 0; i < *count; ++i) {
            auto port = reader.u32();
            if (!port || *port > 0xFFFF) return false;
            if (hint) hint(static_cast<std::uint16_t>(*port));
        }
        return reader.at_end();
    }

    // Handles one message from the helper. An empty result means no error, also when nothing
    // arrived in time; a text is the error to report.
    std::optional<std::string> read(const StopFlag& stop, const FrameSink& sink) {
        // One call a wake-up, which waits at most the read time-out (SO_RCVTIMEO):
        // on a virtual machine every system call is dear.
        ssize_t got = recv(process->fd(), buffer.data(), buffer.size(), MSG_TRUNC);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return std::nullopt;
        // MSG_TRUNC makes recv give the message's full length even when it was cut to fit the
        // buffer. A length above the buffer's size therefore means lost bytes, and must be caught
        // before the span below is built with it.
        if (got < 0 || static_cast<std::size_t>(got) > buffer.size()) return "the capture helper failed";
        if (got == 0) return "the capture helper ended";
        const auto size = static_cast<std::size_t>(got);
        helper::Reader reader(std::span<const std::uint8_t>(buffer.data(), size));
        const auto type = helper::message_type(reader);
        const auto take = [&](std::span<const std::uint8_t> frame) {
            // Tested before each frame, so that a stop takes effect in the middle of a batch.
            if (stop->load(std::memory_order_acquire)) return false;
            sink(frame);
            return true;
        };
        if (type == Message::kFramesWritten) {
            // The notice carries a single number, how far the ring has been written; the frames
            // themselves are taken from shared memory. A kFrames message, further down, holds its
            // frames itself.
            auto written = reader.u64();
            if (!written || !reader.at_end() || !ring.read_to(*written, take))
                return "the capture helper broke the frame ring's layout";
            return std::nullopt;
        }
        if (type == Message::kDnsHints) {
            if (!take_hints(reader)) return "the capture helper sent a broken hint message";
            return std::nullopt;
        }
        if (type == Message::kCaptureError) return text_of(reader);
        if (type != Message::kFrames) return "the capture helper sent an unexpected message";
        if (!helper::for_each_frame(reader, take)) return "the capture helper sent a broken frame batch";
        return std::nullopt;
    }
};

// The ring the helper writes frames into, handed over right after the open.
Result<helper::RingReader> receive_ring(int fd) {
    int passed = -1;
    auto message = helper::receive_message_with_fd(fd, passed);
    if (!message || message->empty()) {
        // A descriptor can arrive even with a message that is refused, so each failing path before
        // the mapping closes it.
        if (passed >= 0) close(passed);
        return Failure{"the capture helper failed"};
    }
    helper::Reader reader(*message);
    auto type = helper::message_type(reader);
    auto bytes = reader.u64();
    // A missing type or size is an empty optional, which compares unequal to the value expected,
    // so a message cut short is refused here too.
    if (type != Message::kFrameRing || bytes != helper::kRingBytes || !reader.at_end() || passed < 0) {
        if (passed >= 0) close(passed);
        return Failure{"the capture helper sent an unexpected message"};
    }
    return helper::RingReader::map(passed);
}

}  // namespace

CaptureOpener helper_capture_opener(std::filesystem::path program) {
    return [program](const std::string& adapter, bool promisc) -> Result<FrameSource> {
        // Checked before a helper is started. A C string ends at its first NUL, so such a name
        // could stand for another adapter than the one asked for.
        if (adapter.find('\0') != std::string::npos) return Failure{"adapter name contains a NUL byte"};
        if (adapter.size() > helper::kMaxAdapterName) return Failure{"adapter name too long"};
        auto started = privileged::start_helper(program);
        if (!started) return Failure{"the capture helper: " + started.error()};
        const int fd = started.value()->fd();
        helper::Writer request(Message::kOpenCapture);
        request.u8(promisc ? 1 : 0).text(adapter);
        if (!helper::send_message(fd, request.data())) return Failure{"the capture helper failed"};
        auto answer = helper::receive_message(fd);
        if (!answer || answer->empty()) return Failure{"the capture helper failed"};
        if (auto refused = privileged::refusal_in(program, *answer)) return Failure{*refused};
        helper::Reader reader(*answer);
        auto type = helper::message_type(reader);
        // Must come before the link type is read: a failure carries its text in that place.
        if (type == Message::kCaptureFailed) return Failure{text_of(reader)};
        auto dlt = reader.u32();
        const LinkType* link = dlt ? find_link_type(static_cast<int>(*dlt)) : nullptr;
        if (type != Message::kCaptureOpened || !link || !reader.at_end())
            return Failure{"the capture helper sent an unexpected message"};
        auto ring = receive_ring(fd);
        if (!ring) return Failure{"the capture helper: " + ring.error()};
        return helper_frame_source(std::move(started.value()), std::move(ring.value()), *link);
    };
}

FrameSource helper_frame_source(std::unique_ptr<privileged::HelperProcess> process, helper::RingReader ring,
                                const LinkType& link) {
    auto stream = std::make_shared<HelperStream>();
    // 500 ms becomes 0 s and 500000 µs. Without this time-out a quiet adapter would hold `recv`,
    // and with it the thread, until the next message came.
    const timeval wait{kReadTimeoutMs / 1000, (kReadTimeoutMs % 1000) * 1000};
    setsockopt(process->fd(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    stream->process = std::move(process);
    stream->ring = std::move(ring);
    stream->buffer.resize(helper::kMaxMessage);
    // Hints come within the reads, on the capture thread.
    auto start_hints = [stream](const PortHint& hint) -> std::shared_ptr<void> {
        stream->hint = hint;
        // The pointer is null but still runs its deleter when the last copy goes, which clears
        // `hint`. The caller must therefore keep it for as long as it wants hints.
        return std::shared_ptr<void>(nullptr, [stream](void*) { stream->hint = nullptr; });
    };
    // The address of `link` is kept, so the object must outlive the source.
    return FrameSource{
        [stream](const StopFlag& stop, const FrameSink& sink) { return stream->read(stop, sink); }, &link,
        start_hints};
}

}  // namespace skd
