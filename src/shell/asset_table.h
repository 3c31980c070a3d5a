#pragma once
// The front end compiled into the program: every built file as one Brotli stream
// under its URL path, the policy hashes of its scripts and the default window
// icon. The build writes one such table (embedded_assets.h); tests make their own.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace skd {

struct AssetEntry {
    std::string_view key;  // URL path beginning with "/"
    std::span<const std::uint8_t> brotli;
};

// Policy sources of one page beside those of every page.
struct PageHashes {
    std::string_view page;
    std::span<const std::string_view> script_hashes;
};

// Raw pixels: 4 bytes per pixel in red, green, blue, alpha order, rows top down.
struct IconView {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::span<const std::uint8_t> rgba;
};

struct AssetTable {
    std::span<const AssetEntry> entries;              // sorted by key, bytewise
    std::span<const std::string_view> script_hashes;  // "'sha256-…'" for every page
    std::span<const std::string_view> style_hashes;   // for every page
    std::span<const PageHashes> page_script_hashes;
    std::optional<IconView> default_icon;
};

// The decoded bytes of an entry; nothing when the key is absent or its stream
// does not decode.
std::optional<std::string> asset_bytes(const AssetTable& table, std::string_view key);

// The script sources of every page followed by those of the page itself.
std::vector<std::string> script_hashes_for(const AssetTable& table, std::string_view key);
std::vector<std::string> style_hashes_for(const AssetTable& table, std::string_view key);

// One whole Brotli stream (RFC 7932); nothing when it is damaged or truncated.
std::optional<std::string> brotli_decode(std::span<const std::uint8_t> stream);

}  // namespace skd
