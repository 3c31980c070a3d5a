/*
 * Checks that a channel delivers what many senders post, ends once the last sender is gone, and
 * refuses sends without a receiver.
 */
#include "util/channel.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace skd {
namespace {

TEST(Channel, ManyProducersOneReceiver) {
    auto [tx, rx] = make_channel<int>();
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p)
        producers.emplace_back([tx = tx, p] {
            for (int i = 0; i < 1000; ++i) tx.send(p * 1000 + i);
        });
    for (auto& t : producers) t.join();
    { auto drop = std::move(tx); }
    long long sum = 0;
    int count = 0;
    // recv() returns empty only after every sender is gone: the copies end with their joined
    // threads, and tx itself is dropped above. A sender left alive would keep this loop waiting.
    while (auto v = rx.recv()) {
        sum += *v;
        ++count;
    }
    EXPECT_EQ(count, 4000);
    // The producers send 0 to 3999 once each, so the sum is 7998000.
    EXPECT_EQ(sum, 3999LL * 4000 / 2);
}

TEST(Channel, SendFailsWithoutReceiver) {
    auto [tx, rx] = make_channel<std::string>();
    EXPECT_TRUE(tx.send("a"));
    { auto drop = std::move(rx); }
    EXPECT_FALSE(tx.send("b"));
}

}  // namespace
}  // namespace skd
