#pragma once
// Processes holding many descriptors (copies of one pipe end each, so the load
// costs the kernel little memory) while the object lives: the load of another
// user's programs that owner readings must stay bounded under.
#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>
#include <vector>

namespace skd::test {

class DescriptorLoad {
public:
    DescriptorLoad(int processes, int descriptors) {
        for (int p = 0; p < processes; ++p) {
            int hold[2];
            if (pipe2(hold, O_CLOEXEC) != 0) return;
            pid_t pid = fork();
            if (pid == 0) {
                close(hold[1]);
                for (int d = 0; d < descriptors; ++d)
                    if (dup(hold[0]) < 0) break;
                char byte;
                (void)!read(hold[0], &byte, 1);
                _exit(0);
            }
            close(hold[0]);
            m_children.emplace_back(pid, hold[1]);
        }
    }
    ~DescriptorLoad() {
        for (auto [pid, hold] : m_children) close(hold);
        for (auto [pid, hold] : m_children) waitpid(pid, nullptr, 0);
    }
    DescriptorLoad(const DescriptorLoad&) = delete;
    DescriptorLoad& operator=(const DescriptorLoad&) = delete;

private:
    std::vector<std::pair<pid_t, int>> m_children;
};

}  // namespace skd::test
