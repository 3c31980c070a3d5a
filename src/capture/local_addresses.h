#pragma once
// The capture adapter's addresses as the per-frame direction test uses them:
// packed once, when the capture thread copies the list, so that a frame's address
// bytes are compared without writing their text. Address texts are canonical,
// so two addresses have equal texts exactly when their family and bytes are
// equal; a listed text in any other form equals no frame's address text and is
// left out.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace skd {

class LocalAddresses {
public:
    LocalAddresses() = default;
    explicit LocalAddresses(const std::vector<std::string>& texts);

    // `bytes`: 4 for IPv4, 16 for IPv6.
    bool contains(std::span<const std::uint8_t> bytes) const;

private:
    std::vector<std::array<std::uint8_t, 4>> m_ipv4;
    std::vector<std::array<std::uint8_t, 16>> m_ipv6;
};

}  // namespace skd
