// The reverse-DNS worker on the real system resolver. The worker runs on a thread
// moved into a network namespace of its own, where only files answer (127.0.0.1
// from /etc/hosts) and every DNS query fails at once instead of leaving the
// machine.
#include "app/resolver_worker.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace skd {
namespace {

// The first name /etc/hosts gives 127.0.0.1: what the resolver answers for it.
std::optional<std::string> hosts_name_of_loopback() {
    std::ifstream hosts("/etc/hosts");
    std::string line;
    while (std::getline(hosts, line)) {
        std::istringstream words(line.substr(0, line.find('#')));
        std::string address, name;
        if (words >> address >> name && address == "127.0.0.1") return name;
    }
    return std::nullopt;
}

// Runs the worker over `addresses` until the channel closes, inside a private
// network namespace. Answers the errno of a failed unshare, 0 on success.
int run_worker_isolated(const std::vector<std::string>& addresses, std::shared_ptr<AppState> state) {
    auto [tx, rx] = make_channel<std::string>();
    for (const auto& a : addresses) {
        state->pending_lookups.lock()->insert(a);
        tx.send(a);
    }
    { auto closed = std::move(tx); }
    int unshare_errno = 0;
    std::thread worker([&, rx = std::move(rx)]() mutable {
        if (unshare(CLONE_NEWNET) != 0) {
            unshare_errno = errno;
            return;
        }
        resolver_worker(std::move(rx), state);
    });
    worker.join();
    return unshare_errno;
}

// An address followed by more text is not an address, though C calls would stop at the NUL.
const std::string kLoopbackAndMore = std::string("127.0.0.1") + '\0' + "x";

TEST(ResolverWorker, NamesFromTheResolverOrEmptyTextAndNothingLeftPending) {
    auto loopback_name = hosts_name_of_loopback();
    if (!loopback_name) GTEST_SKIP() << "/etc/hosts names no 127.0.0.1";
    auto state = create_app_state();
    // A name the capture took from a DNS answer is replaced by the reverse look-up's outcome.
    state->host_names.lock()->put("192.0.2.55", "from-a-dns-answer");

    int err = run_worker_isolated(
        {"127.0.0.1", "192.0.2.55", "2001:db8::1", "not-an-address", "1.2.3", kLoopbackAndMore}, state);
    if (err != 0)
        GTEST_SKIP() << "needs CAP_SYS_ADMIN to keep DNS queries inside a private network namespace: "
                     << std::strerror(err);

    struct Expect {
        std::string address;
        std::string name;
    };
    const Expect expected[] = {
        {"127.0.0.1", *loopback_name}, {"192.0.2.55", ""}, {"2001:db8::1", ""}, {"not-an-address", ""}, {"1.2.3", ""},
        {kLoopbackAndMore, ""},
    };
    {
        auto names = state->host_names.lock();
        for (const Expect& e : expected) {
            SCOPED_TRACE(e.address);
            const std::string* cached = names->peek(e.address);
            ASSERT_NE(cached, nullptr);
            EXPECT_EQ(*cached, e.name);
        }
        // The last one put is the most recently used.
        EXPECT_EQ(names->entries().front().first, kLoopbackAndMore);
    }
    EXPECT_TRUE(state->pending_lookups.lock()->empty());
}

TEST(ResolverWorker, OnlyAUsableNameIsKept) {
    struct Case {
        std::optional<std::string> answer;
        std::string kept;
    };
    const Case cases[] = {
        {std::nullopt, ""},
        {"10.1.2.3", ""},           // the resolver only echoed the address
        {"host\xFF.example", ""},   // not UTF-8
        {"10.1.2.3.example", "10.1.2.3.example"},
        {"host.example", "host.example"},
    };
    for (const Case& c : cases) EXPECT_EQ(usable_host_name("10.1.2.3", c.answer), c.kept);
}

}  // namespace
}  // namespace skd
