// Events delivered into the real page leave nothing behind in the application:
// a list of thousands of connections arrives every two seconds for as long as
// the program runs.
#include <gtest/gtest.h>

#include "integration/shell/page_harness.h"

#if defined(__SANITIZE_ADDRESS__)
#define SKD_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SKD_ADDRESS_SANITIZER 1
#endif
#endif

namespace skd::test {
namespace {

using nlohmann::json;

std::optional<double> heap_in_use(PageRun& run) {
    run.send("heap");
    auto heap = run.next("heap");
    if (!heap) return std::nullopt;
    return field(heap, "bytes").get<double>();
}

TEST(PageEvents, DeliveredListsAreReleased) {
#if SKD_ADDRESS_SANITIZER
    GTEST_SKIP() << "AddressSanitizer's allocator does not report through mallinfo2";
#endif
    PageRun run(
        json{{"steps", json::array({{{"storage", {{"skd-display", "normal"}}}, {"readyMarker", "CONN"}}})}});
    ASSERT_EQ(run.session.failure(), "");
    ASSERT_TRUE(run.next("ready")) << run.stderr_text();
    // One round first, so what the first delivery sets up once is counted before.
    run.send("emit-lists 1 3000");
    ASSERT_TRUE(run.next("emitted"));
    auto before = heap_in_use(run);
    ASSERT_TRUE(before);

    // Each payload is about 1.5 MB of JSON: kept, 30 of them would hold ~45 MB.
    for (int part = 0; part < 3; ++part) {
        run.send("emit-lists 10 3000");
        ASSERT_TRUE(run.next("emitted"));
    }
    auto after = heap_in_use(run);
    ASSERT_TRUE(after);
    EXPECT_LT(*after - *before, 15.0 * 1024 * 1024) << "before " << *before << " after " << *after;
    EXPECT_EQ(run.problems(), std::vector<std::string>{});
}

// The connection list is megabytes: it goes into the page in pieces. A payload
// of many pieces, with characters of two to four bytes across every cut,
// reaches the page's dispatcher whole, and the event sent after it comes after it.
TEST(PageEvents, ALongPayloadArrivesWholeAndInOrder) {
    PageRun run(json{{"steps", json::array({{{"readyMarker", "CONN"}}})}});
    ASSERT_EQ(run.session.failure(), "");
    ASSERT_TRUE(run.next("ready")) << run.stderr_text();
    const std::string text = "[\"\xC3\xA9\xE2\x80\x94\xF0\x9F\x87\xA9\",1]";  // 15 bytes, 4 characters of 2-4
    const int times = 100003;                                                 // about 1.5 MB: six pieces
    run.send("emit-long probe-long " + text + " " + std::to_string(times) + " probe-after");
    auto received = run.next("probe-events");
    ASSERT_TRUE(received) << run.stderr_text();
    const auto& events = field(received, "events");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events.at(0).at(0), "probe-long");
    const std::string payload = events.at(0).at(1).get<std::string>();
    EXPECT_EQ(payload.size(), text.size() * times);
    std::string expected;
    for (int i = 0; i < times; ++i) expected += text;
    EXPECT_TRUE(payload == expected) << "the payload differs from what was sent";
    EXPECT_EQ(events.at(1), json::array({"probe-after", "{}"}));
    EXPECT_EQ(run.problems(), std::vector<std::string>{});
}

}  // namespace
}  // namespace skd::test
