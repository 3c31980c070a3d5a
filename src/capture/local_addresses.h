#pragma once
// The capture adapter's addresses as the per-frame direction test uses them:
// packed once, when the capture thread copies the list, so that a frame's address
// bytes are compared without writing their text. Address texts are canonical,
// so two addresses have equal texts exactly when their family and bytes are
// equal; a listed text in any other form equals no frame's address text and is
// left out.
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace skd {

class LocalAddresses {
public:
    LocalAddresses() = default;
    explicit LocalAddresses(const std::vector<std::string>& texts);

    // `bytes`: 4 for IPv4, 16 for IPv6. Here, so that the two tests of every
    // frame are a few loads each rather than calls.
    bool contains(std::span<const std::uint8_t> bytes) const {
        if (bytes.size() == 4) return any_equal(m_ipv4, bytes.data());
        return bytes.size() == 16 && any_equal(m_ipv6, bytes.data());
    }

private:
    // Fixed sizes, so that each comparison is a load or two rather than a call.
    template <std::size_t N>
    static bool any_equal(const std::vector<std::array<std::uint8_t, N>>& list, const std::uint8_t* bytes) {
        for (const auto& local : list)
            if (std::memcmp(local.data(), bytes, N) == 0) return true;
        return false;
    }

    std::vector<std::array<std::uint8_t, 4>> m_ipv4;
    std::vector<std::array<std::uint8_t, 16>> m_ipv6;
};

}  // namespace skd
