/*
 * Turns a numeric IPv4 or IPv6 address into the host name the system resolver gives for it; text
 * that is no address, or an address without a name, gives nothing.
 */
#include "platform/reverse_dns.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

namespace skd::platform {

std::optional<std::string> reverse_lookup(const std::string& address) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    // inet_pton would stop at a NUL and accept the address in front of it.
    if (address.find('\0') != std::string::npos) return std::nullopt;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        length = sizeof(sockaddr_in);
    } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        length = sizeof(sockaddr_in6);
    } else {
        return std::nullopt;
    }
    char host[1024];
    char service[32];
    // NI_NAMEREQD makes a missing name an error; without it getnameinfo would hand back the
    // numeric address as if it were the host name.
    if (getnameinfo(reinterpret_cast<sockaddr*>(&storage), length, host, sizeof host, service, sizeof service,
                    NI_NAMEREQD | NI_NUMERICSERV) != 0)
        return std::nullopt;
    return std::string(host);
}

}  // namespace skd::platform
