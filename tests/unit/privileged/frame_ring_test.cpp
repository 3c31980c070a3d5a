// The frame ring between the capture helper and the program, both ends in this
// process on one real sealed memfd. The hostile cases write into the shared
// memory directly, as a faulty peer could; no real helper ever writes them.
#include "privileged/frame_ring.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include "privileged/protocol.h"

namespace skd::helper {
namespace {

using Bytes = std::vector<std::uint8_t>;
// The control bytes come first in the shared memory and the records follow.
constexpr std::size_t kMapBytes = kRingControlBytes + kRingBytes;

// The frame is rebuilt from its index, so a test need not keep what it sent. Lengths run from 1 to
// kMaxFrame and are never 0: index 0 gives 1 byte, index 1 gives 998.
Bytes frame_of(std::size_t index) {
    Bytes frame(index * 997 % kMaxFrame + 1);
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(index * 31 + i);
    return frame;
}

// A writer, a reader of the same memory and a read-write view of it (the peer's hand).
struct Ring {
    RingWriter writer;
    RingReader reader;
    std::uint8_t* raw = nullptr;

    // Failures throw because GoogleTest's ASSERT macros cannot be used in a constructor.
    Ring() {
        auto made = RingWriter::create();
        if (!made) throw std::runtime_error(made.error());
        writer = std::move(made.value());
        // The reader gets a descriptor of its own, so the writer's stays open whatever becomes of
        // the reader's.
        auto mapped = RingReader::map(dup(writer.fd()));
        if (!mapped) throw std::runtime_error(mapped.error());
        reader = std::move(mapped.value());
        // The view has to be MAP_SHARED: writes to a private mapping would reach neither the
        // writer nor the reader.
        void* view = mmap(nullptr, kMapBytes, PROT_READ | PROT_WRITE, MAP_SHARED, writer.fd(), 0);
        if (view == MAP_FAILED) throw std::runtime_error("mmap");
        raw = static_cast<std::uint8_t*>(view);
    }
    ~Ring() { munmap(raw, kMapBytes); }

    // Positions count all bytes since the start and do not wrap; only the place in memory does.
    // Positions 112 and kRingBytes + 112 name the same byte.
    std::uint8_t* record_at(std::uint64_t position) {
        return raw + kRingControlBytes + position % kRingBytes;
    }
    // Overwrites the length at the front of a record's header and leaves the frame's bytes as they
    // are.
    void set_length(std::uint64_t position, std::uint32_t length) {
        std::memcpy(record_at(position), &length, sizeof length);
    }
    // The consumed position is the first eight bytes of the control part.
    void set_consumed(std::uint64_t position) { std::memcpy(raw, &position, sizeof position); }

    // Every frame up to `written`, kept; whether the ring's layout held.
    bool read_all(std::uint64_t written, std::vector<Bytes>& out) {
        // Each frame is copied, because the span shows ring memory that the writer may reuse once
        // the frame is consumed. Returning true asks for the next frame.
        return reader.read_to(written, [&](std::span<const std::uint8_t> frame) {
            out.emplace_back(frame.begin(), frame.end());
            return true;
        });
    }
};

TEST(FrameRing, FramesOfEverySizeWrapTheRingManyTimesAndArriveWholeAndInOrder) {
    Ring ring;
    std::vector<Bytes> received;
    std::size_t sent = 0;
    // The reader drains the ring only when it is full, so over six laps the writer keeps catching
    // up with it at changing offsets. After a drain the ring is empty and the second put has to
    // succeed.
    while (ring.writer.written() < 6 * kRingBytes) {
        const Bytes frame = frame_of(sent);
        auto put = ring.writer.put(frame);
        if (put == RingWriter::Put::kFull) {
            ASSERT_TRUE(ring.read_all(ring.writer.written(), received));
            put = ring.writer.put(frame);
        }
        ASSERT_EQ(put, RingWriter::Put::kWritten);
        ++sent;
    }
    ASSERT_TRUE(ring.read_all(ring.writer.written(), received));
    ASSERT_EQ(received.size(), sent);
    for (std::size_t i = 0; i < sent; ++i) ASSERT_EQ(received[i], frame_of(i)) << "frame " << i;
    EXPECT_EQ(ring.reader.read_position(), ring.writer.written());
}

TEST(FrameRing, AFullRingTakesNoMoreUntilTheReaderGivesSpaceBack) {
    Ring ring;
    const Bytes frame(1000, 7);
    std::size_t written = 0;
    while (ring.writer.put(frame) == RingWriter::Put::kWritten) ++written;
    // A 1000-byte frame takes 1008 bytes with its header, so the 4 MiB ring holds 4161 of them and
    // 16 bytes stay over.
    EXPECT_EQ(written, kRingBytes / record_bytes(frame.size()));
    EXPECT_EQ(ring.writer.put(frame), RingWriter::Put::kFull);
    // The reader stops after two frames: exactly their space comes back.
    int taken = 0;
    // The callback answers false at the third frame, which therefore stays unread. Stopping early
    // is no error, so read_to still returns true.
    ASSERT_TRUE(ring.reader.read_to(ring.writer.written(), [&](auto) { return ++taken <= 2; }));
    EXPECT_EQ(ring.reader.read_position(), 2 * record_bytes(frame.size()));
    // The 16 bytes at the ring's end cannot hold a record. Both frames go to its start, into the 2
    // * 1008 bytes given back, and the next one finds no room.
    EXPECT_EQ(ring.writer.put(frame), RingWriter::Put::kWritten);
    EXPECT_EQ(ring.writer.put(frame), RingWriter::Put::kWritten);
    EXPECT_EQ(ring.writer.put(frame), RingWriter::Put::kFull);
}

TEST(FrameRing, AFrameLongerThanTheSnapshotIsCut) {
    Ring ring;
    // The cut frame is reported as plainly written; the caller learns nothing of the cut from the
    // result.
    ASSERT_EQ(ring.writer.put(Bytes(kMaxFrame + 100, 3)), RingWriter::Put::kWritten);
    std::vector<Bytes> received;
    ASSERT_TRUE(ring.read_all(ring.writer.written(), received));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], Bytes(kMaxFrame, 3));
}

