#pragma once
// The content security policy of a served page: the configured directives plus
// the script hash and a fresh nonce for every placeholder in the page.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace skd {

// Placeholders the page's build writes into nonce attributes; each occurrence
// becomes its own fresh nonce when the page is served.
inline constexpr std::string_view kScriptNoncePlaceholder = "__SKD_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__SKD_STYLE_NONCE__";

// Directive name -> its sources in order. Names come out sorted; the order of
// directives carries no meaning.
using PolicyDirectives = std::map<std::string, std::vector<std::string>>;

// "a b c; d e" -> {a: [b, c], d: [e]}; empty directives are skipped and a
// repeated name keeps its first sources, as browsers read it.
PolicyDirectives parse_policy(std::string_view text);
// Each directive as its name and sources joined by single spaces; "; " between.
std::string policy_text(const PolicyDirectives& directives);

struct ServedPage {
    std::string html;
    std::string policy;
};

// Fills every nonce placeholder in `html` and extends the configured policy.
// Nothing when the OS random source cannot be read.
std::optional<ServedPage> rewrite_page(std::string html, std::string_view configured_policy,
                                       const std::vector<std::string>& script_sources,
                                       const std::vector<std::string>& style_sources);

}  // namespace skd
