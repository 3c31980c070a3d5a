/*
 * Runs real shell commands to check that the runner returns both output streams and the exit code,
 * and gives a reason when a program cannot start.
 */
#include "platform/program_runner.h"

#include <gtest/gtest.h>

namespace skd::platform {
namespace {

TEST(ProgramRunner, CapturesBothStreamsAndExitCode) {
    auto out = run_program("sh", {"-c", "printf 'out\\n'; printf 'err' >&2; exit 3"});
    ASSERT_TRUE(out);
    EXPECT_EQ(out->stdout_text, "out\n");
    EXPECT_EQ(out->stderr_text, "err");
    EXPECT_EQ(out->exit_code, 3);
}

// Each stream carries more than a default Linux pipe holds (64 KiB), so a runner that read one to
// its end before the other could block forever.
TEST(ProgramRunner, LargeOutputOnBothStreamsDoesNotStall) {
    auto out = run_program("sh", {"-c", "head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2"});
    ASSERT_TRUE(out);
    EXPECT_EQ(out->stdout_text.size(), 300000u);
    EXPECT_EQ(out->stderr_text.size(), 300000u);
}

TEST(ProgramRunner, MissingProgramIsAStartFailure) {
    std::string why;
    EXPECT_FALSE(run_program("skd-no-such-program-here", {}, &why));
    EXPECT_FALSE(why.empty());
}

}  // namespace
}  // namespace skd::platform
