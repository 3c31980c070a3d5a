#pragma once
// The bytes of the export files: the connections CSV, the DNS CSV and the JSON
// file, built whole in memory.
#include <string>
#include <string_view>
#include <vector>

#include "state/records.h"
#include "util/time_text.h"

namespace skd {

// A text holding a comma, a double quote or a line feed goes between double
// quotes with its quotes doubled; any other text (a lone carriage return
// included) is written unchanged.
std::string csv_escape(std::string_view text);

std::string connections_csv(const std::vector<Connection>& connections);
std::string dns_csv(const std::vector<DnsEntry>& entries);

// RFC 3339 local date and time with the local offset (+HH:MM or -HH:MM, never Z)
// and the fraction of the second in 3, 6 or 9 digits, left out when zero.
std::string rfc3339_local_text(WallClock::time_point when);

// Pretty-printed object {connections, dnsLog, exportedAt}, keys of every object
// in byte order, no line feed after the closing brace.
std::string export_json(const std::vector<Connection>& connections, const std::vector<DnsEntry>& entries,
                        const std::string& exported_at);

}  // namespace skd
