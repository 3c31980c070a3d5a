#pragma once
// Unicode helpers (ICU, root locale).
#include <cstddef>
#include <string>
#include <string_view>

namespace skd {

// Full Unicode lower-casing (final sigma and multi-character mappings included).
// Invalid UTF-8 sequences become U+FFFD first.
std::string to_lower_full(std::string_view utf8);

// The same lower-casing for texts that are only compared: short ASCII texts are
// lowered into a buffer of its own, texts that lower-casing leaves unchanged (no
// ASCII capital, or the lone em dash of an empty field) are viewed in place, and
// only the rest go through to_lower_full. The view lives as long as the object
// and the text it was made from.
class LowerCased {
public:
    explicit LowerCased(std::string_view utf8);
    LowerCased(const LowerCased&) = delete;
    LowerCased& operator=(const LowerCased&) = delete;

    std::string_view view() const { return m_view; }

private:
    static constexpr std::size_t kInline = 64;
    char m_inline[kInline];
    std::string m_heap;
    std::string_view m_view;
};

// Removes leading and trailing characters with the White_Space property.
std::string_view trim_white_space(std::string_view utf8);

// Replaces every invalid UTF-8 sequence by U+FFFD (one per maximal invalid subpart).
std::string repair_utf8(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

}  // namespace skd
