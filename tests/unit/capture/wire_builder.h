/*
 * Assembles packets from the inside out: dns_header, question and record make a DNS message, which
 * becomes the payload of udp, whose result goes into ipv4 or ipv6 and then into ethernet. The
 * layer builders return a fresh byte vector and write multi-byte fields high byte first, as on the
 * wire. Length fields follow from the payload, while checksums stay zero and DNS counts are
 * whatever the caller passes, so the counts can disagree with the records that follow.
 */
#pragma once
// Builds frames and DNS messages byte by byte for the decoder and parser tests.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace skd::test {

using Bytes = std::vector<std::uint8_t>;

// Keeps only the low 16 bits: 0x12345 is written as 23 45.
inline void put16(Bytes& b, unsigned v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}
inline void put32(Bytes& b, std::uint32_t v) {
    put16(b, v >> 16);
    put16(b, v & 0xFFFF);
}
inline void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

inline Bytes from_hex(std::string_view hex) {
    Bytes out;
    // Holds the first digit of a pair until its partner arrives, -1 when none is pending.
    // Characters other than 0-9 and a-f are skipped, uppercase digits included, so "0a:1f" gives
    // 0A 1F; an unpaired last digit is dropped.
    int high = -1;
    for (char c : hex) {
        int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (v < 0) continue;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    return out;
}

// Ethernet header with optional VLAN tags (each tag: TPID then a TCI of 0).
inline Bytes ethernet(unsigned ether_type, const Bytes& payload, std::initializer_list<unsigned> tags = {}) {
    // Destination and source MAC, six bytes each, share one filler value.
    Bytes b(12, 0xAA);
    for (unsigned tpid : tags) {
        put16(b, tpid);
        put16(b, 0x0001);
    }
    put16(b, ether_type);
    append(b, payload);
    return b;
}

struct Ipv4Options {
    // In bytes and a multiple of four, from 20 to 60: 24 is stored as 6 words, giving a first byte
    // of 0x46. Below 20 the resize in ipv4 would cut into the addresses.
    int header_length = 20;
    int total_length = -1;  // -1: header + payload
    unsigned fragment = 0;  // flags and offset word
};

inline Bytes ipv4(std::initializer_list<std::uint8_t> src, std::initializer_list<std::uint8_t> dst,
                  std::uint8_t protocol, const Bytes& payload, Ipv4Options o = {}) {
    Bytes b;
    b.push_back(static_cast<std::uint8_t>(0x40 | (o.header_length / 4)));
    b.push_back(0);
    // An explicit total length, 0 included, is written as given, so a test can claim more or fewer
    // bytes than the packet holds.
    put16(b, o.total_length >= 0 ? o.total_length : o.header_length + static_cast<int>(payload.size()));
    put16(b, 0x1234);
    put16(b, o.fragment);
    b.push_back(64);
    b.push_back(protocol);
    put16(b, 0);
    b.insert(b.end(), src);
    b.insert(b.end(), dst);
    // Header bytes past the addresses become zero-filled options.
    b.resize(o.header_length, 0);
    append(b, payload);
    return b;
}

// `chain` holds the extension headers already encoded, `first_next` names the first.
inline Bytes ipv6(const Bytes& src, const Bytes& dst, std::uint8_t first_next,
                  const Bytes& chain_and_payload) {
    Bytes b = {0x60, 0, 0, 0};
    // Counts the extension headers but not the fixed 40-byte header. The addresses must be 16
    // bytes each, which nothing here checks.
    put16(b, static_cast<unsigned>(chain_and_payload.size()));
    b.push_back(first_next);
    b.push_back(64);
    append(b, src);
    append(b, dst);
    append(b, chain_and_payload);
    return b;
}

// One 8-byte extension header (options, or a fragment header with its word).
inline Bytes extension(std::uint8_t next, unsigned second_word = 0) {
    // The second byte counts 8-byte units beyond the first, so 0 means a header of exactly 8
    // bytes.
    Bytes b = {next, 0};
    put16(b, second_word);
    put32(b, 0);
    return b;
}

inline Bytes udp(unsigned sport, unsigned dport, const Bytes& payload) {
    Bytes b;
    put16(b, sport);
    put16(b, dport);
    put16(b, 8 + static_cast<unsigned>(payload.size()));
    put16(b, 0);
    append(b, payload);
    return b;
}

inline Bytes tcp(unsigned sport, unsigned dport, const Bytes& payload, int header_length = 20) {
    Bytes b;
    put16(b, sport);
    put16(b, dport);
    put32(b, 1);
    put32(b, 0);
    // The data offset sits in the high nibble, in 4-byte words: 20 bytes gives 5, written as 0x50.
    b.push_back(static_cast<std::uint8_t>((header_length / 4) << 4));
    b.push_back(0x18);
    put16(b, 65535);
    put32(b, 0);
    b.resize(header_length, 0);
    append(b, payload);
    return b;
}

// --- DNS ---

inline Bytes dns_name(std::string_view dotted) {
    // Each label is preceded by its length and a zero ends the name: "a.bc" gives 01 61 02 62 63
    // 00. Empty text gives the lone zero of the root name, and a trailing dot changes nothing.
    Bytes b;
    while (!dotted.empty()) {
        auto dot = dotted.find('.');
        auto label = dotted.substr(0, dot);
        b.push_back(static_cast<std::uint8_t>(label.size()));
        b.insert(b.end(), label.begin(), label.end());
        dotted = dot == std::string_view::npos ? std::string_view{} : dotted.substr(dot + 1);
    }
    b.push_back(0);
    return b;
}

// The two top bits mark a compression pointer and leave 14 for the offset, counted from the start
// of the DNS message: 12, just past the header, gives C0 0C.
inline Bytes pointer(unsigned offset) {
    return {static_cast<std::uint8_t>(0xC0 | offset >> 8), static_cast<std::uint8_t>(offset)};
}

inline Bytes dns_header(unsigned flags, unsigned qd, unsigned an, unsigned ns, unsigned ar,
                        unsigned id = 0x1A2B) {
    Bytes b;
    for (unsigned v : {id, flags, qd, an, ns, ar}) put16(b, v);
    return b;
}

inline Bytes question(const Bytes& name, unsigned type, unsigned qclass = 1) {
    Bytes b = name;
    put16(b, type);
    put16(b, qclass);
    return b;
}

inline Bytes record(const Bytes& name, unsigned type, const Bytes& data, std::uint32_t ttl = 300,
                    unsigned rclass = 1) {
    Bytes b = name;
    put16(b, type);
    put16(b, rclass);
    put32(b, ttl);
    put16(b, static_cast<unsigned>(data.size()));
    append(b, data);
    return b;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const auto& p : parts) append(b, p);
    return b;
}

}  // namespace skd::test