// A faulty peer's notice or record: refused, and the frames before it handed over.
struct BrokenCase {
    const char* name;
    // Writes into the ring and answers the notice's position.
    std::function<std::uint64_t(Ring&)> spoil;
};

// Empty because it only carries the parameter that TEST_P needs.
class BrokenLayout : public testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenLayout, IsRefusedAfterTheFramesBeforeIt) {
    Ring ring;
    // A good frame first, read, so that the reader stands past the ring's start.
    ASSERT_EQ(ring.writer.put(Bytes(100, 1)), RingWriter::Put::kWritten);
    std::vector<Bytes> received;
    ASSERT_TRUE(ring.read_all(ring.writer.written(), received));
    // Positions follow from the record sizes: 8 header bytes and 100 of frame, rounded up to a
    // multiple of 8, make 112; 8 and 60 make 72. The unread record thus runs from 112 to 184, and
    // the numbers in kBrokenCases depend on this.
    ASSERT_EQ(ring.writer.put(Bytes(60, 2)), RingWriter::Put::kWritten);  // at 112, 72 bytes
    const std::uint64_t notice = GetParam().spoil(ring);
    EXPECT_FALSE(ring.read_all(notice, received));
    for (std::size_t i = 1; i < received.size(); ++i) EXPECT_EQ(received[i], Bytes(60, 2));
    // Besides the first frame, at most the unread 60-byte one may have been handed over; the test
    // leaves open whether it was.
    EXPECT_LE(received.size(), 2u);
}

// The first three cases leave the record intact and spoil only the notice: 104 lies before 112,
// the second is 8 bytes more than a full ring, and 148 is no multiple of 8. The others give the
// right notice, 184, over a spoiled length.
const BrokenCase kBrokenCases[] = {
    {"notice behind the read position", [](Ring&) { return std::uint64_t{104}; }},
    {"notice more than a ring ahead", [](Ring&) { return std::uint64_t{112 + kRingBytes + 8}; }},
    {"notice off the record boundary", [](Ring&) { return std::uint64_t{112 + 36}; }},
    {"length beyond the snapshot",
     [](Ring& r) {
         r.set_length(112, kMaxFrame + 1);
         return std::uint64_t{112 + 72};
     }},
    {"record running past the notice",
     [](Ring& r) {
         // With its header the record would end at 320, past the notice at 184.
         r.set_length(112, 200);
         return std::uint64_t{112 + 72};
     }},
    {"lap mark running past the notice",
     [](Ring& r) {
         // A lap mark sends the reader on to the ring's end, far beyond the notice.
         r.set_length(112, kRingLap);
         return std::uint64_t{112 + 72};
     }},
};

// GoogleTest allows only letters, digits and underscores in these names, and they must be unique,
// so two case names must differ in more than punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, BrokenLayout, testing::ValuesIn(kBrokenCases), [](const auto& info) {
    std::string name;
    for (char ch : std::string(info.param.name))
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name;
});

