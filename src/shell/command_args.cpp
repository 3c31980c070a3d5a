/*
 * Reads typed arguments out of a command's JSON payload and turns each problem into the text sent
 * back. Required arguments pass through one template that looks up the key, refuses an absent one
 * and hands the value to a decoder. Decoders return only a reason; the template adds the key and
 * command name through invalid. The optional reader uses the lookup directly, and state consults
 * the application handle instead of the payload.
 */
#include "shell/command_args.h"

#include <limits>

#include "state/json_forms.h"

namespace skd::command_args {
namespace {

using nlohmann::json;

// What the reader found, for the one-line mismatch description.
std::string found(const json& value) {
    // Scalars are quoted with their value, while arrays and objects are named by kind only, which
    // keeps the message short however large they are.
    switch (value.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return "boolean `" + value.dump() + "`";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
            return "integer `" + value.dump() + "`";
        case json::value_t::number_float:
            return "floating point `" + value.dump() + "`";
        case json::value_t::string:
            return "string " + dump_compact(value);
        case json::value_t::array:
            return "sequence";
        case json::value_t::object:
            return "map";
        default:
            return "unsupported value";
    }
}

// A number where text is wanted gives "invalid type: integer `12`, expected a string".
std::string invalid_type(const json& value, std::string_view expected) {
    return "invalid type: " + found(value) + ", expected " + std::string(expected);
}

// Integers are accepted as well as fractions, so 3 is read as 3.0.
Result<double> decode_number(const json& v) {
    if (!v.is_number()) return Failure{invalid_type(v, "a number")};
    return v.get<double>();
}

// The value under `key`, nothing when absent, or the rejection text.
Result<const json*> lookup(const CommandRequest& request, std::string_view key) {
    // A bytes payload has no keys to search, so it is refused even for an optional argument.
    if (request.bytes_payload)
        return Failure{invalid(request, key,
                               "command " + request.name + " expected a value for key " + std::string(key) +
                                   " but the IPC call used a bytes payload")};
    // A payload that is not an object, null for instance, counts as having no arguments: required
    // ones are then reported missing and optional ones read as empty.
    if (!request.payload.is_object()) return static_cast<const json*>(nullptr);
    auto it = request.payload.find(key);
    // The pointer leads into the request's payload and is valid only while that request lives
    // unchanged. A key present with null gives a non-null pointer, so it is not reported as
    // missing.
    return it == request.payload.end() ? nullptr : &*it;
}

Failure missing(const CommandRequest& request, std::string_view key) {
    return Failure{
        invalid(request, key, "command " + request.name + " missing required key " + std::string(key))};
}

// Decodes a required argument with `decode`, which answers a reason on failure.
template <typename T, typename Decode>
Result<T> required(const CommandRequest& request, std::string_view key, Decode decode) {
    Result<const json*> value = lookup(request, key);
    // This error is already the full rejection text and is passed on as it is; only the decoder's
    // bare reason below still needs wrapping.
    if (!value) return Failure{value.error()};
    if (!value.value()) return missing(request, key);
    Result<T> decoded = decode(*value.value());
    if (!decoded) return Failure{invalid(request, key, decoded.error())};
    return decoded;
}

Result<std::string> decode_text(const json& v) {
    if (!v.is_string()) return Failure{invalid_type(v, "a string")};
    return v.get<std::string>();
}

Result<bool> decode_bool(const json& v) {
    if (!v.is_boolean()) return Failure{invalid_type(v, "a boolean")};
    return v.get<bool>();
}

// Whole numbers only, as written: 1.5, 1e3 and "12" are refused like -1.
Result<std::uint32_t> decode_u32(const json& v) {
    constexpr std::string_view kExpected = "an unsigned 32-bit integer";
    // The JSON parser stores non-negative whole numbers as unsigned, so 4294967295 passes here and
    // 4294967296 falls through to the next test.
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max())
        return static_cast<std::uint32_t>(v.get<std::uint64_t>());
    // True for signed and unsigned integers alike, so -1 and 4294967296 are reported as a wrong
    // value, while 1.5 is a float and gets the wrong type text.
    if (v.is_number_integer())
        return Failure{"invalid value: integer `" + v.dump() + "`, expected " + std::string(kExpected)};
    return Failure{invalid_type(v, kExpected)};
}

Result<std::vector<std::string>> decode_text_list(const json& v) {
    if (!v.is_array()) return Failure{invalid_type(v, "a sequence of strings")};
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const json& item : v) {
        // One bad item rejects the whole list, and the reason describes that item without its
        // position: ["a", 1] reports integer `1`. An empty array is accepted as an empty list.
        if (!item.is_string()) return Failure{invalid_type(item, "a string")};
        out.push_back(item.get<std::string>());
    }
    return out;
}

}  // namespace

std::string invalid(const CommandRequest& request, std::string_view key, std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `" + request.name +
           "`: " + std::string(reason);
}

Result<std::string> text(const CommandRequest& request, std::string_view key) {
    return required<std::string>(request, key, decode_text);
}

Result<bool> boolean(const CommandRequest& request, std::string_view key) {
    return required<bool>(request, key, decode_bool);
}

Result<std::uint32_t> unsigned32(const CommandRequest& request, std::string_view key) {
    return required<std::uint32_t>(request, key, decode_u32);
}

Result<std::vector<std::string>> text_list(const CommandRequest& request, std::string_view key) {
    return required<std::vector<std::string>>(request, key, decode_text_list);
}

Result<double> number(const CommandRequest& request, std::string_view key) {
    return required<double>(request, key, decode_number);
}

// Absent and null both mean "no value".
Result<std::optional<bool>> optional_boolean(const CommandRequest& request, std::string_view key) {
    Result<const json*> value = lookup(request, key);
    if (!value) return Failure{value.error()};
    const json* v = value.value();
    // A required argument differs here: its decoder receives the null and refuses it.
    if (!v || v->is_null()) return std::optional<bool>{};
    if (!v->is_boolean()) return Failure{invalid(request, key, invalid_type(*v, "a boolean"))};
    return std::optional<bool>{v->get<bool>()};
}

// Checks the pointer itself instead of calling AppHandle::state, whose failure is fatal, so a
// command that arrives before setup gets an error answer. The returned pointer does not own the
// state; managed_state keeps it alive.
Result<AppState*> state(const CommandRequest& request, const AppHandle& app) {
    if (!app.managed_state)
        return Failure{"state not managed for field `state` on command `" + request.name +
                       "`. You must call `.manage()` before using this command"};
    return app.managed_state.get();
}

}  // namespace skd::command_args
