// Reverse-DNS queueing and the process cache of the connection build.
#include <gtest/gtest.h>

#include <set>

#include "build_world.h"

namespace skd::test {
namespace {

// Stands in for the reverse-DNS worker: takes what was queued and answers it.
struct ResolverQueue {
    Receiver<std::string> rx;

    std::vector<std::string> drain() {
        std::vector<std::string> sent;
        while (auto a = rx.try_recv()) sent.push_back(*a);
        return sent;
    }
    void answer(AppState& state, const std::vector<std::string>& addresses) {
        for (const auto& a : addresses) {
            state.host_names.lock()->put(a, "");
            state.pending_lookups.lock()->erase(a);
        }
    }
};

ResolverQueue attach_resolver(AppState& state) {
    auto [tx, rx] = make_channel<std::string>();
    state.resolver_tx.set(std::move(tx));
    return ResolverQueue{std::move(rx)};
}

std::vector<TcpRow> rows_to(int count, const std::string& prefix = "203.0.113.") {
    std::vector<TcpRow> rows;
    for (int i = 0; i < count; ++i)
        rows.push_back(
            tcp_row("10.0.0.2", static_cast<std::uint16_t>(40000 + i), prefix + std::to_string(i), 443, 0));
    return rows;
}

TEST(ReverseDns, TwentyNewAddressesAreQueuedSixteenThenFour) {
    BuildWorld w;
    auto resolver = attach_resolver(*w.state);
    w.tcp_rows = rows_to(20);
    w.tcp_rows.push_back(tcp_row("10.0.0.2", 1, "203.0.113.0", 80, 0));  // a repeated address counts once

    w.build();
    auto first = resolver.drain();
    EXPECT_EQ(first.size(), 16u);
    EXPECT_EQ(w.state->pending_lookups.copy().size(), 16u);
    resolver.answer(*w.state, first);

    w.build();
    auto second = resolver.drain();
    EXPECT_EQ(second.size(), 4u);
    std::set<std::string> all(first.begin(), first.end());
    all.insert(second.begin(), second.end());
    EXPECT_EQ(all.size(), 20u);
    resolver.answer(*w.state, second);

    w.build();
    EXPECT_TRUE(resolver.drain().empty());
}

TEST(ReverseDns, AddressStillPendingIsNotSentAgain) {
    BuildWorld w;
    auto resolver = attach_resolver(*w.state);
    w.tcp_rows = rows_to(2);
    w.state->pending_lookups.lock()->insert("203.0.113.0");
    w.build();
    EXPECT_EQ(resolver.drain(), std::vector<std::string>{"203.0.113.1"});
    w.build();  // both still pending: picked again, sent never
    EXPECT_TRUE(resolver.drain().empty());
    EXPECT_EQ(w.state->pending_lookups.copy().size(), 2u);
}

TEST(ReverseDns, WithoutASenderNothingIsQueuedOrMarkedPending) {
    BuildWorld w;
    w.tcp_rows = rows_to(3);
    w.build();
    EXPECT_TRUE(w.state->pending_lookups.copy().empty());
}

TEST(ReverseDns, HostNameFromTheCacheOrTheAddress) {
    BuildWorld w;
    w.tcp_rows = rows_to(3);
    w.state->host_names.lock()->put("203.0.113.0", "edge.example.net");
    w.state->host_names.lock()->put("203.0.113.1", "");  // looked up, no name
    w.build();
    auto list = w.list();
    EXPECT_EQ(list[0].hostname, "edge.example.net");
    EXPECT_EQ(list[1].hostname, "203.0.113.1");
    EXPECT_EQ(list[2].hostname, "203.0.113.2");
}

TEST(ProcessCache, NewProcessIsReadOnceStampedAndNamed) {
    BuildWorld w;
    w.tcp_rows = {tcp_row("10.0.0.2", 1, "9.9.9.9", 443, 7), tcp_row("10.0.0.2", 2, "9.9.9.9", 443, 7),
                  tcp_row("10.0.0.2", 3, "9.9.9.9", 443, 0)};
    w.running[7] = process(7, "app.exe");
    w.build();
    EXPECT_EQ(w.process_info_calls, std::vector<std::uint32_t>{7});  // never for PID 0, once per PID
    EXPECT_EQ(w.state->process_stamps.copy().at(7), w.mono);
    auto list = w.list();
    EXPECT_EQ(list[0].process, "app.exe");
    EXPECT_EQ(list[2].process, "PID 0");
}

TEST(ProcessCache, UndescribedProcessShowsPidFallbackAndIsAskedPerRow) {
    BuildWorld w;
    w.tcp_rows = {tcp_row("10.0.0.2", 1, "9.9.9.9", 443, 4242), tcp_row("10.0.0.2", 2, "9.9.9.9", 443, 4242)};
    w.build();
    EXPECT_EQ(w.process_info_calls, (std::vector<std::uint32_t>{4242, 4242}));
    EXPECT_TRUE(w.state->processes.copy().empty());
    const Connection c = w.list()[0];
    EXPECT_EQ(c.process, "PID 4242");
    EXPECT_EQ(c.icon, "\xF0\x9F\x93\xA1");  // 📡
    EXPECT_EQ(c.signer, kEmDash);
}

TEST(ProcessCache, EmptyActiveSetEvictsEveryStampedProcess) {
    BuildWorld w;
    for (std::uint32_t pid : {0u, 5u, 6u}) {
        w.state->processes.lock()->emplace(pid, process(pid, "x.exe"));
        w.state->process_stamps.lock()->emplace(pid, w.mono);
    }
    w.build();
    EXPECT_TRUE(w.state->processes.copy().empty());
    EXPECT_TRUE(w.state->process_stamps.copy().empty());
}

TEST(ProcessCache, UdpOwnersKeepTheirProcessesAndStampsInTheFutureCountAsFresh) {
    BuildWorld w;
    w.udp_owners = {{5353, 8}};
    w.state->processes.lock()->emplace(8, process(8, "mdns.exe"));
    w.state->process_stamps.lock()->emplace(8, w.mono + std::chrono::hours(1));
    w.build();
    EXPECT_TRUE(w.state->processes.copy().contains(8));
}

// Entries live 300 s: then the process is read again and checked again in the same build.
TEST(ProcessCache, ProcessIsRereadAndRecheckedAfterThreeHundredSeconds) {
    BuildWorld w;
    w.tcp_rows = {tcp_row("10.0.0.2", 1, "9.9.9.9", 443, 7)};
    w.running[7] = process(7, "tool.exe", "/opt/tool.exe");
    w.sig_answers = {SigResult{7, true, "Acme Ltd"}};
    w.build();
    ASSERT_EQ(w.signer_checks.size(), 1u);
    EXPECT_EQ(w.list()[0].signer, "Acme Ltd");

    w.advance(std::chrono::seconds(299));
    w.build();
    EXPECT_EQ(w.process_info_calls.size(), 1u);
    EXPECT_EQ(w.signer_checks.size(), 1u);

    w.advance(std::chrono::seconds(1));
    w.build();
    EXPECT_EQ(w.process_info_calls.size(), 2u);
    ASSERT_EQ(w.signer_checks.size(), 2u);
    EXPECT_EQ(w.signer_checks[1][0].exe_path, "/opt/tool.exe");
    EXPECT_EQ(w.state->process_stamps.copy().at(7), w.mono);
}

// A cache entry stands for one process, known by its PID and start time: once the
// PID belongs to a later process, the entry is read again in the same build.
TEST(ProcessCache, AnEntryWhosePidWasReusedIsReadAgain) {
    struct Case {
        const char* what;
        std::optional<std::uint64_t> start_now;  // nothing: no process has the PID now
        std::string named;
    };
    const Case cases[] = {
        {"the same process", 100, "old.exe"},
        {"the PID reused", 200, "new.exe"},
        {"ended meanwhile", std::nullopt, "old.exe"},
    };
    for (const auto& c : cases) {
        BuildWorld w;
        w.tcp_rows = {tcp_row("10.0.0.2", 1, "9.9.9.9", 443, 7)};
        ProcessInfo old_process = process(7, "old.exe");
        old_process.start_time = 100;
        w.state->processes.lock()->emplace(7, old_process);
        w.state->process_stamps.lock()->emplace(7, w.mono);
        if (c.start_now) w.starts[7] = *c.start_now;
        w.running[7] = process(7, "new.exe");
        w.build();
        EXPECT_EQ(w.list()[0].process, c.named) << c.what;
    }
}

TEST(SignerCheck, ChoosesUncheckedUnknownProcessesWithAPath) {
    BuildWorld w;
    w.known_names = {"chrome.exe"};
    w.tcp_rows = {tcp_row("10.0.0.2", 1, "9.9.9.9", 443, 1), tcp_row("10.0.0.2", 2, "9.9.9.9", 443, 2),
                  tcp_row("10.0.0.2", 3, "9.9.9.9", 443, 3)};
    w.running[1] = process(1, "chrome.exe", "/opt/chrome.exe");  // known: never checked
    w.running[2] = process(2, "svc.exe");                        // no path: never checked
    w.running[3] = process(3, "tool.exe", "/opt/tool.exe");
    // An entry the capture thread added, still unchecked, is checked too.
    w.udp_owners = {{5353, 4}};
    w.state->processes.lock()->emplace(4, process(4, "mdns.exe", "/opt/mdns.exe"));
    w.state->process_stamps.lock()->emplace(4, w.mono);
    w.sig_answers = {SigResult{1, true, "Google LLC"}, SigResult{99, true, "Nobody"}, SigResult{3, false, ""},
                     SigResult{3, true, "Tool Makers"}};
    w.build();

    ASSERT_EQ(w.signer_checks.size(), 1u);
    std::set<std::uint32_t> targets;
    for (const auto& t : w.signer_checks[0]) targets.insert(t.pid);
    EXPECT_EQ(targets, (std::set<std::uint32_t>{3, 4}));

    auto cache = w.state->processes.copy();
    EXPECT_EQ(cache.at(3).signer, "Tool Makers");  // the later of two results wins
    EXPECT_TRUE(cache.at(3).sig_valid);
    EXPECT_TRUE(cache.at(4).sig_checked);  // no result came back, still checked
    EXPECT_EQ(cache.at(4).signer, std::nullopt);
    EXPECT_FALSE(cache.contains(99));
    EXPECT_EQ(w.list()[0].signer, "Google LLC");  // a result for a known process that was not asked for
    w.build();
    EXPECT_EQ(w.signer_checks.size(), 1u);  // nothing left to check
}

TEST(SignerCheck, KnownProcessIsNeverCheckedAndShowsNoSigner) {
    BuildWorld w;
    w.known_names = {"svchost.exe"};
    w.tcp_rows = {tcp_row("10.0.0.2", 1, "9.9.9.9", 443, 1)};
    w.running[1] = process(1, "svchost.exe", "/opt/svchost.exe");
    w.build();
    EXPECT_TRUE(w.signer_checks.empty());
    EXPECT_EQ(w.list()[0].signer, kEmDash);
    EXPECT_FALSE(w.state->processes.copy().at(1).sig_checked);
}

TEST(SignerCheck, EmptyAnswerStillMarksEveryTargetChecked) {
    BuildWorld w;
    w.tcp_rows = {tcp_row("10.0.0.2", 1, "9.9.9.9", 443, 1)};
    w.running[1] = process(1, "a.exe", "/opt/a.exe");
    w.build();
    w.build();
    EXPECT_EQ(w.signer_checks.size(), 1u);
    auto entry = w.state->processes.copy().at(1);
    EXPECT_TRUE(entry.sig_checked);
    EXPECT_FALSE(entry.sig_valid);
    EXPECT_EQ(w.list()[0].signer, kEmDash);
}

TEST(CollectStalePids, AgeAndActivity) {
    MonoTime now = MonoTime{} + std::chrono::hours(2);
    StampMap stamps = {{1, now - std::chrono::seconds(300)},
                       {2, now - std::chrono::seconds(299)},
                       {3, now},
                       {4, now + std::chrono::seconds(5)}};
    auto stale = collect_stale_pids(stamps, now, {2, 3, 4});
    EXPECT_EQ(std::set<std::uint32_t>(stale.begin(), stale.end()), std::set<std::uint32_t>{1});
    stale = collect_stale_pids(stamps, now, {});
    EXPECT_EQ(stale.size(), 4u);
}

}  // namespace
}  // namespace skd::test
