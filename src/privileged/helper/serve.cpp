#include "privileged/helper/serve.h"

#include <string_view>
#include <unordered_set>

#include "privileged/proc_files.h"
#include "privileged/protocol.h"
#include "privileged/socket_owner_index.h"

namespace skd::helper {
namespace {

constexpr int kDone = 0;
constexpr int kBroken = 2;

bool answer_exe_path(int fd, Reader& request) {
    auto pid = request.u32();
    if (!pid || *pid == 0 || !request.at_end()) return false;
    auto path = privileged::procfs::read_link("/proc/" + std::to_string(*pid) + "/exe");
    Writer answer(Message::kExePathAnswer);
    if (path && !path->empty() && path->size() <= kMaxPath)
        answer.u8(1).text(*path);
    else
        answer.u8(0);
    return send_message(fd, answer.data());
}

// Read as many inodes as counted, each added to `wanted`, which holds at most `most`.
bool read_inodes(Reader& request, std::unordered_set<std::uint64_t>& wanted, std::size_t most) {
    auto count = request.u32();
    if (!count || *count > kMaxOwnerQuery || wanted.size() + *count > most) return false;
    for (std::uint32_t i = 0; i < *count; ++i) {
        auto inode = request.u64();
        if (!inode) return false;
        wanted.insert(*inode);
    }
    return request.at_end();
}

// The owners in messages of at most kMaxOwnerQuery each, the last one kOwners.
bool send_owners(int fd, const privileged::SocketOwners& owners) {
    auto next = owners.begin();
    for (;;) {
        const auto left = static_cast<std::size_t>(std::distance(next, owners.end()));
        const bool last = left <= kMaxOwnerQuery;
        const auto count = static_cast<std::uint32_t>(last ? left : kMaxOwnerQuery);
        Writer answer(last ? Message::kOwners : Message::kOwnersPart);
        answer.u32(count);
        for (std::uint32_t i = 0; i < count; ++i, ++next) answer.u64(next->first).u32(next->second);
        if (!send_message(fd, answer.data())) return false;
        if (last) return true;
    }
}

// Searched like the program's own index: the same order, the same memory between readings.
privileged::SocketOwnerIndex& owner_index() {
    static privileged::SocketOwnerIndex index;
    return index;
}

bool answer_socket_owners(int fd, Reader& request) {
    std::unordered_set<std::uint64_t> wanted;
    if (!read_inodes(request, wanted, kMaxOwnerQuery)) return false;
    return send_owners(fd, owner_index().owners(wanted, privileged::OwnerReading::kFewSockets));
}

bool answer_table_owners(int fd, Reader& request, std::unordered_set<std::uint64_t>& parts) {
    if (!read_inodes(request, parts, kMaxTableOwners)) return false;
    const auto owners = owner_index().owners(parts, privileged::OwnerReading::kWholeTables);
    parts.clear();
    return send_owners(fd, owners);
}
}  // namespace

int serve(int fd) {
    std::unordered_set<std::uint64_t> table_parts;  // of the kTableOwners request under way
    for (;;) {
        auto message = receive_message(fd);
        if (!message) return kBroken;
        if (message->empty()) return kDone;
        Reader request(*message);
        auto type = message_type(request);
        if (!type) return kBroken;
        switch (*type) {
            case Message::kExePath:
                if (!answer_exe_path(fd, request)) return kBroken;
                break;
            case Message::kSocketOwners:
                if (!table_parts.empty() || !answer_socket_owners(fd, request)) return kBroken;
                break;
            case Message::kTableOwnersPart:
                if (!read_inodes(request, table_parts, kMaxTableOwners)) return kBroken;
                break;
            case Message::kTableOwners:
                if (!answer_table_owners(fd, request, table_parts)) return kBroken;
                break;
            case Message::kOpenCapture: {
                auto promisc = request.u8();
                auto name = request.rest();
                if (!promisc || *promisc > 1 || name.empty() || name.size() > kMaxAdapterName) return kBroken;
                return stream_capture(fd, std::string(name.begin(), name.end()), *promisc == 1);
            }
            default:
                return kBroken;
        }
    }
}

}  // namespace skd::helper
