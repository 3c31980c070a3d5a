#pragma once
// Unicode helpers (ICU, root locale).
#include <string>
#include <string_view>

namespace skd {

// Full Unicode lower-casing (final sigma and multi-character mappings included).
// Invalid UTF-8 sequences become U+FFFD first.
std::string to_lower_full(std::string_view utf8);

// Removes leading and trailing characters with the White_Space property.
std::string_view trim_white_space(std::string_view utf8);

// Replaces every invalid UTF-8 sequence by U+FFFD (one per maximal invalid subpart).
std::string repair_utf8(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// UTF-16 (host order code units) to UTF-8 with unpaired surrogates as U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);

}  // namespace skd
