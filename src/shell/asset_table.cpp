/*
 * Finds embedded files by binary search and decompresses them anew on each request, keeping no
 * cache. A missing key and a damaged stream both come back as nothing, so callers cannot tell them
 * apart. The hash functions copy the table's views into strings the caller owns.
 */
#include "shell/asset_table.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace skd {
namespace {

constexpr std::size_t kInputChunk = 4096;
constexpr std::size_t kOutputChunk = 64 * 1024;

const AssetEntry* find_entry(const AssetTable& table, std::string_view key) {
    // Relies on the entries being sorted bytewise by key; in an unsorted table existing keys could
    // be missed. lower_bound gives the first key not less than the one sought, so equality is
    // still checked.
    auto it = std::lower_bound(table.entries.begin(), table.entries.end(), key,
                               [](const AssetEntry& e, std::string_view k) { return e.key < k; });
    return it != table.entries.end() && it->key == key ? &*it : nullptr;
}

}  // namespace

std::optional<std::string> brotli_decode(std::span<const std::uint8_t> stream) {
    // The unique_ptr destroys the decoder on every return path below.
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!decoder) return std::nullopt;

    std::string out;
    std::size_t used = 0;
    std::size_t consumed = 0;
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
    while (result != BROTLI_DECODER_RESULT_SUCCESS) {
        if (result == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
        // The decoder wants more but the input is used up: the stream is truncated. An empty
        // stream ends here on the first pass, because result starts as needing input.
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && consumed == stream.size())
            return std::nullopt;
        // Keeps at least 64 KiB free for each call. The buffer goes from 0 to 65536 bytes, then to
        // 131072 once some of it is used, doubling from there. Resizing may move the buffer, so
        // next_out is computed afresh each pass.
        if (out.size() - used < kOutputChunk) out.resize(std::max(2 * out.size(), used + kOutputChunk));
        // The decoder is fed at most one chunk of input per call.
        std::size_t chunk = std::min(kInputChunk, stream.size() - consumed);
        const std::uint8_t* next_in = stream.data() + consumed;
        std::size_t avail_in = chunk;
        auto* next_out = reinterpret_cast<std::uint8_t*>(out.data() + used);
        std::size_t avail_out = out.size() - used;
        result =
            BrotliDecoderDecompressStream(decoder.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
        // avail_in now holds what the decoder left unread; those bytes are offered again on the
        // next pass.
        consumed += chunk - avail_in;
        used = out.size() - avail_out;
    }
    out.resize(used);
    // Bytes after the end of the stream mean the entry is not what was stored.
    if (consumed != stream.size()) return std::nullopt;
    return out;
}

std::optional<std::string> asset_bytes(const AssetTable& table, std::string_view key) {
    const AssetEntry* entry = find_entry(table, key);
    if (!entry) return std::nullopt;
    return brotli_decode(entry->brotli);
}

std::vector<std::string> script_hashes_for(const AssetTable& table, std::string_view key) {
    std::vector<std::string> out(table.script_hashes.begin(), table.script_hashes.end());
    for (const PageHashes& page : table.page_script_hashes) {
        // The scan does not stop at a match, so several entries for one page all contribute.
        if (page.page == key) out.insert(out.end(), page.script_hashes.begin(), page.script_hashes.end());
    }
    return out;
}

std::vector<std::string> style_hashes_for(const AssetTable& table, std::string_view /*key*/) {
    return {table.style_hashes.begin(), table.style_hashes.end()};
}

}  // namespace skd
