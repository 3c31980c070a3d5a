#pragma once
// File-system fixtures: whole-file reads, folder listings, and read-only
// folders met as an ordinary user meets them, also when the tests run as root.
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace skd::test {

// Makes a folder read-only for the life of the object.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(std::filesystem::path folder) : m_folder(std::move(folder)) {
        std::filesystem::permissions(m_folder, std::filesystem::perms(0555));
    }
    ~ReadOnlyFolder() {
        std::error_code ec;
        std::filesystem::permissions(m_folder, std::filesystem::perms(0700), ec);
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

private:
    std::filesystem::path m_folder;
};

inline std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline std::vector<std::string> file_names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Runs `body` on a thread of its own whose effective capabilities lack the
// rights by which root writes into read-only folders. Capabilities are per
// thread on Linux, so the rest of the test program keeps them. Answers false
// when that thread can still write into `read_only_folder` (the test should then skip).
inline bool run_as_ordinary_writer(const std::filesystem::path& read_only_folder,
                                   const std::function<void()>& body) {
    bool restricted = false;
    std::thread worker([&] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2] = {};
        if (::syscall(SYS_capget, &header, data) == 0) {
            for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
                data[cap / 32].effective &= ~(1u << (cap % 32));
            }
            ::syscall(SYS_capset, &header, data);
        }
        // access() would answer with the permitted rather than the effective rights.
        const auto probe = read_only_folder / ".write-probe";
        int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd >= 0) {
            ::close(fd);
            ::unlink(probe.c_str());
        }
        restricted = fd < 0;
        if (restricted) body();
    });
    worker.join();
    return restricted;
}

}  // namespace skd::test
