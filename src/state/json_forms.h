#pragma once
// The two JSON forms of the records:
//  - text form (commands, events): ordered_json, keys in declared order;
//  - value form (export): json, whose objects write their keys in byte order.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "state/records.h"

namespace skd {

nlohmann::ordered_json to_json_text(const Connection& c);
nlohmann::ordered_json to_json_text(const DnsEntry& e);
nlohmann::ordered_json to_json_text(const CaptureAdapter& a);

nlohmann::json to_json_value(const Connection& c);
nlohmann::json to_json_value(const DnsEntry& e);

template <typename Record>
nlohmann::ordered_json to_json_text(const std::vector<Record>& records) {
    auto array = nlohmann::ordered_json::array();
    for (const auto& r : records) array.push_back(to_json_text(r));
    return array;
}

// Compact JSON text; invalid UTF-8 in strings is written as U+FFFD, never thrown.
std::string dump_compact(const nlohmann::ordered_json& value);
std::string dump_compact(const nlohmann::json& value);

// Compact JSON text for the page, every non-ASCII character written as a \u
// escape: the web engine keeps pure ASCII text in one byte per character, so a
// list of thousands of records (nearly all with an em dash or an emoji) parses
// faster and its copy in the page takes half the memory.
std::string dump_for_page(const nlohmann::ordered_json& value);

}  // namespace skd