TEST(FrameRing, ARecordThatWouldPassTheRingsEndIsRefusedEvenWithinTheNotice) {
    Ring ring;
    // Stand 64 bytes before the end, with the ring otherwise empty: 1023 records of 4 KiB, one 64 short.
    const Bytes page(4096 - kRecordHeader, 1);
    for (std::size_t i = 0; i + 1 < kRingBytes / 4096; ++i)
        ASSERT_EQ(ring.writer.put(page), RingWriter::Put::kWritten);
    ASSERT_EQ(ring.writer.put(Bytes(4096 - kRecordHeader - 64, 1)), RingWriter::Put::kWritten);
    std::vector<Bytes> received;
    ASSERT_TRUE(ring.read_all(ring.writer.written(), received));
    const std::uint64_t at = ring.writer.written();
    ASSERT_EQ(at % kRingBytes, kRingBytes - 64);
    // This record takes 48 bytes, so it fits in the last 64 without a lap mark.
    ASSERT_EQ(ring.writer.put(Bytes(40, 5)), RingWriter::Put::kWritten);
    ring.set_length(at, 1000);  // 1008 bytes from 64 before the end
    received.clear();
    // The notice covers the whole forged record, so only the check against the ring's end can
    // refuse it. Reading it would run 944 bytes past the ring.
    EXPECT_FALSE(ring.read_all(at + 1008, received));
    EXPECT_TRUE(received.empty());
}

TEST(FrameRing, TheWriterEndsOnAConsumedPositionThatCannotBe) {
    struct Case {
        const char* name;
        std::int64_t from_written;  // the consumed position, from what was written
    };
    for (const Case c : {Case{"beyond what was written", 8}, Case{"far beyond", 1 << 30}}) {
        Ring ring;
        // The ring is filled first so that the next put needs space and has to look at the
        // consumed position.
        while (ring.writer.put(Bytes(1000, 1)) == RingWriter::Put::kWritten) {
        }
        ring.set_consumed(ring.writer.written() + static_cast<std::uint64_t>(c.from_written));
        EXPECT_EQ(ring.writer.put(Bytes(1000, 1)), RingWriter::Put::kBroken) << c.name;
    }
    Ring ring;
    while (ring.writer.put(Bytes(1000, 1)) == RingWriter::Put::kWritten) {
    }
    ring.set_consumed(2 * record_bytes(1000));
    ASSERT_EQ(ring.writer.put(Bytes(1000, 1)), RingWriter::Put::kWritten);
    ring.set_consumed(record_bytes(1000));  // going back
    // The writer may still use space it already knew to be free, so the backward step need not
    // show at once. The loop takes the first refusal, and the put after it must answer kBroken.
    while (ring.writer.put(Bytes(1000, 1)) == RingWriter::Put::kWritten) {
    }
    EXPECT_EQ(ring.writer.put(Bytes(1000, 1)), RingWriter::Put::kBroken);
}

// The size is set before the seals, which would forbid changing it afterwards. Passing 0 leaves
// the file unsealed but still sealable. Returns -1 when a step fails.
int memfd_of(std::size_t bytes, unsigned seals) {
    int fd = memfd_create("skd-test", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(bytes)) != 0) return -1;
    if (seals && fcntl(fd, F_ADD_SEALS, seals) != 0) return -1;
    return fd;
}

TEST(FrameRing, OnlyAnUnusedSealedMemoryFileOfTheRingsSizeIsMapped) {
    struct Case {
        const char* name;
        std::function<int()> make;
    };
    const Case cases[] = {
        {"not sealed", [] { return memfd_of(kMapBytes, 0); }},
        {"sealed against growing only", [] { return memfd_of(kMapBytes, F_SEAL_GROW); }},
        {"too small", [] { return memfd_of(kMapBytes - 4096, F_SEAL_SHRINK | F_SEAL_GROW); }},
        {"too large", [] { return memfd_of(kMapBytes + 4096, F_SEAL_SHRINK | F_SEAL_GROW); }},
        {"a pipe",
         [] {
             int ends[2];
             if (pipe(ends) != 0) return -1;
             close(ends[1]);
             return ends[0];
         }},
        {"used before",
         [] {
             // Size and seals end up right here, so only the nonzero consumed position can be the
             // reason for refusal.
             int fd = memfd_of(kMapBytes, 0);
             const std::uint64_t consumed = 64;
             if (pwrite(fd, &consumed, sizeof consumed, 0) != sizeof consumed) return -1;
             fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW);
             return fd;
         }},
    };
    for (const auto& c : cases) {
        int fd = c.make();
        ASSERT_GE(fd, 0) << c.name;
        EXPECT_FALSE(RingReader::map(fd)) << c.name;
        // map takes over the descriptor even when it refuses it, so the caller must not close it
        // again; F_GETFD fails on a closed one.
        EXPECT_EQ(fcntl(fd, F_GETFD), -1) << c.name << ": the descriptor stays open";
    }
    // The seal against shrinking is enough: a file cut short under a mapping would make reads past
    // its end raise SIGBUS, while growth leaves the mapped pages in place.
    EXPECT_TRUE(RingReader::map(memfd_of(kMapBytes, F_SEAL_SHRINK)));
}

}  // namespace
}  // namespace skd::helper
