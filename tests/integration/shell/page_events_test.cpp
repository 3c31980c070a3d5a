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
    return (*heap)["bytes"].get<double>();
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

}  // namespace
}  // namespace skd::test
