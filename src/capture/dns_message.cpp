#include "capture/dns_message.h"

#include <algorithm>
#include <array>

namespace skd {
namespace {

// Types a question may ask for: 1, 2, 4 to 16, 28, 33, and the query-only 252 to 255.
constexpr bool question_type_allowed(std::uint16_t type) {
    return type == 1 || type == 2 || (type >= 4 && type <= 16) || type == 28 || type == 33 ||
           (type >= 252 && type <= 255);
}

// Types a resource record may carry: 1, 2, 4 to 16, 28, 33, 41 (OPT), 47 (NSEC).
constexpr bool record_type_allowed(std::uint16_t type) {
    return type == 1 || type == 2 || (type >= 4 && type <= 16) || type == 28 || type == 33 || type == 41 ||
           type == 47;
}

// Classes IN, CS, CH, HS (and ANY in questions); the top bit is the mDNS
// unicast-response / cache-flush bit and carries no class.
constexpr bool question_class_allowed(std::uint16_t qclass) {
    std::uint16_t c = qclass & 0x7FFF;
    return (c >= 1 && c <= 4) || c == 255;
}
constexpr bool record_class_allowed(std::uint16_t rclass) {
    std::uint16_t c = rclass & 0x7FFF;
    return c >= 1 && c <= 4;
}

constexpr std::uint16_t kReservedFlagBit = 0x0040;
constexpr std::size_t kHeaderLength = 12;
// RFC 1035 2.3.4: a name is at most 255 octets on the wire. The bound also keeps
// the work of following compression pointers linear in the message size.
constexpr std::size_t kMaxNameOctets = 255;

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> message) : m_message(message) {}

    std::size_t position() const { return m_position; }
    bool remaining(std::size_t n) const { return m_message.size() - m_position >= n; }

    bool u16(std::uint16_t& out) {
        if (!remaining(2)) return false;
        out = static_cast<std::uint16_t>(m_message[m_position] << 8 | m_message[m_position + 1]);
        m_position += 2;
        return true;
    }
    bool u32(std::uint32_t& out) {
        std::uint16_t high = 0, low = 0;
        if (!u16(high) || !u16(low)) return false;
        out = static_cast<std::uint32_t>(high) << 16 | low;
        return true;
    }
    bool bytes(std::size_t n, std::span<const std::uint8_t>& out) {
        if (!remaining(n)) return false;
        out = m_message.subspan(m_position, n);
        m_position += n;
        return true;
    }

    // Reads one name at the current position, following compression pointers.
    // Every pointer must point before everything this name has read so far, so
    // pointers cannot loop. `limit` bounds the uncompressed part (record data).
    bool name(std::string* text, std::size_t limit) {
        std::size_t cursor = m_position;
        std::size_t lowest = m_position;
        std::size_t octets = 1;  // the final root label
        bool jumped = false;
        for (;;) {
            std::size_t end = jumped ? m_message.size() : limit;
            if (cursor >= end) return false;
            std::uint8_t length = m_message[cursor];
            if ((length & 0xC0) == 0xC0) {
                if (cursor + 2 > end) return false;
                std::size_t target = static_cast<std::size_t>(length & 0x3F) << 8 | m_message[cursor + 1];
                if (target >= lowest) return false;
                if (!jumped) m_position = cursor + 2;
                jumped = true;
                lowest = target;
                cursor = target;
                continue;
            }
            if (length & 0xC0) return false;  // 0x40 and 0x80 label types are not in use
            if (length == 0) {
                if (!jumped) m_position = cursor + 1;
                return true;
            }
            if (cursor + 1 + length > end) return false;
            octets += 1 + length;
            if (octets > kMaxNameOctets) return false;
            auto label = m_message.subspan(cursor + 1, length);
            if (std::any_of(label.begin(), label.end(), [](std::uint8_t c) { return c >= 0x80; }))
                return false;
            if (text) {
                if (!text->empty()) text->push_back('.');
                text->append(reinterpret_cast<const char*>(label.data()), label.size());
            }
            cursor += 1 + length;
        }
    }

    std::span<const std::uint8_t> message() const { return m_message; }
    void seek(std::size_t position) { m_position = position; }

private:
    std::span<const std::uint8_t> m_message;
    std::size_t m_position = 0;
};

