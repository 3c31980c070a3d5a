/*
 * Finds the image of a wanted size in an icon file and turns its pixels into top-down RGBA.
 * ico_image_rgba walks the directory and cuts out the matching entry's bytes, and read_bitmap
 * checks their header and converts the rows. Sizes and offsets from the file are compared with the
 * bytes at hand before they are used. Each failure goes through fail, which sets the reason and
 * gives the empty result.
 */
#include "ico.h"

#include <algorithm>
#include <iterator>

namespace skd::tools {
namespace {

constexpr std::size_t kDirHeader = 6;
constexpr std::size_t kDirEntry = 16;
constexpr std::size_t kInfoHeader = 40;  // BITMAPINFOHEADER

// Little-endian read without a bounds check: the caller must know that at + 1 is inside the span.
// The size checks ahead of each group of reads provide this.
std::uint32_t le16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
    return le16(b, at) | (le16(b, at + 2) << 16);
}

std::optional<std::vector<std::uint8_t>> fail(std::string& error, std::string reason) {
    error = std::move(reason);
    return std::nullopt;
}

// One directory entry's bitmap: a 40-byte header, then bottom-up BGRA rows (the
// AND mask after them is ignored: 32-bit images carry their own alpha).
std::optional<std::vector<std::uint8_t>> read_bitmap(std::span<const std::uint8_t> dib, std::uint32_t size,
                                                     std::string& error) {
    // Icon entries may hold a whole PNG instead of a bitmap. Testing for it first gives a clear
    // reason instead of a complaint about header fields.
    static constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G'};
    if (dib.size() >= 4 && std::equal(std::begin(kPng), std::end(kPng), dib.begin()))
        return fail(error, "the image is PNG-compressed; a 32-bit bitmap is needed");
    if (dib.size() < kInfoHeader) return fail(error, "bitmap header truncated");
    std::uint32_t header_size = le32(dib, 0);
    // The size fields are signed. A negative height, which marks top-down rows, never equals 2 *
    // size and is refused below, so the flip further down can rely on bottom-up rows.
    auto width = static_cast<std::int32_t>(le32(dib, 4));
    auto height = static_cast<std::int32_t>(le32(dib, 8));
    std::uint32_t bit_count = le16(dib, 14);
    std::uint32_t compression = le32(dib, 16);
    // The upper bound keeps the subspan below within the data; the lower one ensures that the
    // fields read above belong to the header.
    if (header_size < kInfoHeader || header_size > dib.size()) return fail(error, "bad bitmap header size");
    // The height counts the colour rows and the mask rows together.
    if (width != static_cast<std::int32_t>(size) || height != static_cast<std::int32_t>(2 * size))
        return fail(error, "bitmap size does not match its directory entry");
    if (bit_count != 32 || compression != 0) return fail(error, "only uncompressed 32-bit bitmaps are read");

    // Four bytes per pixel keep each row a multiple of four, so there is no row padding. For size
    // 16 a row has 64 bytes and the image 1024.
    std::size_t row = std::size_t{size} * 4;
    std::span<const std::uint8_t> pixels = dib.subspan(header_size);
    if (pixels.size() < row * size) return fail(error, "bitmap pixels truncated");

    std::vector<std::uint8_t> rgba(row * size);
    for (std::size_t y = 0; y < size; ++y) {
        // The last stored row is the top one: for size 16, y = 0 reads from byte 15 * 64 = 960.
        const std::uint8_t* src = pixels.data() + (size - 1 - y) * row;
        std::uint8_t* dst = rgba.data() + y * row;
        for (std::size_t x = 0; x < size; ++x) {
            // Blue and red change places; green and alpha keep theirs.
            dst[4 * x + 0] = src[4 * x + 2];
            dst[4 * x + 1] = src[4 * x + 1];
            dst[4 * x + 2] = src[4 * x + 0];
            dst[4 * x + 3] = src[4 * x + 3];
        }
    }
    return rgba;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> ico_image_rgba(std::span<const std::uint8_t> ico, std::uint32_t size,
                                                        std::string& error) {
    if (ico.size() < kDirHeader || le16(ico, 0) != 0 || le16(ico, 2) != 1)
        return fail(error, "not an icon file");
    std::size_t count = le16(ico, 4);
    if (ico.size() < kDirHeader + count * kDirEntry) return fail(error, "icon directory truncated");
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t at = kDirHeader + i * kDirEntry;
        // Each side is stored in one byte, where 0 stands for 256.
        std::uint32_t w = ico[at] ? ico[at] : 256;
        std::uint32_t h = ico[at + 1] ? ico[at + 1] : 256;
        if (w != size || h != size) continue;
        std::size_t length = le32(ico, at + 8);
        std::size_t offset = le32(ico, at + 12);
        // Subtracting after the offset check avoids the sum offset + length, which could wrap
        // where size_t has 32 bits.
        if (offset > ico.size() || length > ico.size() - offset)
            return fail(error, "icon image out of bounds");
        // The first entry of the right size decides: if its bitmap cannot be read, later entries
        // of that size are not tried.
        return read_bitmap(ico.subspan(offset, length), size, error);
    }
    return fail(error, "no " + std::to_string(size) + " px image in the icon file");
}

}  // namespace skd::tools
