// Every test of this program runs in a network namespace of its own, made
// before the first test starts: the program under test lists the sockets and
// captures the traffic of the namespace it runs in, so on a busy host the
// host's connections would reach the page (rows, their transitions, threats)
// and make what a test sees depend on the machine it runs on.
#include <gtest/gtest.h>

#include "integration/shell/private_network.h"

namespace skd::test {
namespace {

class OwnNetwork : public testing::Environment {
public:
    // Runs on the main thread before any test and before any thread of the
    // tests exists, so every thread and process started later is inside.
    void SetUp() override {
        ASSERT_TRUE(enter_new_network())
            << "the real-window tests run in a network namespace of their own, which needs root";
    }
};

[[maybe_unused]] testing::Environment* const g_own_network =
    testing::AddGlobalTestEnvironment(new OwnNetwork);

}  // namespace
}  // namespace skd::test
