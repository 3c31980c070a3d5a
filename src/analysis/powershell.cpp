/*
 * Puts a memory of one failed look-up in front of run_program: each call first compares the
 * current PATH with the one remembered, and goes on to search for the program, and start it if
 * found, only when the two differ.
 */
#include "analysis/powershell.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace skd {
namespace {

constexpr const char* kProgram = "powershell";

// The search path under which the program was last found missing.
struct Missing {
    std::mutex lock;
    std::optional<std::string> search_path;
};

Missing& missing() {
    static Missing instance;
    return instance;
}

std::string current_search_path() {
    const char* path = std::getenv("PATH");
    return path ? path : "";
}

}  // namespace

std::optional<platform::ProgramOutput> run_powershell(const std::vector<std::string>& args,
                                                      std::string* start_error) {
    const std::string search_path = current_search_path();
    Missing& m = missing();
    {
        std::lock_guard guard(m.lock);
        // An unset optional equals no string, so the first call passes even when PATH is empty or
        // unset.
        if (m.search_path == search_path) return std::nullopt;
    }
    if (!platform::program_on_search_path(kProgram)) {
        std::lock_guard guard(m.lock);
        m.search_path = search_path;
        if (start_error) *start_error = std::strerror(ENOENT);
        return std::nullopt;
    }
    return platform::run_program(kProgram, args, start_error);
}

}  // namespace skd
