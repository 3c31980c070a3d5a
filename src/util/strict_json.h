#pragma once
// A strict JSON reader for answers that become plain records: the whole text must
// be one JSON value followed only by space, tab, line feed or carriage return;
// objects keep every member in document order, repeats included, so a record
// decoder can refuse a field that occurs twice (the DOM of nlohmann::json keeps
// only the last one).
//
// Record decoders run inside `decode`, which turns a DecodeError into a Failure.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.h"

namespace skd::strict_json {

// Deeper nesting than this is refused instead of recursing without bound on
// text that arrived from the network.
inline constexpr std::size_t kMaxDepth = 128;

struct Member;

struct Node {
    enum class Kind { Null, Boolean, Unsigned, Signed, Float, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    std::uint64_t unsigned_value = 0;
    std::int64_t signed_value = 0;
    double float_value = 0;
    std::string text;
    std::vector<Node> items;
    // A named struct rather than std::pair: a vector may hold a type that is
    // still incomplete here, a pair may not.
    std::vector<Member> members;

    bool is_null() const { return kind == Kind::Null; }
};

struct Member {
    std::string key;
    Node value;
};

Result<Node> parse_document(std::string_view text);

struct DecodeError {
    std::string text;
};

// One JSON object read as the record `record` (named in errors as "struct <record>").
class RecordView {
public:
    RecordView(const Node& node, std::string_view record);
    // Missing: nullptr. A key that occurs twice: DecodeError.
    const Node* optional(std::string_view key) const;
    // Missing or repeated: DecodeError.
    const Node& required(std::string_view key) const;

private:
    const Node& m_node;
};

// The elements of an array; anything else is a DecodeError.
const std::vector<Node>& as_array(const Node& node);
std::uint32_t as_u32(const Node& node);
bool as_bool(const Node& node);
const std::string& as_string(const Node& node);

// Describes a node the way type errors name it ("string \"x\"", "map", ...).
std::string describe(const Node& node);

template <typename F>
auto decode(F&& decoder) -> Result<decltype(decoder())> {
    try {
        return decoder();
    } catch (const DecodeError& e) {
        return Failure{e.text};
    }
}

// Parses `text` and hands the root to `decoder`; either failure becomes the Failure.
template <typename F>
auto decode_document(std::string_view text, F&& decoder)
    -> Result<decltype(decoder(std::declval<const Node&>()))> {
    auto root = parse_document(text);
    if (!root) return Failure{root.error()};
    return decode([&] { return decoder(root.value()); });
}

}  // namespace skd::strict_json
