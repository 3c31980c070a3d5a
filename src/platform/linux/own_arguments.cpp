/*
 * Reads this process's command line back from procfs and cuts it at the NUL bytes; an unreadable
 * file gives an empty list.
 */
#include "platform/own_arguments.h"

#include <fstream>
#include <iterator>

namespace skd::platform {

// /proc/self/cmdline holds the arguments, each ended by a NUL byte.
std::vector<std::string> own_arguments() {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        args.push_back(all.substr(start, end - start));
        // Stepping over just one NUL keeps empty arguments: "a\0\0b\0" gives "a", "" and "b".
        start = end + 1;
    }
    return args;
}

}  // namespace skd::platform
