#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "commands/export_format.h"
#include "commands/handlers.h"
#include "support/env_override.h"
#include "support/file_fixtures.h"
#include "support/scratch_dir.h"

namespace skd {
namespace {

using test::file_names_in;
using test::read_file;

const std::string kDash = kEmDash;

// The records behind the golden files in tests/data/commands/.
std::vector<Connection> golden_connections() {
    Connection a;
    a.id = "192.0.2.10:51000->198.51.100.7:443/TCP";
    a.proto = "TCP";
    a.localIp = "192.0.2.10";
    a.localPort = 51000;
    a.ip = "198.51.100.7";
    a.port = 443;
    a.hostname = "a,b.example";
    a.process = "chrome.exe";
    a.pid = 4242;
    a.icon = "\xF0\x9F\x8C\x90";
    a.country = "US";
    a.org = a.infra = "Example \"Cloud\" Inc";
    a.asn = "AS64500";
    a.bytesIn = 1234;
    a.bytesOut = 18446744073709551615ull;
    a.domainAge = kDash;
    a.flags = {"unknown-process", "non-standard-port"};
    a.threatScore = 35;
    a.signer = "Line one\rLine two";
    a.source = "os-table";
    a.firstSeen = "10:00:00";
    a.lastSeen = "10:00:02";
    a.state = "ESTABLISHED";
    a.vtStatus = kDash;

    Connection b;
    b.id = "fe80::1:546->ff02::1:2:547/UDP";
    b.proto = "UDP";
    b.localIp = "fe80::1";
    b.localPort = 546;
    b.ip = "ff02::1:2";
    b.port = 547;
    b.hostname = "multi\nline";
    b.process = "svc\x01\tctl\b\f\x1f\x7f";
    b.icon = "\xE2\x9A\x99\xEF\xB8\x8F";
    b.country = b.asn = b.domainAge = b.signer = kDash;
    b.org = b.infra = "back\\slash /path";
    b.source = "npcap";
    b.lastSeen = "23:59:59";
    b.state = "ACTIVE";
    b.vtStatus = "clean";
    b.vtDetections = 3;
    b.vtTotal = 72;
    return {a, b};
}

std::vector<DnsEntry> golden_dns_log() {
    DnsEntry a{"dns-1700000000000-1-example.com",
               "10:00:01",
               "example.com",
               "A",
               {"93.184.216.34", "2606:2800:220:1:248:1893:25c8:1946"},
               "93.184.216.34",
               300,
               "firefox.exe",
               1234,
               false};
    DnsEntry b{"dns-1700000000001-2-quote\"d,name.example",
               "10:00:02",
               "quote\"d,name.example",
               "AAAA",
               {},
               "",
               std::nullopt,
               kDash,
               0,
               false};
    DnsEntry c{
        "dns-1700000000002-3-zero.example", "10:00:03", "zero.example", "TXT", {}, "", 0, kDash, 0, false};
    return {a, b, c};
}

std::string golden(const std::string& name) {
    return read_file(std::filesystem::path(SKD_TEST_DATA_DIR) / "commands" / name);
}

class Export : public ::testing::Test {
protected:
    test::ScratchDir downloads;
    std::shared_ptr<AppState> state = create_app_state();
    AppHandle app = handle(downloads.path());

    AppHandle handle(std::optional<std::filesystem::path> folder) {
        AppHandle h;
        h.managed_state = state;
        h.downloads_folder = [folder] { return folder; };
        return h;
    }
    void fill_state() {
        state->connections.set(golden_connections());
        for (auto& e : golden_dns_log()) state->dns_log.lock()->push_back(e);
    }
};

TEST(CsvEscape, QuotesOnlyCommasQuotesAndLineFeeds) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"carriage\rreturn", "\"carriage\rreturn\""},
        {"\"", "\"\"\"\""},
        {kDash, kDash},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(csv_escape(in), out) << in;
}

TEST(ExportFormat, GoldenFilesByteForByte) {
    EXPECT_EQ(connections_csv(golden_connections()), golden("connections.csv"));
    EXPECT_EQ(dns_csv(golden_dns_log()), golden("dns.csv"));
    EXPECT_EQ(export_json(golden_connections(), golden_dns_log(), "2026-03-04T05:06:07.123+02:00"),
              golden("export.json"));
    EXPECT_EQ(connections_csv({}).size(), 170u);
    EXPECT_EQ(dns_csv({}), "timestamp,domain,type,ips,ttl,process,pid\n");
    EXPECT_EQ(export_json({}, {}, "t"),
              "{\n  \"connections\": [],\n  \"dnsLog\": [],\n  \"exportedAt\": \"t\"\n}");
}

