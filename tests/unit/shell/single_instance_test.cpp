/*
 * Checks how a second start of an application passes its arguments and working folder to the
 * first. A claim on a runtime folder either yields a server, which receives messages once it is
 * started with a callback, or reports that the message was handed over; failures come back as
 * error text. Both claimants live in one process here, and messages arrive on the listener thread,
 * so a locked inbox carries them back to the test.
 */
#include "shell/single_instance.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

namespace skd {
namespace {

using namespace std::chrono_literals;

// Gives each test its own runtime folder and deletes it with its contents at the end, so the
// sockets of one test cannot meet another's.
struct TempFolder {
    std::filesystem::path path;
    TempFolder() {
        // mkdtemp writes the chosen characters over the six X's, so the name must be a writable
        // array and not a pointer to a literal.
        char name[] = "/tmp/skd-instance-XXXXXX";
        path = ::mkdtemp(name);
    }
    ~TempFolder() { std::filesystem::remove_all(path); }
};

// Collects handed-over messages from the listener thread.
struct Inbox {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<InstanceMessage> messages;

    void put(InstanceMessage message) {
        std::lock_guard guard(mutex);
        messages.push_back(std::move(message));
        arrived.notify_all();
    }
    bool wait_for(std::size_t count) {
        std::unique_lock guard(mutex);
        // The predicate is also checked before sleeping, so a message that came earlier is not
        // missed; after 30 s without enough messages the result is false.
        return arrived.wait_for(guard, 30s, [&] { return messages.size() >= count; });
    }
};

TEST(SingleInstance, SecondClaimHandsItsArgumentsAndFolderToTheFirst) {
    TempFolder folder;
    auto first = claim_single_instance(folder.path, "com.example.app", {{"one"}, "/"});
    ASSERT_TRUE(first.ok()) << first.error();
    ASSERT_FALSE(first.value().handed_over());
    Inbox inbox;
    first.value().server->start([&](InstanceMessage m) { inbox.put(std::move(m)); });

    InstanceMessage handed{{"skelvardune", "--flag", "caf\xc3\xa9"}, "/home/user/work"};
    auto second = claim_single_instance(folder.path, "com.example.app", handed);
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_TRUE(second.value().handed_over());
    ASSERT_TRUE(inbox.wait_for(1));
    EXPECT_EQ(inbox.messages[0].args, handed.args);
    EXPECT_EQ(inbox.messages[0].cwd, handed.cwd);

    // Another identifier is another application: it runs beside the first.
    auto other = claim_single_instance(folder.path, "com.example.other", handed);
    ASSERT_TRUE(other.ok());
    EXPECT_FALSE(other.value().handed_over());
}

TEST(SingleInstance, SocketLeftByACrashedInstanceDoesNotBlock) {
    TempFolder folder;
    // A bound socket file whose owner is gone, as a crash leaves it.
    auto stale = folder.path / "com.example.app.sock";
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, stale.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
    // Closing a Unix socket does not remove its path, so the file is still there for the claim to
    // run into.
    ASSERT_TRUE(std::filesystem::exists(stale));

    auto claim = claim_single_instance(folder.path, "com.example.app", {{}, "/"});
    ASSERT_TRUE(claim.ok()) << claim.error();
    EXPECT_FALSE(claim.value().handed_over());

    // The lock dies with its holder: once the first is gone, the next start is first again.
    claim.value().server.reset();
    auto next = claim_single_instance(folder.path, "com.example.app", {{}, "/"});
    ASSERT_TRUE(next.ok()) << next.error();
    EXPECT_FALSE(next.value().handed_over());
}

TEST(SingleInstance, FailuresAreValues) {
    TempFolder folder;
    auto missing = claim_single_instance(folder.path / "absent", "com.example.app", {{}, "/"});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "the runtime folder " + (folder.path / "absent").string() + " does not exist");

    // An instance that holds the lock but never answers: the second gives up.
    auto first = claim_single_instance(folder.path, "com.example.app", {{}, "/"});
    ASSERT_TRUE(first.ok());
    // The first claim's server was never started, so no answer comes; the 200 ms limit keeps the
    // test short.
    auto second = claim_single_instance(folder.path, "com.example.app", {{}, "/"}, 200ms);
    ASSERT_FALSE(second.ok());
    // A result of 0 means the text begins with this phrase; whatever follows it is left open.
    EXPECT_EQ(second.error().rfind("the running instance did not answer", 0), 0u) << second.error();
}

}  // namespace
}  // namespace skd
