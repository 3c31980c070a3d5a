#include "capture/local_addresses.h"

#include <arpa/inet.h>

#include "state/address_text.h"

namespace skd {

LocalAddresses::LocalAddresses(const std::vector<std::string>& texts) {
    for (const std::string& text : texts) {
        // The text's own bytes are parsed only when writing them back gives the
        // same text, so the test stays a byte-for-byte comparison of texts.
        std::array<std::uint8_t, 4> v4{};
        std::array<std::uint8_t, 16> v6{};
        if (inet_pton(AF_INET, text.c_str(), v4.data()) == 1 && ipv4_text(v4) == text)
            m_ipv4.push_back(v4);
        else if (inet_pton(AF_INET6, text.c_str(), v6.data()) == 1 && ipv6_text(v6) == text)
            m_ipv6.push_back(v6);
    }
}

}  // namespace skd
