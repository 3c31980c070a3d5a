#include "platform/linux/proc_net.h"

#include <charconv>
#include <cstring>
#include <optional>

namespace skd::platform::procfs {
namespace {

// Splits at runs of blanks; answers no more than `max` fields.
std::vector<std::string_view> fields(std::string_view line, std::size_t max) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size() && out.size() < max) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

template <class T>
bool parse_number(std::string_view text, int base, T& value) {
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return ec == std::errc() && end == text.data() + text.size();
}

// "0100007F:0277" (IPv4) or "00000000000000000000000001000000:0277" (IPv6). The
// kernel prints each 32-bit word of the address as the hex of its in-memory
// value, so copying the parsed words back gives the network-order bytes.
bool parse_endpoint(std::string_view text, AddressFamily family, std::array<std::uint8_t, 16>& addr,
                    std::uint16_t& port) {
    const std::size_t words = family == AddressFamily::Inet ? 1 : 4;
    if (text.size() != words * 8 + 5 || text[words * 8] != ':') return false;
    for (std::size_t w = 0; w < words; ++w) {
        std::uint32_t word = 0;
        if (!parse_number(text.substr(w * 8, 8), 16, word)) return false;
        std::memcpy(addr.data() + w * 4, &word, 4);
    }
    return parse_number(text.substr(words * 8 + 1), 16, port);
}

// Fields of a row, for example (heading shortened):
//   sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode
//    0: 0100007F:0277 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 20641 1 ...
constexpr std::size_t kLocalField = 1, kRemoteField = 2, kStateField = 3, kInodeField = 9;

std::optional<SocketEntry> parse_line(std::string_view line, AddressFamily family) {
    auto f = fields(line, kInodeField + 1);
    if (f.size() <= kInodeField || f[0].back() != ':') return std::nullopt;
    SocketEntry e;
    if (!parse_endpoint(f[kLocalField], family, e.local_addr, e.local_port)) return std::nullopt;
    if (!parse_endpoint(f[kRemoteField], family, e.remote_addr, e.remote_port)) return std::nullopt;
    if (f[kStateField].size() != 2 || !parse_number(f[kStateField], 16, e.state)) return std::nullopt;
    if (!parse_number(f[kInodeField], 10, e.inode)) return std::nullopt;
    return e;
}

}  // namespace

std::vector<SocketEntry> parse_proc_net(std::string_view text, AddressFamily family) {
    std::vector<SocketEntry> out;
    bool heading = true;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (heading) {
            heading = false;
            continue;
        }
        if (auto e = parse_line(line, family)) out.push_back(*e);
    }
    return out;
}

}  // namespace skd::platform::procfs
