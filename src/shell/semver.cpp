/*
 * Splits a version text from the right: the build part is cut off at the first '+', then the
 * pre-release at the first '-', and what remains must be three numeric fields. Each part is
 * checked as it is cut, and the first bad one makes the whole result empty.
 */
#include "shell/semver.h"

#include <charconv>

namespace skd {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// A numeric field: digits only, no leading zero unless it is "0".
std::optional<std::uint64_t> numeric(std::string_view s) {
    if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // from_chars reports overflow past 64 bits through `ec` and stops at the first non-digit, so
    // "3x" fails on `end`.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

// Dot-separated identifiers; numeric pre-release identifiers have no leading zero.
bool identifiers(std::string_view s, bool pre_release) {
    if (s.empty()) return false;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = s.find('.', start);
        std::string_view id =
            s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // Catches "a..b", and also a trailing dot: "a." leaves `start` at the end and an empty
        // last piece.
        if (id.empty()) return false;
        bool all_digits = true;
        for (char c : id) {
            if (!is_ident_char(c)) return false;
            all_digits = all_digits && is_digit(c);
        }
        if (pre_release && all_digits && id.size() > 1 && id[0] == '0') return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
    SemVer v;
    // The '+' goes first because build text may contain '-': in "1.0.0+a-b" there is no
    // pre-release.
    std::size_t plus = text.find('+');
    if (plus != std::string_view::npos) {
        v.build = text.substr(plus + 1);
        if (!identifiers(v.build, false)) return std::nullopt;
        text = text.substr(0, plus);
    }
    std::size_t dash = text.find('-');
    if (dash != std::string_view::npos) {
        v.pre = text.substr(dash + 1);
        if (!identifiers(v.pre, true)) return std::nullopt;
        text = text.substr(0, dash);
    }
    std::size_t dot1 = text.find('.');
    std::size_t dot2 = dot1 == std::string_view::npos ? dot1 : text.find('.', dot1 + 1);
    if (dot2 == std::string_view::npos) return std::nullopt;
    auto major = numeric(text.substr(0, dot1));
    auto minor = numeric(text.substr(dot1 + 1, dot2 - dot1 - 1));
    auto patch = numeric(text.substr(dot2 + 1));
    if (!major || !minor || !patch) return std::nullopt;
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

}  // namespace skd