// Record data that holds names, as its parts in order: a name, or a field of a
// fixed number of bytes (RFC 1035 3.3, RFC 2782 for SRV). Those names must read
// cleanly too, and every part must fit in the data.
constexpr int kName = -1;
struct DataLayout {
    std::uint16_t type;
    std::array<int, 3> parts;  // 0 ends the list
};
constexpr DataLayout kNameLayouts[] = {
    {2, {kName}},             // NS
    {4, {kName}},             // MF
    {5, {kName}},             // CNAME
    {6, {kName, kName, 20}},  // SOA: MNAME, RNAME, five 32-bit fields
    {7, {kName}},             // MB
    {8, {kName}},             // MG
    {9, {kName}},             // MR
    {12, {kName}},            // PTR
    {14, {kName, kName}},     // MINFO
    {15, {2, kName}},         // MX: preference, exchange
    {33, {6, kName}},         // SRV: priority, weight, port, target
};

bool record_data_valid(Reader& reader, std::uint16_t type, std::size_t data_start, std::size_t data_length) {
    if (type == kDnsTypeA) return data_length == 4;
    if (type == kDnsTypeAaaa) return data_length == 16;
    const auto* layout = std::find_if(std::begin(kNameLayouts), std::end(kNameLayouts),
                                      [&](const DataLayout& l) { return l.type == type; });
    if (layout == std::end(kNameLayouts)) return true;
    std::size_t data_end = data_start + data_length;
    reader.seek(data_start);
    for (int part : layout->parts) {
        if (part == 0) break;
        if (part == kName) {
            if (!reader.name(nullptr, data_end)) return false;
            continue;
        }
        if (reader.position() + static_cast<std::size_t>(part) > data_end) return false;
        reader.seek(reader.position() + static_cast<std::size_t>(part));
    }
    return true;
}

bool read_question(Reader& reader, DnsMessage& out, bool first) {
    std::uint16_t type = 0, qclass = 0;
    std::string name;
    if (!reader.name(first ? &name : nullptr, reader.message().size())) return false;
    if (!reader.u16(type) || !reader.u16(qclass)) return false;
    if (!question_type_allowed(type) || !question_class_allowed(qclass)) return false;
    if (first) {
        out.first_name = std::move(name);
        out.first_type = type;
    }
    return true;
}

enum class Section { Answer, Authority, Additional };

bool read_record(Reader& reader, Section section, int& opt_records, DnsMessage& out) {
    std::uint16_t type = 0, rclass = 0, data_length = 0;
    std::uint32_t ttl = 0;
    std::span<const std::uint8_t> data;
    if (!reader.name(nullptr, reader.message().size())) return false;
    if (!reader.u16(type) || !reader.u16(rclass) || !reader.u32(ttl) || !reader.u16(data_length))
        return false;
    std::size_t data_start = reader.position();
    if (!reader.bytes(data_length, data)) return false;
    if (!record_type_allowed(type)) return false;
    // RFC 6891 6.1.2: the CLASS field of the OPT pseudo-record is the sender's UDP
    // payload size, not a class, so it is not held to the class list.
    bool opt_in_additional = type == kDnsTypeOpt && section == Section::Additional;
    if (opt_in_additional && ++opt_records > 1) return false;
    if (!opt_in_additional && !record_class_allowed(rclass)) return false;
    if (!record_data_valid(reader, type, data_start, data_length)) return false;
    reader.seek(data_start + data_length);
    if (section == Section::Answer) out.answers.push_back({type, (ttl & 0x80000000u) ? 0 : ttl, data});
    return true;
}

}  // namespace

std::optional<DnsMessage> parse_dns_message(std::span<const std::uint8_t> message) {
    Reader reader(message);
    std::uint16_t id = 0, flags = 0;
    std::array<std::uint16_t, 4> counts{};
    if (message.size() < kHeaderLength) return std::nullopt;
    reader.u16(id);
    reader.u16(flags);
    for (auto& count : counts) reader.u16(count);
    if (flags & kReservedFlagBit) return std::nullopt;

    DnsMessage out;
    out.question_count = counts[0];
    for (std::uint16_t i = 0; i < counts[0]; ++i)
        if (!read_question(reader, out, i == 0)) return std::nullopt;
    int opt_records = 0;
    const Section sections[] = {Section::Answer, Section::Authority, Section::Additional};
    for (int s = 0; s < 3; ++s)
        for (std::uint16_t i = 0; i < counts[s + 1]; ++i)
            if (!read_record(reader, sections[s], opt_records, out)) return std::nullopt;
    return out;
}

}  // namespace skd
