/*
 * Packs frames into batch messages and reads them back, checking that content and order survive,
 * that full batches refuse more, and that malformed messages are reported. Reading goes through
 * frames_of, which takes the message type first and then walks the frames with the same reader.
 */
#include "privileged/protocol.h"

#include <gtest/gtest.h>

namespace skd::helper {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::vector<Bytes> frames_of(std::span<const std::uint8_t> message, bool* whole = nullptr) {
    Reader reader(message);
    EXPECT_EQ(message_type(reader), Message::kFrames);
    std::vector<Bytes> out;
    bool ok = for_each_frame(reader, [&](std::span<const std::uint8_t> f) {
        out.emplace_back(f.begin(), f.end());
        return true;
    });
    if (whole) *whole = ok;
    return out;
}

TEST(FrameBatch, CarriesFramesWholeAndInOrderAndStartsANewBatchWhenFull) {
    std::vector<Bytes> sent;
    std::vector<Bytes> received;
    FrameBatch batch;
    auto flush = [&] {
        for (auto& f : frames_of(batch.message())) received.push_back(std::move(f));
        batch.reset();
    };
    for (std::size_t i = 0; i < 200; ++i) {
        // Lengths run from 1 to kMaxFrame, so no frame is empty and none is cut: i = 0 gives one
        // byte. The fill byte is i, distinct for all 200 frames, so a swap would show.
        sent.push_back(Bytes(i * 997 % kMaxFrame + 1, static_cast<std::uint8_t>(i)));
        // A refused frame is not in the batch, so it is added again after the flush; an emptied
        // batch must take it.
        if (!batch.add(sent.back())) {
            EXPECT_LE(batch.message().size(), kBatchBytes);
            flush();
            ASSERT_TRUE(batch.add(sent.back()));
        }
    }
    flush();
    EXPECT_EQ(received, sent);
}

TEST(FrameBatch, ALoneFrameOfTheSnapshotLengthFitsAndLongerFramesAreCut) {
    FrameBatch batch;
    ASSERT_TRUE(batch.add(Bytes(kMaxFrame + 10, 1)));
    EXPECT_FALSE(batch.add(Bytes(kBatchBytes, 2)));
    auto frames = frames_of(batch.message());
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].size(), kMaxFrame);
    EXPECT_LE(batch.message().size(), kMaxMessage);
}

TEST(FrameBatch, BrokenLayoutsAreRefused) {
    // The declared count and length are independent of the bytes that follow, so they can
    // contradict each other: (1, 3, 4) declares one frame of three bytes and leaves one byte over.
    auto frames_message = [](std::uint32_t count, std::uint32_t length, std::size_t bytes) {
        Writer w(Message::kFrames);
        w.u32(count).u32(length);
        Bytes m = w.data();
        m.resize(m.size() + bytes, 7);
        return m;
    };
    struct Case {
        const char* what;
        Bytes message;
    };
    const Case cases[] = {
        {"no count", Writer(Message::kFrames).data()},
        {"more frames counted than sent", frames_message(2, 3, 3)},
        {"a frame longer than the snapshot length", frames_message(1, kMaxFrame + 1, kMaxFrame + 1)},
        {"a frame running past the end", frames_message(1, 10, 9)},
        {"bytes after the last frame", frames_message(1, 3, 4)},
    };
    for (const auto& c : cases) {
        // Starts true, so the false expected below has to come from for_each_frame.
        bool whole = true;
        frames_of(c.message, &whole);
        EXPECT_FALSE(whole) << c.what;
    }
}

}  // namespace
}  // namespace skd::helper