TEST(ExportFormat, Rfc3339WithLocalOffsetAndShortestFraction) {
    using namespace std::chrono;
    const auto base = sys_days{year{2026} / 3 / 4} + 3h + 6min + 7s;  // 03:06:07 UTC
    struct Case {
        const char* tz;
        nanoseconds fraction;
        const char* text;
    };
    const Case cases[] = {
        {"UTC0", 0ns, "2026-03-04T03:06:07+00:00"},
        {"EET-2", 123ms, "2026-03-04T05:06:07.123+02:00"},
        {"IST-5:30", 120us, "2026-03-04T08:36:07.000120+05:30"},
        {"NST+3:30", 5ns, "2026-03-03T23:36:07.000000005-03:30"},
        {"UTC0", 999999999ns, "2026-03-04T03:06:07.999999999+00:00"},
        {"UTC0", 100ms, "2026-03-04T03:06:07.100+00:00"},
    };
    for (const auto& c : cases) {
        test::EnvOverride tz;
        tz.set("TZ", c.tz);
        ::tzset();
        EXPECT_EQ(rfc3339_local_text(time_point_cast<WallClock::duration>(base + c.fraction)), c.text)
            << c.tz;
    }
    ::tzset();
}

TEST_F(Export, CsvWritesBothGoldenFilesUnderOneStamp) {
    fill_state();
    auto answer = export_data("csv", app, *state);
    ASSERT_TRUE(answer) << answer.error();
    std::smatch m;
    const std::string text = answer.value();
    ASSERT_TRUE(
        std::regex_match(text, m,
                         std::regex(R"(Exported to Downloads/(Skelvardune_connections_(\d{8}-\d{6})\.csv) )"
                                    R"(\+ (Skelvardune_dns_(\d{8}-\d{6})\.csv))")))
        << text;
    EXPECT_EQ(m[2], m[4]);
    EXPECT_EQ(file_names_in(downloads.path()), (std::vector<std::string>{m[1], m[3]}));
    EXPECT_EQ(read_file(downloads / m[1]), golden("connections.csv"));
    EXPECT_EQ(read_file(downloads / m[3]), golden("dns.csv"));
}

TEST_F(Export, JsonWritesTheGoldenFile) {
    fill_state();
    auto answer = export_data("json", app, *state);
    ASSERT_TRUE(answer) << answer.error();
    std::smatch m;
    const std::string text = answer.value();
    ASSERT_TRUE(std::regex_match(
        text, m, std::regex(R"(Exported to Downloads/(Skelvardune_export_\d{8}-\d{6}\.json))")));
    EXPECT_EQ(file_names_in(downloads.path()), std::vector<std::string>{m[1]});
    std::string written = read_file(downloads / m[1]);
    const std::regex exported_at(
        R"re("exportedAt": "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?[+-]\d\d:\d\d")re");
    ASSERT_TRUE(std::regex_search(written, exported_at)) << written.substr(written.size() - 80);
    written = std::regex_replace(written, exported_at, R"("exportedAt": "2026-03-04T05:06:07.123+02:00")");
    EXPECT_EQ(written, golden("export.json"));
}

TEST_F(Export, RefusalsWriteNothing) {
    fill_state();
    for (const char* format : {"CSV", "Json", "", "xml"}) {
        auto answer = export_data(format, app, *state);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), std::string("Unknown export format: ") + format);
    }
    for (const char* format : {"csv", "pdf"}) {
        auto answer = export_data(format, handle(std::nullopt), *state);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), "Cannot resolve Downloads folder: unknown path");
    }
    EXPECT_TRUE(file_names_in(downloads.path()).empty());
}

