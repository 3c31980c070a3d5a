/*
 * Turns JSON text into a Node tree and reads typed values out of it. The parser feeds events to
 * TreeBuilder, which assembles containers on a stack and leaves the finished value in root, or the
 * first error text in error. Parse failures come back as a Failure, whereas RecordView and the as_
 * functions throw DecodeError, so they belong inside decode or decode_document.
 */
#include "util/strict_json.h"

#include <nlohmann/json.hpp>
#include <optional>

namespace skd::strict_json {
namespace {

// Builds the tree from nlohmann's SAX events. Containers under construction live
// on a stack and are moved into their parent when they close, so no pointer into
// a growing vector is ever kept.
class TreeBuilder {
public:
    using json = nlohmann::json;

    bool null() { return attach(Node{}); }
    bool boolean(bool value) {
        Node n;
        n.kind = Node::Kind::Boolean;
        n.boolean = value;
        return attach(std::move(n));
    }
    // The parser sends integers written with a minus sign here and the others to number_unsigned,
    // so 5 becomes Unsigned and -5 becomes Signed.
    bool number_integer(json::number_integer_t value) {
        Node n;
        n.kind = Node::Kind::Signed;
        n.signed_value = value;
        return attach(std::move(n));
    }
    bool number_unsigned(json::number_unsigned_t value) {
        Node n;
        n.kind = Node::Kind::Unsigned;
        n.unsigned_value = value;
        return attach(std::move(n));
    }
    // Integers too large for 64 bits also arrive here, so 18446744073709551616 becomes a Float
    // node.
    bool number_float(json::number_float_t value, const json::string_t&) {
        Node n;
        n.kind = Node::Kind::Float;
        n.float_value = value;
        return attach(std::move(n));
    }
    bool string(json::string_t& value) {
        Node n;
        n.kind = Node::Kind::String;
        n.text = std::move(value);
        return attach(std::move(n));
    }
    bool binary(json::binary_t&) { return fail("binary values are not JSON"); }
    bool start_object(std::size_t) { return open(Node::Kind::Object); }
    bool key(json::string_t& value) {
        // The key waits in the open object until its value is attached; a nested container gets
        // its own stack entry, so its keys do not overwrite this one.
        m_open.back().pending_key = std::move(value);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Node::Kind::Array); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        return fail(strip_prefix(e.what()));
    }

    std::optional<Node> root;
    std::string error;

private:
    struct Open {
        Node node;
        std::string pending_key;
    };

    // Returning false from an event stops the parser. The first text is kept, so a later report
    // cannot replace the cause.
    bool fail(std::string text) {
        if (error.empty()) error = std::move(text);
        return false;
    }

    bool open(Node::Kind kind) {
        // The check comes before the push: 128 containers may be open at once, and opening a 129th
        // fails.
        if (m_open.size() >= kMaxDepth) return fail("recursion limit exceeded");
        Open o;
        o.node.kind = kind;
        m_open.push_back(std::move(o));
        return true;
    }

    bool close() {
        // Moved out and popped before attaching, so that attach sees the enclosing container on
        // top, or an empty stack when this was the outermost value.
        Node done = std::move(m_open.back().node);
        m_open.pop_back();
        return attach(std::move(done));
    }

    bool attach(Node node) {
        if (m_open.empty()) {
            root = std::move(node);
            return true;
        }
        Open& parent = m_open.back();
        if (parent.node.kind == Node::Kind::Array) {
            parent.node.items.push_back(std::move(node));
        } else {
            // Appended without looking for an equal key, which keeps repeats for
            // RecordView::optional to detect.
            parent.node.members.push_back(Member{std::move(parent.pending_key), std::move(node)});
        }
        return true;
    }

    // "[json.exception.parse_error.101] parse error at line 1, ..." -> "parse error at line 1, ..."
    static std::string strip_prefix(std::string text) {
        if (!text.empty() && text[0] == '[') {
            if (auto end = text.find("] "); end != std::string::npos) text.erase(0, end + 2);
        }
        return text;
    }

