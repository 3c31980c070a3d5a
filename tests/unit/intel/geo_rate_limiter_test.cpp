/*
 * Checks when the limiter lets a geo look-up go ahead. The tests pass made-up time points to
 * allow(), so thirty days go by without waiting, and they fill call_times themselves. allow()
 * still changes state: it sets and clears paused_until and drops calls that have left the window,
 * so the order of calls on one limiter matters.
 */
#include <gtest/gtest.h>

#include "intel/geoip.h"
#include "support/log_capture.h"

namespace skd {
namespace {

using std::chrono::hours;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// 30 days of 86,400 seconds. This and kPause must agree with the wording of kWarning, which is
// compared as a whole.
constexpr seconds kWindow{2'592'000};
constexpr seconds kPause{3'600};
const std::string kWarning = "Geo lookup rate limit reached (49000 calls in 30 days); pausing for 1 hour";
const MonoTime kT0 = MonoTime(hours(1));

// The caller records each answered call; the limiter only decides.
void fill(GeoRateLimiter& limiter, std::size_t count, MonoTime at) { limiter.call_times.assign(count, at); }

TEST(GeoRateLimiter, AllowsUpTo49000AnsweredCallsThenRefusesOnceLoudly) {
    test::LogCapture logs;
    GeoRateLimiter limiter;
    MonoTime now = kT0;
    for (int i = 0; i < 49'000; ++i) {
        ASSERT_TRUE(limiter.allow(now)) << i;
        limiter.call_times.push_back(now);
        now += std::chrono::milliseconds(1);
    }
    // The last allowed call found 48,999 entries, this one finds 49,000. They span only 49
    // seconds, so none has left the window.
    EXPECT_FALSE(limiter.allow(now));
    EXPECT_EQ(limiter.paused_until, now + kPause);
    EXPECT_EQ(logs.texts(), std::vector<std::string>{kWarning});
    EXPECT_EQ(logs.lines()[0].level, log::Level::Warn);
    EXPECT_EQ(logs.lines()[0].target, log::target::kGeoip);
}

TEST(GeoRateLimiter, PauseRefusesSilentlyForAnHourThenChecksTheWindowAgain) {
    test::LogCapture logs;
    GeoRateLimiter limiter;
    fill(limiter, 49'000, kT0);
    // One hour after start the calls are 30 days less 1 hour old, after two hours exactly 30 days,
    // after three an hour too old.
    const MonoTime start = kT0 + kWindow - hours(2);  // every call is 30 days less 2 hours old

    struct Step {
        nanoseconds after_start;
        bool allowed;
        std::size_t warnings;
    };
    const Step steps[] = {
        {seconds(0), false, 1},               // full: pause for an hour, warn
        {seconds(1), false, 1},               // paused: silent
        {kPause - nanoseconds(1), false, 1},  // last instant of the pause
        {kPause, false, 2},                   // pause over, still full: next pause, warn again
        {kPause + seconds(10), false, 2},
        {kPause * 2, false, 3},  // calls exactly 30 days old still count
        {kPause * 3, true, 3},   // now older than the window: open again
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.after_start.count());
        EXPECT_EQ(limiter.allow(start + s.after_start), s.allowed);
        EXPECT_EQ(logs.lines().size(), s.warnings);
    }
    EXPECT_TRUE(limiter.call_times.empty());
    EXPECT_FALSE(limiter.paused_until);
}

TEST(GeoRateLimiter, WindowBoundaryIsExactToTheNanosecond) {
    struct Case {
        nanoseconds age;
        bool allowed;
        std::size_t kept;
    };
    const Case cases[] = {
        {kWindow - nanoseconds(1), false, 49'000},
        {kWindow, false, 49'000},
        {kWindow + nanoseconds(1), true, 0},
    };
    // Each case needs its own limiter, because a refusal leaves a pause behind that would also
    // refuse the next case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.age.count());
        test::LogCapture logs;
        GeoRateLimiter limiter;
        fill(limiter, 49'000, kT0);
        EXPECT_EQ(limiter.allow(kT0 + c.age), c.allowed);
        EXPECT_EQ(limiter.call_times.size(), c.kept);
        EXPECT_EQ(logs.lines().size(), c.allowed ? 0u : 1u);
    }
}

TEST(GeoRateLimiter, AllowsAgainAfterThePauseOnceOldCallsLeftTheWindow) {
    test::LogCapture logs;
    GeoRateLimiter limiter;
    fill(limiter, 48'000, kT0);
    limiter.call_times.insert(limiter.call_times.end(), 1'000, kT0 + hours(10));
    // One minute before the 48,000 older calls pass the window, so all 49,000 still count.
    const MonoTime refused_at = kT0 + kWindow - seconds(60);
    ASSERT_FALSE(limiter.allow(refused_at));

    // The 48,000 are now 30 days and 59 minutes old and drop out; the 1,000 are ten hours younger
    // and stay.
    EXPECT_TRUE(limiter.allow(refused_at + kPause));
    EXPECT_FALSE(limiter.paused_until);
    EXPECT_EQ(limiter.call_times.size(), 1'000u);
    EXPECT_EQ(logs.lines().size(), 1u);
}

TEST(GeoRateLimiter, RecordsNothingByItself) {
    GeoRateLimiter limiter;
    EXPECT_TRUE(limiter.allow(kT0));
    EXPECT_TRUE(limiter.call_times.empty());
    EXPECT_FALSE(limiter.paused_until);
}

}  // namespace
}  // namespace skd
