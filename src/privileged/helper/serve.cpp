#include "privileged/helper/serve.h"

#include <string_view>
#include <unordered_set>

#include "privileged/proc_files.h"
#include "privileged/protocol.h"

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

bool answer_socket_owners(int fd, Reader& request) {
    auto count = request.u32();
    if (!count || *count > kMaxOwnerQuery) return false;
    std::unordered_set<std::uint64_t> wanted;
    for (std::uint32_t i = 0; i < *count; ++i) {
        auto inode = request.u64();
        if (!inode) return false;
        wanted.insert(*inode);
    }
    if (!request.at_end()) return false;
    const auto owners = privileged::procfs::socket_owners(wanted);
    Writer answer(Message::kOwners);
    answer.u32(static_cast<std::uint32_t>(owners.size()));
    for (const auto& [inode, pid] : owners) answer.u64(inode).u32(pid);
    return send_message(fd, answer.data());
}

}  // namespace

int serve(int fd) {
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
                if (!answer_socket_owners(fd, request)) return kBroken;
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
