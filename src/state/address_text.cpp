/*
 * Turns raw address bytes in network order into text. The write_ functions fill a caller's buffer
 * and return the length without adding a terminator; the string functions wrap them with a stack
 * buffer. IPv6 text is built from eight 16-bit groups, except that mapped addresses borrow the
 * IPv4 writer for their tail.
 */
#include "state/address_text.h"

#include <array>
#include <cstring>

namespace skd {
namespace {

// Picks the digit count first so that no leading zero appears: 105 gives '1', '0', '5', and 7
// gives '7' alone.
std::size_t write_decimal_byte(std::uint8_t value, char* out) {
    if (value >= 100) {
        out[0] = static_cast<char>('0' + value / 100);
        out[1] = static_cast<char>('0' + value / 10 % 10);
        out[2] = static_cast<char>('0' + value % 10);
        return 3;
    }
    if (value >= 10) {
        out[0] = static_cast<char>('0' + value / 10);
        out[1] = static_cast<char>('0' + value % 10);
        return 2;
    }
    out[0] = static_cast<char>('0' + value);
    return 1;
}

std::size_t write_hex_group(std::uint16_t group, char* out) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::size_t n = 0;
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
        unsigned nibble = (group >> shift) & 0xF;
        // Leading zeros are skipped until a nibble is written, but the last one is always kept:
        // 0x0db8 gives "db8" and 0 gives "0".
        if (nibble != 0 || started || shift == 0) {
            out[n++] = kHex[nibble];
            started = true;
        }
    }
    return n;
}

bool is_ipv4_mapped(std::span<const std::uint8_t, 16> b) {
    for (int i = 0; i < 10; ++i)
        if (b[i] != 0) return false;
    return b[10] == 0xFF && b[11] == 0xFF;
}

}  // namespace

std::size_t write_ipv4_text(std::span<const std::uint8_t, 4> bytes, char* out) {
    std::size_t n = 0;
    for (int i = 0; i < 4; ++i) {
        if (i) out[n++] = '.';
        n += write_decimal_byte(bytes[i], out + n);
    }
    return n;
}

std::size_t write_ipv6_text(std::span<const std::uint8_t, 16> bytes, char* out) {
    // Must come before the zero-run search, which would otherwise render the last four bytes as
    // hex groups.
    if (is_ipv4_mapped(bytes)) {
        std::memcpy(out, "::ffff:", 7);
        return 7 + write_ipv4_text(bytes.subspan<12, 4>(), out + 7);
    }
    std::array<std::uint16_t, 8> groups{};
    for (int i = 0; i < 8; ++i) groups[i] = static_cast<std::uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);

    // Longest run of two or more zero groups; the first one wins a tie.
    int best_start = -1, best_length = 0;
    for (int i = 0; i < 8;) {
        if (groups[i] != 0) {
            ++i;
            continue;
        }
        int start = i;
        while (i < 8 && groups[i] == 0) ++i;
        // The strict comparison keeps the earlier of two equal runs.
        if (i - start > best_length) {
            best_start = start;
            best_length = i - start;
        }
    }
    // A lone zero group is written as "0", not shortened.
    if (best_length < 2) best_start = -1;

    std::size_t n = 0;
    for (int i = 0; i < 8; ++i) {
        if (i == best_start) {
            out[n++] = ':';
            out[n++] = ':';
            // The loop's own increment adds the last step past the run.
            i += best_length - 1;
            continue;
        }
        // The group right after the run gets no colon, since "::" already ends in one. With groups
        // 2 to 6 zero, 2001:db8::1 comes out; all zeros give just "::".
        if (i > 0 && !(best_start >= 0 && i == best_start + best_length)) out[n++] = ':';
        n += write_hex_group(groups[i], out + n);
    }
    return n;
}

std::string ipv4_text(std::span<const std::uint8_t, 4> bytes) {
    char buffer[kMaxAddressText];
    return std::string(buffer, write_ipv4_text(bytes, buffer));
}

std::string ipv6_text(std::span<const std::uint8_t, 16> bytes) {
    char buffer[kMaxAddressText];
    return std::string(buffer, write_ipv6_text(bytes, buffer));
}

}  // namespace skd
