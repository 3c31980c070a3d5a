#pragma once
// Hashes executables for the automatic reputation pass on a thread of its own,
// so that a huge file (or one that reads slowly) holds no connection list: the
// pass waits for hashes up to a time budget per cycle and takes the others in a
// later cycle, while they are read meanwhile.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "state/enrichment.h"

namespace skd {

class ExecutableHasher {
public:
    // `hash`: the file hash of an executable (intel/virustotal.h hash_executable).
    using HashFunction = std::function<std::optional<std::string>(std::uint32_t pid, const ImageKey& key)>;
    explicit ExecutableHasher(HashFunction hash);

    enum class Outcome { kHash, kUnreadable, kLater };
    struct Answer {
        Outcome outcome = Outcome::kLater;
        std::string hash;  // with kHash
    };

    // The answer for `key` once it is known, waiting for it at most until
    // `deadline`. kLater: it is being read; ask again in a later cycle. An answer
    // is handed out once: the caller keeps the hash in its own cache.
    Answer hash_by(std::uint32_t pid, const ImageKey& key, std::chrono::steady_clock::time_point deadline);

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;  // with the hashing thread
};

}  // namespace skd
