#include <gtest/gtest.h>

#include <set>

#include "commands/dispatch.h"

namespace skd {
namespace {

std::string show(std::optional<bool> value) { return value ? (*value ? "true" : "false") : "none"; }

// Recorders in place of the real handlers: each notes its call and answers a
// fixed value, so the table below sees exactly what reached a handler.
struct Recorder {
    std::vector<std::string> calls;

    CommandHandlers handlers() {
        CommandHandlers h;
        h.get_connections = [this](AppState&) { return note("get_connections"), std::vector<Connection>{}; };
        h.get_dns_log = [this](AppState&) { return note("get_dns_log"), std::vector<DnsEntry>{}; };
        h.get_adapters = [this] {
            note("get_adapters");
            return std::vector<CaptureAdapter>{{"eth0", "Ethernet"}};
        };
        h.start_capture = [this](const std::string& adapter, std::optional<bool> promisc, AppState&,
                                 const AppHandle&) -> Result<std::string> {
            note("start_capture(" + adapter + "," + show(promisc) + ")");
            if (adapter == "bad") return Failure{"Adapter bad not found"};
            return "Capture started on " + adapter;
        };
        h.stop_capture = [this](AppState&) -> Result<std::string> {
            note("stop_capture");
            return Failure{"No capture running"};
        };
        h.get_app_status = [this](AppState&) {
            note("get_app_status");
            return nlohmann::json{{"capturing", false}, {"adapter", nullptr}};
        };
        h.get_bandwidth = [this](AppState&) { return note("get_bandwidth"), nlohmann::json{{"in", 0}, {"out", 0}}; };
        h.set_vt_api_key = [this](const std::string& key, const AppHandle&, AppState&) -> Result<std::string> {
            note("set_vt_api_key(" + key + ")");
            return std::string(key.empty() ? "API key cleared" : "API key saved");
        };
        h.get_vt_api_key = [this](AppState&) { return note("get_vt_api_key"), nlohmann::json{{"hasKey", false}}; };
        h.scan_vt = [this](std::uint32_t pid, AppState&) -> Result<nlohmann::json> {
            note("scan_vt(" + std::to_string(pid) + ")");
            return nlohmann::json{{"status", "clean"}};
        };
        h.set_geo_enabled = [this](bool on, AppState&) { note(std::string("set_geo_enabled(") + show(on) + ")"); };
        h.set_notifications_enabled = [this](bool on, AppState&) {
            note(std::string("set_notifications_enabled(") + show(on) + ")");
        };
        h.set_trusted_processes = [this](const std::vector<std::string>& names, AppState&) {
            std::string joined;
            for (const auto& n : names) joined += (joined.empty() ? "" : ",") + n;
            note("set_trusted_processes(" + joined + ")");
        };
        h.export_data = [this](const std::string& format, const AppHandle&, AppState&) -> Result<std::string> {
            note("export_data(" + format + ")");
            return std::string("Exported 2 files");
        };
        return h;
    }

