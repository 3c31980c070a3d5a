/*
 * Checks that a reply reaches its callback exactly once, whether it is answered, answered
 * repeatedly or dropped, and that the tray tooltip keeps its exact bytes.
 */
#include "shell/ipc_reply.h"

#include <gtest/gtest.h>

#include "app/setup.h"

namespace skd {
namespace {

struct Answers {
    std::vector<std::pair<bool, std::string>> seen;
    IpcReply reply() {
        return IpcReply([this](bool ok, const std::string& text) { seen.emplace_back(ok, text); });
    }
};

TEST(IpcReply, SettlesExactlyOnce) {
    Answers answers;
    {
        IpcReply reply = answers.reply();
        // Copies share one settled state: the resolve through the first object makes the reject
        // through this one do nothing.
        IpcReply copy = reply;
        reply.resolve("[1]");
        copy.reject("late");
        reply.resolve("again");
        EXPECT_TRUE(copy.settled());
    }
    EXPECT_EQ(answers.seen, (std::vector<std::pair<bool, std::string>>{{true, "[1]"}}));
}

TEST(IpcReply, DroppedUnansweredRejectsSoThePageNeverWaitsForever) {
    Answers answers;
    { IpcReply reply = answers.reply(); }
    ASSERT_EQ(answers.seen.size(), 1u);
    EXPECT_FALSE(answers.seen[0].first);
    EXPECT_EQ(answers.seen[0].second, "the command ended without an answer");
}

TEST(TrayTooltip, HoldsTheEmDashAndTheLineFeed) {
    const std::string tooltip = kTrayTooltip;
    // The size counts bytes: the em dash takes three, so 51 characters make 53.
    EXPECT_EQ(tooltip.size(), 53u);
    EXPECT_EQ(tooltip, "Skelvardune \xe2\x80\x94 Network Monitor\nAll systems monitored");
}

}  // namespace
}  // namespace skd
