/*
 * Turns connection and DNS records into export text without touching a file. The two CSV builders
 * start from a fixed header and append one line per record through CsvLine, which places the
 * commas and passes text fields through csv_escape. The JSON builder gathers the records' JSON
 * forms into one object and dumps it. The time helpers join local date, fraction and offset into
 * one text.
 */
#include "commands/export_format.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>

#include "state/json_forms.h"

namespace skd {
namespace {

// The column order must match the field calls in connection_line, since nothing ties the two
// together: twenty names here, twenty fields there.
constexpr std::string_view kConnectionsHeader =
    "protocol,process,pid,local_ip,local_port,remote_ip,remote_port,hostname,country,org,asn,bytes_in,"
    "bytes_out,threat_score,flags,signer,state,first_seen,last_seen,vt_status\n";
constexpr std::string_view kDnsHeader = "timestamp,domain,type,ips,ttl,process,pid\n";

std::string joined(const std::vector<std::string>& parts, char separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += separator;
        out += parts[i];
    }
    return out;
}

// One CSV line: fields joined by commas, ended by a line feed.
class CsvLine {
public:
    CsvLine& text(std::string_view value) { return raw(csv_escape(value)); }
    CsvLine& number(std::uint64_t value) { return raw(std::to_string(value)); }
    // Adds the field as given, so text that may need quoting must come through text(). The comma
    // depends on the field count, not on the line being empty: an empty first field followed by 5
    // still gives ",5".
    CsvLine& raw(const std::string& field) {
        if (m_fields++ > 0) m_line += ',';
        m_line += field;
        return *this;
    }
    std::string end() { return m_line + '\n'; }

private:
    std::string m_line;
    int m_fields = 0;
};

std::string connection_line(const Connection& c) {
    return CsvLine{}
        .text(c.proto)
        .text(c.process)
        .number(c.pid)
        .text(c.localIp)
        .number(c.localPort)
        .text(c.ip)
        .number(c.port)
        .text(c.hostname)
        .text(c.country)
        .text(c.org)
        .text(c.asn)
        .number(c.bytesIn)
        .number(c.bytesOut)
        .number(c.threatScore)
        .text(joined(c.flags, '|'))
        .text(c.signer)
        .text(c.state)
        .text(c.firstSeen)
        .text(c.lastSeen)
        .text(c.vtStatus)
        .end();
}

// A missing ttl becomes an empty field, which keeps the later columns in place and stays distinct
// from a ttl of 0.
std::string dns_line(const DnsEntry& e) {
    return CsvLine{}
        .text(e.timestamp)
        .text(e.domain)
        .text(e.type)
        .text(joined(e.responseIps, '|'))
        .raw(e.ttl ? std::to_string(*e.ttl) : std::string())
        .text(e.process)
        .number(e.pid)
        .end();
}

// The fewest of 3, 6 or 9 digits that hold `nanos` exactly; empty for zero.
std::string fraction_text(long nanos) {
    if (nanos == 0) return {};
    char buffer[32];
    // The coarsest unit is tried first: 120000000 gives .120, 120500000 gives .120500 and
    // 120500001 gives .120500001. Zero padding keeps the leading zeros, so 5000000 gives .005.
    if (nanos % 1000000 == 0)
        std::snprintf(buffer, sizeof buffer, ".%03ld", nanos / 1000000);
    else if (nanos % 1000 == 0)
        std::snprintf(buffer, sizeof buffer, ".%06ld", nanos / 1000);
    else
        std::snprintf(buffer, sizeof buffer, ".%09ld", nanos);
    return buffer;
}

std::string offset_text(long gmt_offset_seconds) {
    const char sign = gmt_offset_seconds < 0 ? '-' : '+';
    // The sign is already taken, so the division works on the magnitude: -12600 seconds is 210
    // minutes and gives -03:30.
    const long minutes = std::labs(gmt_offset_seconds) / 60;
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%c%02ld:%02ld", sign, minutes / 60 % 100, minutes % 60);
    return buffer;
}

}  // namespace

// A carriage return is quoted too: spreadsheet readers end a row at an unquoted
// one, which would split a record whose signer or host name carries it.
std::string csv_escape(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    std::string out = "\"";
    for (char c : text) {
        // Doubles an inner quote, so a"b comes out as "a""b" with the outer pair.
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string connections_csv(const std::vector<Connection>& connections) {
    std::string out(kConnectionsHeader);
    for (const auto& c : connections) out += connection_line(c);
    return out;
}

std::string dns_csv(const std::vector<DnsEntry>& entries) {
    std::string out(kDnsHeader);
    for (const auto& e : entries) out += dns_line(e);
    return out;
}

std::string rfc3339_local_text(WallClock::time_point when) {
    // Rounds toward the past where a plain cast would round toward zero, so nanos stays between 0
    // and 999999999 even for times before the epoch.
    auto seconds = std::chrono::floor<std::chrono::seconds>(when);
    const long nanos =
        static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(when - seconds).count());
    std::time_t t = WallClock::to_time_t(seconds);
    std::tm local{};
    localtime_r(&t, &local);
    char buffer[64];
    std::size_t length = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &local);
    return std::string(buffer, length) + fraction_text(nanos) + offset_text(local.tm_gmtoff);
}

std::string export_json(const std::vector<Connection>& connections, const std::vector<DnsEntry>& entries,
                        const std::string& exported_at) {
    nlohmann::json document = nlohmann::json::object();
    auto& connection_values = document["connections"] = nlohmann::json::array();
    for (const auto& c : connections) connection_values.push_back(to_json_value(c));
    auto& dns_values = document["dnsLog"] = nlohmann::json::array();
    for (const auto& e : entries) dns_values.push_back(to_json_value(e));
    document["exportedAt"] = exported_at;
    // Invalid UTF-8 in a record is written as the replacement character; the library's default
    // strict mode would throw and the whole export would be lost.
    return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace skd
