// Which messages the program's standard-error sink writes, and how.
#include "util/log_stderr.h"

#include <gtest/gtest.h>

namespace skd::log {
namespace {

using namespace std::chrono_literals;
using Clock = LineLimiter::Clock;
constexpr std::string_view kVt = target::kVirusTotal;

TEST(LineLimiter, OneLineWithLevelAndTargetAndNoInfo) {
    LineLimiter limiter;
    const auto t = Clock::time_point{} + 1h;
    EXPECT_EQ(limiter.line(Level::Warn, kVt, "VT: unexpected status 401", t),
              "WARN skelvardune_lib::intel::virustotal: VT: unexpected status 401");
    EXPECT_EQ(limiter.line(Level::Error, target::kNpcap, "capture ended", t),
              "ERROR skelvardune_lib::capture::npcap: capture ended");
    // A message carrying another program's output stays one line.
    EXPECT_EQ(
        limiter.line(Level::Warn, target::kProcess, "Failed to parse signature results: a\nb\r\x01\\", t),
        "WARN skelvardune_lib::analysis::process: Failed to parse signature results: a\\nb\\r\\x01\\\\");
    EXPECT_EQ(limiter.line(Level::Info, kVt, "anything", t), std::nullopt);
}

// A loop that fails every cycle writes its line once a minute, with the count
// of the repeats it held back.
TEST(LineLimiter, RepeatsAreHeldBackForAMinuteAndCounted) {
    LineLimiter limiter;
    const auto t = Clock::time_point{} + 1h;
    const std::string line = "WARN skelvardune_lib::intel::virustotal: VT: rate limited";
    EXPECT_EQ(limiter.line(Level::Warn, kVt, "VT: rate limited", t), line);
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(limiter.line(Level::Warn, kVt, "VT: rate limited", t + i * 16s), std::nullopt);
    EXPECT_TRUE(limiter.line(Level::Warn, kVt, "VT: unexpected status 500", t + 20s))
        << "another text goes out";
    EXPECT_EQ(limiter.line(Level::Warn, kVt, "VT: rate limited", t + 64s),
              line + " (repeated 3 times before)");
    EXPECT_EQ(limiter.line(Level::Warn, kVt, "VT: rate limited", t + 65s), std::nullopt);
}

// Texts that differ each time (an error text with a number) cannot flood the
// terminal either: a target writes a bounded number of lines a minute.
TEST(LineLimiter, ATargetWritesABoundedNumberOfLinesAMinute) {
    LineLimiter limiter;
    const auto t = Clock::time_point{} + 1h;
    std::size_t written = 0;
    for (int i = 0; i < 50; ++i)
        if (limiter.line(Level::Warn, kVt, "VT: request failed: " + std::to_string(i), t + i * 1s)) ++written;
    EXPECT_EQ(written, LineLimiter::kTargetBurst);
    EXPECT_TRUE(limiter.line(Level::Warn, target::kGeoip, "other target", t + 50s));
    EXPECT_EQ(
        limiter.line(Level::Warn, kVt, "VT: request failed: 99", t + 61s),
        "WARN skelvardune_lib::intel::virustotal: VT: request failed: 99 (30 other lines of this target held "
        "back)");
}

}  // namespace
}  // namespace skd::log