// The desktop may name a download folder that does not exist yet; the export
// makes it, parents included, and writes into it.
TEST_F(Export, MissingDownloadsFolderIsCreated) {
    fill_state();
    const auto folder = downloads / "home" / "Downloads";
    AppHandle missing = handle(folder);
    auto csv = export_data("csv", missing, *state);
    ASSERT_TRUE(csv) << csv.error();
    auto json = export_data("json", missing, *state);
    ASSERT_TRUE(json) << json.error();
    EXPECT_EQ(file_names_in(folder).size(), 3u);
}

// A folder that cannot be made answers a sentence saying so; a refused format
// never makes the folder.
TEST_F(Export, UncreatableDownloadsFolderAnswersASentence) {
    fill_state();
    std::ofstream(downloads / "file") << "not a folder";
    const auto folder = downloads / "file" / "Downloads";
    for (const char* format : {"csv", "json"}) {
        auto answer = export_data(format, handle(folder), *state);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), "Cannot create the Downloads folder: Not a directory (os error 20)");
    }
    auto refused = export_data("xml", handle(downloads / "unmade"), *state);
    ASSERT_FALSE(refused);
    EXPECT_FALSE(std::filesystem::exists(downloads / "unmade"));
    EXPECT_EQ(file_names_in(downloads.path()), std::vector<std::string>{"file"});
}

TEST_F(Export, ReadOnlyDownloadsNamesTheFileAndTheOsErrorAndWritesNothing) {
    fill_state();
    test::ReadOnlyFolder read_only(downloads.path());
    std::vector<Result<std::string>> answers;
    bool restricted = test::run_as_ordinary_writer(downloads.path(), [&] {
        answers.push_back(export_data("csv", app, *state));
        answers.push_back(export_data("json", app, *state));
    });
    if (!restricted) GTEST_SKIP() << "this thread can still write into read-only folders";
    const std::regex sentence(
        R"re(Cannot write Skelvardune_(connections_\d{8}-\d{6}\.csv|export_\d{8}-\d{6}\.json) to Downloads: )re"
        R"re(Permission denied \(os error 13\))re");
    for (const auto& answer : answers) {
        ASSERT_FALSE(answer);
        EXPECT_TRUE(std::regex_match(answer.error(), sentence)) << answer.error();
    }
    EXPECT_TRUE(file_names_in(downloads.path()).empty());
}

TEST_F(Export, FailedDnsFileKeepsTheConnectionsFile) {
    fill_state();
    // A folder under the DNS file's name, for every stamp the export may take.
    const auto now = WallClock::now();
    for (int s = -1; s <= 30; ++s) {
        std::filesystem::create_directory(
            downloads / ("Skelvardune_dns_" + file_stamp_text(now + std::chrono::seconds(s)) + ".csv"));
    }
    auto answer = export_data("csv", app, *state);
    ASSERT_FALSE(answer);
    EXPECT_TRUE(std::regex_match(
        answer.error(),
        std::regex(
            R"re(Cannot write Skelvardune_dns_\d{8}-\d{6}\.csv to Downloads: Is a directory \(os error 21\))re")))
        << answer.error();
    int connection_files = 0;
    for (const auto& name : file_names_in(downloads.path())) {
        if (name.rfind("Skelvardune_connections_", 0) != 0) continue;
        ++connection_files;
        EXPECT_EQ(read_file(downloads / name), golden("connections.csv"));
    }
    EXPECT_EQ(connection_files, 1);
    for (const auto& name : file_names_in(downloads.path()))
        EXPECT_NE(name[0], '.') << "temporary file left: " << name;
}

TEST_F(Export, EmptyStateExportsHeadersAndEmptyArrays) {
    auto csv = export_data("csv", app, *state);
    ASSERT_TRUE(csv);
    auto json = export_data("json", app, *state);
    ASSERT_TRUE(json);
    for (const auto& name : file_names_in(downloads.path())) {
        const std::string contents = read_file(downloads / name);
        if (name.find("_connections_") != std::string::npos)
            EXPECT_EQ(contents, connections_csv({}));
        else if (name.find("_dns_") != std::string::npos)
            EXPECT_EQ(contents, "timestamp,domain,type,ips,ttl,process,pid\n");
        else
            EXPECT_EQ(contents.rfind("{\n  \"connections\": [],\n  \"dnsLog\": [],\n  \"exportedAt\": \"", 0),
                      0u);
    }
    EXPECT_EQ(file_names_in(downloads.path()).size(), 3u);
}

}  // namespace
}  // namespace skd
