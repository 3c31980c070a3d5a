/*
 * Answers the program's requests over one socket, mostly with facts from /proc, or turns the
 * socket over to a capture stream. serve() takes one message at a time, reads its type and passes
 * the rest to the matching function; a false from there, for malformed content or a failed send,
 * ends the conversation with kBroken. Two things outlive a message: the changes collected from
 * kTableOpened and kTableClosed until kTableChanges applies them, and the owner index that both
 * kinds of owner request share.
 */
#include "privileged/helper/serve.h"

#include <string_view>
#include <unordered_set>
#include <vector>

#include "privileged/proc_files.h"
#include "privileged/protocol.h"
#include "privileged/socket_owner_index.h"

namespace skd::helper {
namespace {

constexpr int kDone = 0;
constexpr int kBroken = 2;

bool answer_exe_path(int fd, Reader& request) {
    auto pid = request.u32();
    // PID 0 or bytes after the PID break the protocol and end serve(); a link that cannot be read
    // is an ordinary kExeNone answer.
    if (!pid || *pid == 0 || !request.at_end()) return false;
    const std::string link = "/proc/" + std::to_string(*pid) + "/exe";
    auto path = privileged::procfs::read_link(link);
    Writer answer(Message::kExePathAnswer);
    // An empty path and one longer than kMaxPath are answered as none too, since the client
    // rejects such a path as a broken answer. When it cannot be told whether the file is unlinked,
    // it counts as found.
    if (path && !path->empty() && path->size() <= kMaxPath)
        answer.u8(privileged::procfs::image_unlinked(link).value_or(false) ? kExeUnlinked : kExeFound)
            .text(*path);
    else
        answer.u8(kExeNone);
    return send_message(fd, answer.data());
}

// stat(2) of the executable link: what file the process runs, as metadata only.
bool answer_exe_identity(int fd, Reader& request) {
    auto pid = request.u32();
    if (!pid || *pid == 0 || !request.at_end()) return false;
    auto identity = privileged::procfs::exe_identity(*pid);
    Writer answer(Message::kExeIdentityAnswer);
    answer.u8(identity ? 1 : 0);
    if (identity)
        answer.u64(identity->device)
            .u64(identity->inode)
            .u64(identity->size)
            .u64(static_cast<std::uint64_t>(identity->mtime_ns))
            .u64(static_cast<std::uint64_t>(identity->ctime_ns));
    return send_message(fd, answer.data());
}

// Reads as many inodes as counted into `container`, which holds at most `most`.
template <typename Container>
bool read_inodes(Reader& request, Container& container, std::size_t most) {
    auto count = request.u32();
    // Checked before the first inode is stored, so a huge count costs no memory. The sum includes
    // what earlier parts left in `container`, as the parts of one request share the bound.
    if (!count || *count > kMaxOwnerQuery || container.size() + *count > most) return false;
    for (std::uint32_t i = 0; i < *count; ++i) {
        auto inode = request.u64();
        if (!inode) return false;
        container.insert(container.end(), *inode);
    }
    return request.at_end();
}

// The owners in messages of at most kMaxOwnerQuery each, the last one kOwners.
bool send_owners(int fd, const privileged::SocketOwners& owners) {
    auto next = owners.begin();
    for (;;) {
        const auto left = static_cast<std::size_t>(std::distance(next, owners.end()));
        // Exactly kMaxOwnerQuery left still makes the last message; one more gives a full
        // kOwnersPart and then a kOwners with one entry. Without owners, a single kOwners with
        // count 0 goes out, so the client is not left waiting.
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

// The sockets of a kTableChanges request under way.
struct TableChanges {
    std::vector<std::uint64_t> opened;
    std::vector<std::uint64_t> closed;
    bool empty() const { return opened.empty() && closed.empty(); }
};

bool answer_table_changes(int fd, Reader& request, TableChanges& changes) {
    if (!request.at_end()) return false;
    auto& index = owner_index();
    const auto owners = index.table_changes(changes.opened, changes.closed);
    // Emptied before the answer goes out: serve() takes leftovers for a request still under way
    // and would refuse the next question of another type.
    changes = {};
    // The tables the program told of stay within the bound of one request.
    return index.table_size() <= kMaxTableOwners && send_owners(fd, owners);
}
}  // namespace

int serve(int fd) {
    TableChanges changes;  // of the kTableChanges request under way
    for (;;) {
        auto message = receive_message(fd);
        if (!message) return kBroken;
        if (message->empty()) return kDone;
        Reader request(*message);
        auto type = message_type(request);
        if (!type) return kBroken;
        // A request in parts takes no other message before its end.
        const bool table_changes = *type == Message::kTableOpened || *type == Message::kTableClosed ||
                                   *type == Message::kTableChanges;
        // For example, kTableOpened with one inode followed by kExePath ends here with 2. A part
        // that counts no inodes leaves `changes` empty and blocks nothing.
        if (!changes.empty() && !table_changes) return kBroken;
        switch (*type) {
            case Message::kExePath:
                if (!answer_exe_path(fd, request)) return kBroken;
                break;
            case Message::kExeIdentity:
                if (!answer_exe_identity(fd, request)) return kBroken;
                break;
            case Message::kSocketOwners:
                if (!answer_socket_owners(fd, request)) return kBroken;
                break;
            case Message::kTableOpened:
                if (!read_inodes(request, changes.opened, kMaxTableOwners)) return kBroken;
                break;
            case Message::kTableClosed:
                if (!read_inodes(request, changes.closed, kMaxTableOwners)) return kBroken;
                break;
            case Message::kTableChanges:
                if (!answer_table_changes(fd, request, changes)) return kBroken;
                break;
            case Message::kOpenCapture: {
                auto promisc = request.u8();
                auto name = request.rest();
                if (!promisc || *promisc > 1 || name.empty() || name.size() > kMaxAdapterName) return kBroken;
                // Returns instead of going round again, because the socket carries frames from
                // here on.
                return stream_capture(fd, std::string(name.begin(), name.end()), *promisc == 1);
            }
            default:
                return kBroken;
        }
    }
}

}  // namespace skd::helper
