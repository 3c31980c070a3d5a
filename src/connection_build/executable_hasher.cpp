#include "connection_build/executable_hasher.h"

#include <condition_variable>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "util/serial_worker.h"

namespace skd {
namespace {

// Files waiting to be read at most; more are asked for again in later cycles.
constexpr std::size_t kMaxQueued = 64;
// Answers kept for callers that have not come back (their process ended).
constexpr std::size_t kMaxDone = 1024;

}  // namespace

struct ExecutableHasher::Shared {
    HashFunction hash;
    SerialWorker worker{"hasher"};
    std::mutex mutex;  // guards queued and done
    std::condition_variable changed;
    std::unordered_set<ImageKey, ImageKeyHash> queued;  // posted, not answered yet
    std::unordered_map<ImageKey, std::optional<std::string>, ImageKeyHash> done;
};

ExecutableHasher::ExecutableHasher(HashFunction hash) : m_shared(std::make_shared<Shared>()) {
    m_shared->hash = std::move(hash);
}

ExecutableHasher::Answer ExecutableHasher::hash_by(std::uint32_t pid, const ImageKey& key,
                                                   std::chrono::steady_clock::time_point deadline) {
    Shared& s = *m_shared;
    std::unique_lock lock(s.mutex);
    if (!s.done.contains(key) && !s.queued.contains(key)) {
        if (s.queued.size() >= kMaxQueued) return {};
        if (s.done.size() >= kMaxDone) s.done.clear();
        s.queued.insert(key);
        s.worker.post([shared = m_shared, pid, key] {
            auto hash = shared->hash(pid, key);
            std::lock_guard guard(shared->mutex);
            shared->queued.erase(key);
            shared->done.insert_or_assign(key, std::move(hash));
            shared->changed.notify_all();
        });
    }
    if (!s.changed.wait_until(lock, deadline, [&] { return s.done.contains(key); })) return {};
    auto node = s.done.extract(key);
    if (!node.mapped()) return Answer{Outcome::kUnreadable, {}};
    return Answer{Outcome::kHash, std::move(*node.mapped())};
}

}  // namespace skd
