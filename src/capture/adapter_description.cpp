#include "capture/adapter_description.h"

#include <optional>
#include <string_view>

namespace skd {
namespace {

using platform::AdapterKind;

struct KindWord {
    AdapterKind kind;
    const char* word;
};

// Loopback reads as virtual to the adapter rule of the page, as the loopback
// adapter of a capture driver does elsewhere.
constexpr KindWord kKindWords[] = {
    {AdapterKind::loopback, "Loopback"},
    {AdapterKind::ethernet, "Ethernet"},
    {AdapterKind::wireless, "Wi-Fi"},
    {AdapterKind::bridge, "Bridge"},
    {AdapterKind::virtual_ethernet, "Virtual Ethernet"},
    {AdapterKind::tap, "TAP"},
    {AdapterKind::virtual_device, "Virtual adapter"},
    {AdapterKind::unknown, "Adapter"},
};

const char* kind_word(AdapterKind kind) {
    for (const KindWord& entry : kKindWords)
        if (entry.kind == kind) return entry.word;
    return "Adapter";
}

bool is_ipv6(std::string_view text) { return text.find(':') != std::string_view::npos; }

// fe80::/10: a first group of four digits from fe80 to febf.
bool is_link_local_ipv6(std::string_view text) {
    const std::string_view group = text.substr(0, text.find(':'));
    if (group.size() != 4 || group.substr(0, 2) != "fe") return false;
    return group[2] == '8' || group[2] == '9' || group[2] == 'a' || group[2] == 'b';
}

// The first IPv4 address; else the first IPv6 address a user would type (not
// link-local); else any.
std::optional<std::string> shown_address(const std::vector<std::string>& addresses) {
    for (const std::string& a : addresses)
        if (!is_ipv6(a)) return a;
    for (const std::string& a : addresses)
        if (!is_link_local_ipv6(a)) return a;
    if (!addresses.empty()) return addresses.front();
    return std::nullopt;
}

}  // namespace

std::string describe_adapter(const std::string& name, AdapterKind kind,
                             const std::vector<std::string>& addresses) {
    std::string text = std::string(kind_word(kind)) + " " + name;
    if (auto address = shown_address(addresses)) text += " \xE2\x80\x94 " + *address;  // em dash
    return text;
}

}  // namespace skd
