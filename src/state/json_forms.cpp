/*
 * Turns connection, DNS and adapter records into JSON objects and JSON objects into text. The two
 * larger records each have one template that fills either object type, and the public overloads
 * only pick the type, so a field added to a template appears in both forms.
 */
#include "state/json_forms.h"

namespace skd {
namespace {

// One field list serves both forms: the declared order is kept by ordered_json
// and re-sorted by json.
template <typename Json>
Json connection_object(const Connection& c) {
    // Assignment order below is the key order of the text form. An added vtError thus comes last
    // there, but between vtDetections and vtStatus in the sorted form.
    Json o = Json::object();
    o["id"] = c.id;
    o["proto"] = c.proto;
    o["localIp"] = c.localIp;
    o["localPort"] = c.localPort;
    o["ip"] = c.ip;
    o["port"] = c.port;
    o["hostname"] = c.hostname;
    o["process"] = c.process;
    o["pid"] = c.pid;
    o["icon"] = c.icon;
    o["country"] = c.country;
    o["org"] = c.org;
    o["asn"] = c.asn;
    o["bytesIn"] = c.bytesIn;
    o["bytesOut"] = c.bytesOut;
    o["domainAge"] = c.domainAge;
    o["infra"] = c.infra;
    o["flags"] = c.flags;
    o["threatScore"] = c.threatScore;
    o["signer"] = c.signer;
    o["source"] = c.source;
    o["firstSeen"] = c.firstSeen;
    o["lastSeen"] = c.lastSeen;
    o["state"] = c.state;
    o["vtStatus"] = c.vtStatus;
    o["vtDetections"] = c.vtDetections;
    o["vtTotal"] = c.vtTotal;
    // Only a failed look-up carries it, so every other record keeps its keys.
    if (!c.vtError.empty()) o["vtError"] = c.vtError;
    return o;
}

template <typename Json>
Json dns_object(const DnsEntry& e) {
    Json o = Json::object();
    o["id"] = e.id;
    o["timestamp"] = e.timestamp;
    o["domain"] = e.domain;
    o["type"] = e.type;
    o["responseIps"] = e.responseIps;
    o["ip"] = e.ip;
    // The key stays when there is no TTL, with null as its value; a TTL of 0 is written as 0. Both
    // branches are wrapped in Json because the conditional needs one common type.
    o["ttl"] = e.ttl ? Json(*e.ttl) : Json(nullptr);
    o["process"] = e.process;
    o["pid"] = e.pid;
    o["suspicious"] = e.suspicious;
    return o;
}

}  // namespace

nlohmann::ordered_json to_json_text(const Connection& c) {
    return connection_object<nlohmann::ordered_json>(c);
}
nlohmann::ordered_json to_json_text(const DnsEntry& e) { return dns_object<nlohmann::ordered_json>(e); }
nlohmann::ordered_json to_json_text(const CaptureAdapter& a) {
    // A braced list of pairs that each start with a string becomes an object, not an array.
    return nlohmann::ordered_json{{"name", a.name}, {"description", a.description}};
}

nlohmann::json to_json_value(const Connection& c) { return connection_object<nlohmann::json>(c); }
nlohmann::json to_json_value(const DnsEntry& e) { return dns_object<nlohmann::json>(e); }

std::string dump_compact(const nlohmann::ordered_json& value) {
    // An indent of -1 keeps everything on one line. The replace handler is needed because the
    // default one throws on invalid UTF-8.
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}
std::string dump_compact(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
std::string dump_for_page(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace skd
