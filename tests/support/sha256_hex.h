#pragma once
// The SHA-256 of some bytes as 64 lower-case hex digits, as the file hash gives
// it. Header-only; link OpenSSL::Crypto.
#include <openssl/sha.h>

#include <string>

namespace skd::test {

inline std::string sha256_hex(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : digest) {
        hex += kHex[b >> 4];
        hex += kHex[b & 15];
    }
    return hex;
}

}  // namespace skd::test