    void note(std::string call) { calls.push_back(std::move(call)); }
};

struct Case {
    const char* name;
    const char* payload;  // JSON text; nullptr: a bytes payload
    bool managed;
    bool ok;
    std::string answer;
    std::string call;  // empty: the handler must not run
};

std::string invalid(const char* key, const char* command, const std::string& reason) {
    return std::string("invalid args `") + key + "` for command `" + command + "`: " + reason;
}
std::string missing(const char* key, const char* command) {
    return invalid(key, command, std::string("command ") + command + " missing required key " + key);
}
std::string pid_reason(const std::string& found, bool value = false) {
    return invalid("pid", "scan_vt",
                   std::string(value ? "invalid value: " : "invalid type: ") + found +
                       ", expected an unsigned 32-bit integer");
}
std::string not_managed(const char* command) {
    return std::string("state not managed for field `state` on command `") + command +
           "`. You must call `.manage()` before using this command";
}

const Case kCases[] = {
    // Every command with good arguments.
    {"get_connections", "{}", true, true, "[]", "get_connections"},
    {"get_dns_log", "{}", true, true, "[]", "get_dns_log"},
    {"get_adapters", "{}", true, true, R"([{"name":"eth0","description":"Ethernet"}])", "get_adapters"},
    {"start_capture", R"({"adapter":"eth0","promisc":true})", true, true, R"("Capture started on eth0")",
     "start_capture(eth0,true)"},
    {"stop_capture", "{}", true, false, "No capture running", "stop_capture"},
    {"get_app_status", "{}", true, true, R"({"adapter":null,"capturing":false})", "get_app_status"},
    {"get_bandwidth", "{}", true, true, R"({"in":0,"out":0})", "get_bandwidth"},
    {"set_vt_api_key", R"({"key":"abc"})", true, true, R"("API key saved")", "set_vt_api_key(abc)"},
    {"get_vt_api_key", "{}", true, true, R"({"hasKey":false})", "get_vt_api_key"},
    {"scan_vt", R"({"pid":4})", true, true, R"({"status":"clean"})", "scan_vt(4)"},
    {"set_geo_enabled", R"({"enabled":true})", true, true, "null", "set_geo_enabled(true)"},
    {"set_notifications_enabled", R"({"enabled":false})", true, true, "null", "set_notifications_enabled(false)"},
    {"set_trusted_processes", R"({"processes":["chrome.exe","svchost.exe"]})", true, true, "null",
     "set_trusted_processes(chrome.exe,svchost.exe)"},
    {"export_data", R"({"format":"csv"})", true, true, R"("Exported 2 files")", "export_data(csv)"},
    // A handler's failure sentence reaches the page unchanged.
    {"start_capture", R"({"adapter":"bad"})", true, false, "Adapter bad not found", "start_capture(bad,none)"},
    // promisc: absent and null are no value; a string is refused.
    {"start_capture", R"({"adapter":"eth0"})", true, true, R"("Capture started on eth0")",
     "start_capture(eth0,none)"},
    {"start_capture", R"({"adapter":"eth0","promisc":null})", true, true, R"("Capture started on eth0")",
     "start_capture(eth0,none)"},
    {"start_capture", R"({"adapter":"eth0","promisc":"true"})", true, false,
     invalid("promisc", "start_capture", R"(invalid type: string "true", expected a boolean)"), ""},
    {"start_capture", "{}", true, false, missing("adapter", "start_capture"), ""},
    {"start_capture", "[]", true, false, missing("adapter", "start_capture"), ""},
    // pid: whole numbers 0 to 4294967295 as written.
    {"scan_vt", R"({"pid":-1})", true, false, pid_reason("integer `-1`", true), ""},
    {"scan_vt", R"({"pid":1.5})", true, false, pid_reason("floating point `1.5`"), ""},
    {"scan_vt", R"({"pid":1e3})", true, false, pid_reason("floating point `1000.0`"), ""},
    {"scan_vt", R"({"pid":4294967296})", true, false, pid_reason("integer `4294967296`", true), ""},
    {"scan_vt", R"({"pid":"12"})", true, false, pid_reason(R"(string "12")"), ""},
    {"scan_vt", R"({"pid":null})", true, false, pid_reason("null"), ""},
    {"scan_vt", R"({"pid":0})", true, true, R"({"status":"clean"})", "scan_vt(0)"},
    {"scan_vt", R"({"pid":4294967295})", true, true, R"({"status":"clean"})", "scan_vt(4294967295)"},
    // processes: an array of texts, the empty one too.
    {"set_trusted_processes", R"({"processes":[]})", true, true, "null", "set_trusted_processes()"},
    {"set_trusted_processes", R"({"processes":5})", true, false,
     invalid("processes", "set_trusted_processes", "invalid type: integer `5`, expected a sequence of strings"), ""},
    {"set_trusted_processes", R"({"processes":["a",1]})", true, false,
     invalid("processes", "set_trusted_processes", "invalid type: integer `1`, expected a string"), ""},
    {"set_geo_enabled", R"({"enabled":1})", true, false,
     invalid("enabled", "set_geo_enabled", "invalid type: integer `1`, expected a boolean"), ""},
    // key: the empty text reaches the handler, an absent key does not.
    {"set_vt_api_key", R"({"key":""})", true, true, R"("API key cleared")", "set_vt_api_key()"},
    {"set_vt_api_key", "{}", true, false, missing("key", "set_vt_api_key"), ""},
    {"export_data", R"({"format":7})", true, false,
     invalid("format", "export_data", "invalid type: integer `7`, expected a string"), ""},
    // Keys no parameter names are ignored.
    {"set_geo_enabled", R"({"enabled":true,"extra":[1,2]})", true, true, "null", "set_geo_enabled(true)"},
    {"get_connections", R"({"adapter":5})", true, true, "[]", "get_connections"},
    // A bytes payload: refused for the first JSON argument; commands without any are answered.
    {"start_capture", nullptr, true, false,
     invalid("adapter", "start_capture",
             "command start_capture expected a value for key adapter but the IPC call used a bytes payload"),
     ""},
    {"get_bandwidth", nullptr, true, true, R"({"in":0,"out":0})", "get_bandwidth"},
    // No managed state: parameters are still taken in declared order.
    {"get_connections", "{}", false, false, not_managed("get_connections"), ""},
    {"start_capture", R"({"adapter":"eth0"})", false, false, not_managed("start_capture"), ""},
    {"start_capture", "{}", false, false, missing("adapter", "start_capture"), ""},
    {"set_vt_api_key", R"({"key":"k"})", false, false, not_managed("set_vt_api_key"), ""},
    {"get_adapters", "{}", false, true, R"([{"name":"eth0","description":"Ethernet"}])", "get_adapters"},
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class DispatchTable : public testing::TestWithParam<Case> {};

TEST_P(DispatchTable, AnswersExactlyOnceWithTheExpectedText) {
    const Case& c = GetParam();
    Recorder recorder;
    CommandHandlers handlers = recorder.handlers();
    AppHandle app;
    if (c.managed) app.managed_state = create_app_state();
    CommandRequest request{c.name, c.payload ? nlohmann::json::parse(c.payload) : nlohmann::json(), !c.payload};

    std::vector<CommandAnswer> answers;
    bool recognised = dispatch_command(handlers, request, app, [&](CommandAnswer a) { answers.push_back(a); });

    EXPECT_TRUE(recognised);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], (CommandAnswer{c.ok, c.answer}));
    std::vector<std::string> expected_calls;
    if (!c.call.empty()) expected_calls.push_back(c.call);
    EXPECT_EQ(recorder.calls, expected_calls);
}

INSTANTIATE_TEST_SUITE_P(Commands, DispatchTable, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                             return std::to_string(info.index) + "_" + info.param.name;
                         });

TEST(Dispatch, NamesDifferingInCaseOrUnknownAreNotCommands) {
    Recorder recorder;
    CommandHandlers handlers = recorder.handlers();
    AppHandle app;
    app.managed_state = create_app_state();
    for (const char* name : {"Get_connections", "GET_ADAPTERS", "get_connections ", "unknown", ""}) {
        bool answered = false;
        EXPECT_FALSE(dispatch_command(handlers, {name}, app, [&](CommandAnswer) { answered = true; })) << name;
        EXPECT_FALSE(answered);
    }
    EXPECT_TRUE(recorder.calls.empty());
    EXPECT_EQ(command_not_found_text("Get_connections"), "Command Get_connections not found");
}

TEST(Dispatch, EveryOneOfTheFourteenReachesItsHandlerInTheTable) {
    EXPECT_EQ(command_names().size(), 14u);
    std::set<std::string_view> covered;
    for (const Case& c : kCases)
        if (!c.call.empty()) covered.insert(c.name);
    for (std::string_view name : command_names()) EXPECT_TRUE(covered.count(name)) << name;
}

}  // namespace
}  // namespace skd
