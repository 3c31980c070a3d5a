// The /proc readers over captured tables (from a little-endian machine, as the
// kernel prints address words in host order) and over a made-up /proc tree.
#include "platform/linux/proc_net.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <span>

#include "privileged/proc_files.h"
#include "state/address_text.h"

namespace skd::platform::procfs {
using privileged::procfs::read_whole_file;
using privileged::procfs::socket_owners;
using privileged::procfs::socket_owners_searching;
namespace {

namespace fs = std::filesystem;

// A read that fails is recorded as a failure but does not stop the test: the empty text returned
// parses to no entries, so the caller's comparison fails as well.
std::string fixture(const char* name) {
    int error = 0;
    auto text = read_whole_file((std::string(SKD_TEST_DATA_DIR) + "/os_tables/" + name).c_str(), error);
    EXPECT_TRUE(text) << name << ": " << error;
    return text.value_or("");
}

// A SocketEntry with its addresses as text, so that one EXPECT_EQ compares a whole table. The
// defaulted comparison covers each field, and the order of rows counts because the rows are kept
// in a vector.
struct Seen {
    std::string local;
    std::uint16_t local_port;
    std::string remote;
    std::uint16_t remote_port;
    int state;
    std::uint64_t inode;
    bool operator==(const Seen&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Seen.
// Without it a failed comparison would print raw bytes.
void PrintTo(const Seen& s, std::ostream* os) {
    *os << s.local << ":" << s.local_port << "->" << s.remote << ":" << s.remote_port << " st " << s.state
        << " inode " << s.inode;
}

// The family is the one the table was parsed with; the caller has to pass the same one again, or
// the address bytes are turned into the wrong kind of text.
std::vector<Seen> seen(const std::vector<SocketEntry>& entries, AddressFamily family) {
    std::vector<Seen> out;
    for (const auto& e : entries) {
        auto text = [&](const std::array<std::uint8_t, 16>& a) {
            // An IPv4 address takes the first four of the sixteen bytes.
            return family == AddressFamily::Inet ? ipv4_text(std::span<const std::uint8_t, 4>(a.data(), 4))
                                                 : ipv6_text(a);
        };
        out.push_back(
            {text(e.local_addr), e.local_port, text(e.remote_addr), e.remote_port, e.state, e.inode});
    }
    return out;
}

TEST(ProcNet, Ipv4TableSkipsLinesThatDoNotParse) {
    auto entries = parse_proc_net(fixture("tcp"), AddressFamily::Inet);
    // Rows with inode 0 are kept like the others; only lines that do not parse are missing from
    // the result.
    EXPECT_EQ(seen(entries, AddressFamily::Inet),
              (std::vector<Seen>{{"127.0.0.53", 53, "0.0.0.0", 0, 10, 18512},
                                 {"10.0.2.15", 50000, "93.184.216.34", 443, 1, 734561},
                                 {"10.0.2.15", 50001, "93.184.216.34", 80, 6, 0},
                                 {"10.0.2.15", 50002, "93.184.216.34", 80, 12, 0}}));
}

TEST(ProcNet, Ipv6Table) {
    auto entries = parse_proc_net(fixture("tcp6"), AddressFamily::Inet6);
    EXPECT_EQ(seen(entries, AddressFamily::Inet6),
              (std::vector<Seen>{{"::", 22, "::", 0, 10, 20143},
                                 {"::ffff:127.0.0.1", 40000, "::ffff:127.0.0.1", 8080, 1, 881234},
                                 {"2001:db8::1", 443, "fe80::a0c:1aff:46de:f0fe", 54321, 8, 881235}}));
}

TEST(ProcNet, UdpTableAndWrongFamily) {
    auto entries = parse_proc_net(fixture("udp"), AddressFamily::Inet);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].local_port, 5353);
    EXPECT_EQ(entries[1].inode, 90210u);
    // A table read as the other family gives no entries instead of misread addresses, and so does
    // an empty text.
    EXPECT_TRUE(parse_proc_net(fixture("udp"), AddressFamily::Inet6).empty());
    EXPECT_TRUE(parse_proc_net("", AddressFamily::Inet).empty());
}

TEST(SocketOwners, FindsWantedSocketsInDescriptorLinks) {
    // The process ID in the name keeps test runs at the same time apart; the folder is removed
    // first in case an earlier run with the same ID left it behind.
    const fs::path root = fs::temp_directory_path() / ("skd_proc_" + std::to_string(getpid()));
    fs::remove_all(root);
    auto link = [&](const char* pid, const char* fd, const char* target) {
        fs::create_directories(root / pid / "fd");
        // The links point at nothing that exists, as "socket:[5001]" is no path. The search has to
        // read the link's text and cannot follow it.
        fs::create_symlink(target, root / pid / "fd" / fd);
    };
    link("100", "3", "socket:[5001]");
    link("100", "4", "pipe:[5002]");
    link("100", "5", "/dev/null");
    link("200", "7", "socket:[5003]");
    link("200", "8", "socket:[5004]");
    link("self", "9", "socket:[5004]");  // not a PID folder
    // The brackets must hold a whole number: "50x" is not taken as 50.
    link("300", "1", "socket:[50x]");
    fs::create_directories(root / "400");  // no fd folder (an ended process)

    // Inode 5002 is wanted but appears only as a pipe, 6000 appears nowhere, and 5003 is there but
    // not wanted, which leaves 5001 and 5004.
    auto owners = socket_owners({5001, 5002, 5004, 6000}, root.c_str());
    EXPECT_EQ(owners, (std::unordered_map<std::uint64_t, std::uint32_t>{{5001, 100}, {5004, 200}}));
    EXPECT_TRUE(socket_owners({}, root.c_str()).empty());
    EXPECT_TRUE(socket_owners({5001}, (root / "missing").c_str()).empty());
    fs::remove_all(root);
}

// A socket that several processes hold is named after the first one looked at:
// the search for a new socket looks at the given processes first, then at the
// others newest first.
TEST(SocketOwners, SearchLooksAtTheGivenProcessesThenTheNewest) {
    const fs::path root = fs::temp_directory_path() / ("skd_proc_search_" + std::to_string(getpid()));
    fs::remove_all(root);
    // All three processes hold socket 7001; 7002 below belongs to process 1000 alone.
    for (const char* pid : {"1000", "2000", "3000"}) {
        fs::create_directories(root / pid / "fd");
        fs::create_symlink("socket:[7001]", root / pid / "fd" / "3");
    }
    fs::create_symlink("socket:[7002]", root / "1000" / "fd" / "4");

    struct Case {
        std::vector<std::uint32_t> first;
        std::uint32_t owner;
    };
    // With nobody given first, the highest process ID, 3000, wins. In the last case 4000 has no
    // folder and is passed over, so 1000 answers before 3000 is looked at.
    const Case cases[] = {{{}, 3000}, {{2000}, 2000}, {{4000, 1000}, 1000}};  // 4000 has ended
    for (const auto& c : cases) {
        auto owners = socket_owners_searching({7001, 7002}, c.first, root.c_str());
        // The search cannot stop at the owner of 7001: with an empty list it finds that in 3000,
        // then goes on down to 1000 for 7002 without replacing the first owner.
        EXPECT_EQ(owners, (std::unordered_map<std::uint64_t, std::uint32_t>{{7001, c.owner}, {7002, 1000}}))
            << testing::PrintToString(c.first);
    }
    EXPECT_TRUE(socket_owners_searching({}, {1000}, root.c_str()).empty());
    fs::remove_all(root);
}

}  // namespace
}  // namespace skd::platform::procfs
