// The page's renderer restarts: at once after a calm spell, then with waits that
// double up to a ceiling while it keeps ending.
#include "shell/restart_backoff.h"

#include <gtest/gtest.h>

namespace skd::test {
namespace {

using namespace std::chrono_literals;

struct End {
    std::chrono::milliseconds at;  // since the start of the run
    std::chrono::milliseconds wait;
};

TEST(RestartBackoff, WaitsDoubleWhileTheRendererKeepsEndingAndResetAfterACalmSpell) {
    const End ends[] = {
        {0ms, 0ms},         // the first end: back at once
        {5s, 1000ms},       // soon after: a second's wait
        {7s, 2000ms},       //
        {10s, 4000ms},      //
        {15s, 8000ms},      //
        {24s, 16000ms},     //
        {41s, 30000ms},     // the ceiling
        {72s, 30000ms},     // 31 s after the last: still within the calm spell
        {132s, 0ms},        // 60 s without an end: forgiven
        {133s, 1000ms},     //
        {193s + 1ms, 0ms},  // just past the calm spell
    };
    RestartBackoff backoff;
    const RestartBackoff::Clock::time_point start{};
    for (const End& e : ends) EXPECT_EQ(backoff.next_wait(start + e.at), e.wait) << e.at.count() << " ms";
}

}  // namespace
}  // namespace skd::test