    std::vector<Open> m_open;
};

[[noreturn]] void fail(std::string text) { throw DecodeError{std::move(text)}; }

[[noreturn]] void wrong_type(const Node& node, std::string_view expected) {
    fail("invalid type: " + describe(node) + ", expected " + std::string(expected));
}

}  // namespace

Result<Node> parse_document(std::string_view text) {
    // A byte-order mark is not JSON (RFC 8259 section 8.1); nlohmann would skip it.
    if (text.starts_with("\xEF\xBB\xBF")) return Failure{"expected value at line 1 column 1"};
    TreeBuilder builder;
    // The last two arguments demand that the input end after the value and make comments an error.
    bool ok = nlohmann::json::sax_parse(text, &builder, nlohmann::json::input_format_t::json, true, false);
    if (!ok || !builder.root) return Failure{builder.error.empty() ? "invalid JSON" : builder.error};
    return std::move(*builder.root);
}

std::string describe(const Node& node) {
    switch (node.kind) {
        case Node::Kind::Null:
            return "null";
        case Node::Kind::Boolean:
            return std::string("boolean `") + (node.boolean ? "true" : "false") + "`";
        case Node::Kind::Unsigned:
            return "integer `" + std::to_string(node.unsigned_value) + "`";
        case Node::Kind::Signed:
            return "integer `" + std::to_string(node.signed_value) + "`";
        case Node::Kind::Float:
            // The library's dump keeps a float recognisable as one: 1.0 is shown as 1.0, not 1.
            return "floating point `" + nlohmann::json(node.float_value).dump() + "`";
        case Node::Kind::String:
            // dump adds the quotes and escapes, so a line break inside the string appears as \n in
            // the error text.
            return "string " + nlohmann::json(node.text).dump();
        case Node::Kind::Array:
            return "sequence";
        case Node::Kind::Object:
            return "map";
    }
    return "value";
}

// Keeps a reference to the node, which must outlive the view.
RecordView::RecordView(const Node& node, std::string_view record) : m_node(node) {
    if (node.kind != Node::Kind::Object) wrong_type(node, "struct " + std::string(record));
}

const Node* RecordView::optional(std::string_view key) const {
    const Node* found = nullptr;
    // The scan continues past the first match, because stopping there would let a repeated field
    // through. With members a, b, a, asking for a throws while asking for b succeeds.
    for (const auto& [name, value] : m_node.members) {
        if (name != key) continue;
        if (found) fail("duplicate field `" + std::string(key) + "`");
        found = &value;
    }
    return found;
}

const Node& RecordView::required(std::string_view key) const {
    const Node* found = optional(key);
    // A field present with the value null counts as found; callers that accept null must test
    // is_null themselves.
    if (!found) fail("missing field `" + std::string(key) + "`");
    return *found;
}

// Returns a reference into the node, so it is valid no longer than the tree is.
const std::vector<Node>& as_array(const Node& node) {
    if (node.kind != Node::Kind::Array) wrong_type(node, "a sequence");
    return node.items;
}

std::uint32_t as_u32(const Node& node) {
    if (node.kind == Node::Kind::Unsigned) {
        // 4294967295 is accepted and 4294967296 is refused here, before the cast could wrap it to
        // 0.
        if (node.unsigned_value > UINT32_MAX) fail("invalid value: " + describe(node) + ", expected u32");
        return static_cast<std::uint32_t>(node.unsigned_value);
    }
    // A negative integer has the right type but the wrong range, so -1 reports an invalid value;
    // 1.0 falls through and reports an invalid type.
    if (node.kind == Node::Kind::Signed) fail("invalid value: " + describe(node) + ", expected u32");
    wrong_type(node, "u32");
}

bool as_bool(const Node& node) {
    if (node.kind != Node::Kind::Boolean) wrong_type(node, "a boolean");
    return node.boolean;
}

const std::string& as_string(const Node& node) {
    if (node.kind != Node::Kind::String) wrong_type(node, "a string");
    return node.text;
}

}  // namespace skd::strict_json
