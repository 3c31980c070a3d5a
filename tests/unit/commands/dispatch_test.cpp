#include "commands/dispatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <type_traits>

namespace skd {
namespace {

// Also takes a plain bool, which converts to the optional; "none" keeps an absent value apart from
// false in the recorded calls.
std::string show(std::optional<bool> value) { return value ? (*value ? "true" : "false") : "none"; }

// Wraps each function pointer in a type and compares the types. The handlers have different
// signatures, and comparing such pointers with == would not compile.
template <auto Handler, auto Other>
constexpr bool kSame = std::is_same_v<std::integral_constant<decltype(Handler), Handler>,
                                      std::integral_constant<decltype(Other), Other>>;

// Recorders in place of the real handlers: each notes its call and answers a
// fixed value, so the table below sees exactly what reached a handler. A row
// without a recorder does not compile.
struct Recorder {
    // In call order, each entry written as name(arguments), or as the bare name for a handler that
    // takes no arguments from the request.
    std::vector<std::string> calls;

    template <auto Handler>
    auto handler() {
        // The chain has to be `if constexpr`: each branch returns a different lambda type, and
        // only the chosen one may take part in deducing the return type.
        if constexpr (kSame<Handler, &get_connections>) {
            // The comma operator records the call first and then yields the empty list as the
            // result.
            return [this](AppState&) { return note("get_connections"), std::vector<Connection>{}; };
        } else if constexpr (kSame<Handler, &get_dns_log>) {
            return [this](AppState&) { return note("get_dns_log"), std::vector<DnsEntry>{}; };
        } else if constexpr (kSame<Handler, &get_adapters>) {
            return [this] {
                note("get_adapters");
                return std::vector<CaptureAdapter>{{"eth0", "Ethernet"}};
            };
        } else if constexpr (kSame<Handler, &start_capture>) {
            return [this](const std::string& adapter, std::optional<bool> promisc, AppState&,
                          const AppHandle&) -> Result<std::string> {
                note("start_capture(" + adapter + "," + show(promisc) + ")");
                // One adapter name is set aside to fail, so the table can check that a handler's
                // error text passes through unchanged.
                if (adapter == "bad") return Failure{"Adapter bad not found"};
                return "Capture started on " + adapter;
            };
        } else if constexpr (kSame<Handler, &stop_capture>) {
            return [this](AppState&) -> Result<std::string> {
                note("stop_capture");
                // This recorder fails on every call, so the stop_capture row expects ok to be
                // false although its handler runs.
                return Failure{"No capture running"};
            };
        } else if constexpr (kSame<Handler, &get_app_status>) {
            return [this](AppState&) {
                note("get_app_status");
                // The keys are sorted when dumped, so the table expects "adapter" before
                // "capturing".
                return nlohmann::json{{"capturing", false}, {"adapter", nullptr}};
            };
        } else if constexpr (kSame<Handler, &get_bandwidth>) {
            return [this](AppState&) { return note("get_bandwidth"), nlohmann::json{{"in", 0}, {"out", 0}}; };
        } else if constexpr (kSame<Handler, &set_vt_api_key>) {
            return [this](const std::string& key, const AppHandle&, AppState&) -> Result<std::string> {
                note("set_vt_api_key(" + key + ")");
                // Two different answers show that an empty key arrives as an empty text and is not
                // treated as missing.
                return std::string(key.empty() ? "API key cleared" : "API key saved");
            };
        } else if constexpr (kSame<Handler, &get_vt_api_key>) {
            return [this](AppState&) { return note("get_vt_api_key"), nlohmann::json{{"hasKey", false}}; };
        } else if constexpr (kSame<Handler, &scan_vt>) {
            return [this](std::uint32_t pid, AppState&) -> Result<nlohmann::json> {
                note("scan_vt(" + std::to_string(pid) + ")");
                return nlohmann::json{{"status", "clean"}};
            };
        } else if constexpr (kSame<Handler, &set_geo_enabled>) {
            return [this](bool on, AppState&) { note(std::string("set_geo_enabled(") + show(on) + ")"); };
        } else if constexpr (kSame<Handler, &set_notifications_enabled>) {
            return [this](bool on, AppState&) {
                note(std::string("set_notifications_enabled(") + show(on) + ")");
            };
        } else if constexpr (kSame<Handler, &set_trusted_processes>) {
            return [this](const std::vector<std::string>& names, AppState&) {
                std::string joined;
                // Joins the names with commas, so ["a","b"] is recorded as "a,b" and an empty list
                // as nothing between the brackets.
                for (const auto& n : names) joined += (joined.empty() ? "" : ",") + n;
                note("set_trusted_processes(" + joined + ")");
            };
        } else {
            // The condition depends on Handler, so it is checked only when this branch is
            // instantiated, which happens for export_data or for a handler that has no branch
            // above.
            static_assert(kSame<Handler, &export_data>, "every command row needs a recorder");
            return [this](const std::string& format, const AppHandle&, AppState&) -> Result<std::string> {
                note("export_data(" + format + ")");
                return std::string("Exported 2 files");
            };
        }
    }

    // The rows' routes with these recorders as their handlers; `waiting` takes
    // the waiting rows' work (by default run at once).
    CommandTable table(WaitingQueue waiting = [](std::function<void()> job) { job(); }) {
        // Each row carries its handler in its type, so the lambda takes it from decltype, after
        // removing the const and the reference that `row` brings. The recorders capture `this`, so
        // the Recorder must outlive the table and any job still queued from it.
        return command_table(
            [this](const auto& row) { return handler<std::remove_cvref_t<decltype(row)>::handler>(); },
            waiting);
    }

    void note(std::string call) { calls.push_back(std::move(call)); }
};

// One request with its expected outcome. A row with a non-empty call also counts as coverage for
// its command.
struct Case {
    const char* name;
    const char* payload;  // JSON text; nullptr: a bytes payload
    // False leaves the AppHandle without an AppState, so a command that needs one must answer with
    // the "state not managed" text.
    bool managed;
    bool ok;
    // For a success this is JSON text, so a string result keeps its quotes; for a failure it is
    // the bare error sentence.
    std::string answer;
    std::string call;  // empty: the handler must not run
};

std::string invalid(const char* key, const char* command, const std::string& reason) {
    return std::string("invalid args `") + key + "` for command `" + command + "`: " + reason;
}
// The command name appears twice in the result, once from the common wrapper and once inside the
// reason.
std::string missing(const char* key, const char* command) {
    return invalid(key, command, std::string("command ") + command + " missing required key " + key);
}
// `value` separates a whole number out of range from a wrong type: -1 gives "invalid value:
// integer `-1`", while 1.5 gives "invalid type: floating point `1.5`".
std::string pid_reason(const std::string& found, bool value = false) {
    return invalid("pid", "scan_vt",
                   std::string(value ? "invalid value: " : "invalid type: ") + found +
                       ", expected an unsigned 32-bit integer");
}
std::string not_managed(const char* command) {
    return std::string("state not managed for field `state` on command `") + command +
           "`. You must call `.manage()` before using this command";
}

// The queue test takes a command's first managed row with a non-empty call, so the order of rows
// decides which one it uses. A new command needs such a row, and a changed error text must be
// matched here word for word.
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
    {"set_notifications_enabled", R"({"enabled":false})", true, true, "null",
     "set_notifications_enabled(false)"},
    {"set_trusted_processes", R"({"processes":["chrome.exe","svchost.exe"]})", true, true, "null",
     "set_trusted_processes(chrome.exe,svchost.exe)"},
    {"export_data", R"({"format":"csv"})", true, true, R"("Exported 2 files")", "export_data(csv)"},
    // A handler's failure sentence reaches the page unchanged.
    {"start_capture", R"({"adapter":"bad"})", true, false, "Adapter bad not found",
     "start_capture(bad,none)"},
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
     invalid("processes", "set_trusted_processes",
             "invalid type: integer `5`, expected a sequence of strings"),
     ""},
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

// GoogleTest finds this overload by the argument's type and uses it to print the parameter, so a
// failing row is shown by its command name and not as raw bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class DispatchTable : public testing::TestWithParam<Case> {};

TEST_P(DispatchTable, AnswersExactlyOnceWithTheExpectedText) {
    const Case& c = GetParam();
    Recorder recorder;
    AppHandle app;
    if (c.managed) app.managed_state = create_app_state();
    // A null payload pointer becomes a null JSON value with the last field, the bytes mark, set to
    // true. The pointer has to be tested first, as there is no text to parse.
    CommandRequest request{c.name, c.payload ? nlohmann::json::parse(c.payload) : nlohmann::json(),
                           !c.payload};

    // Collecting the answers in a list lets the size check catch a second answer as well as a
    // missing one.
    std::vector<CommandAnswer> answers;
    // The table is a temporary, which is enough here because the default queue runs each job at
    // once, before the call returns.
    bool recognised =
        dispatch_command(recorder.table(), request, app, [&](CommandAnswer a) { answers.push_back(a); });

    EXPECT_TRUE(recognised);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], (CommandAnswer{c.ok, c.answer}));
    // An empty call in the row means that no handler may have run, so the expected list stays
    // empty.
    std::vector<std::string> expected_calls;
    if (!c.call.empty()) expected_calls.push_back(c.call);
    EXPECT_EQ(recorder.calls, expected_calls);
}

INSTANTIATE_TEST_SUITE_P(Commands, DispatchTable, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                             // Test names must be unique, and a command has several rows, so the
                             // index goes in front: the first start_capture row becomes
                             // "3_start_capture".
                             return std::to_string(info.index) + "_" + info.param.name;
                         });

TEST(Dispatch, NamesDifferingInCaseOrUnknownAreNotCommands) {
    Recorder recorder;
    CommandTable table = recorder.table();
    AppHandle app;
    app.managed_state = create_app_state();
    // Wrong case, a trailing space, an unlisted name and an empty one: names must match exactly.
    for (const char* name : {"Get_connections", "GET_ADAPTERS", "get_connections ", "unknown", ""}) {
        bool answered = false;
        // For an unrecognised name the false return is the only signal, and the callback must stay
        // unused.
        EXPECT_FALSE(dispatch_command(table, {name}, app, [&](CommandAnswer) { answered = true; })) << name;
        EXPECT_FALSE(answered);
    }
    EXPECT_TRUE(recorder.calls.empty());
}

TEST(Dispatch, EveryOneOfTheFourteenReachesItsHandlerInTheTable) {
    // Adding or removing a command means changing this number along with the table of cases.
    EXPECT_EQ(command_specs().size(), 14u);
    std::set<std::string_view> covered;
    // Rows refused before their handler do not count: a command is covered only if some row
    // expects its handler to run.
    for (const Case& c : kCases)
        if (!c.call.empty()) covered.insert(c.name);
    for (const CommandSpec& command : command_specs())
        EXPECT_TRUE(covered.count(command.name)) << command.name;
}

// A waiting row's route hands its work to the waiting queue and answers only
// when the queue runs it; a window row's answers at once.
TEST(Dispatch, EachCommandRunsOnTheQueueOfItsRow) {
    AppHandle app;
    app.managed_state = create_app_state();
    for (const CommandSpec& command : command_specs()) {
        // The result is dereferenced without a check, so every command needs a managed row with a
        // non-empty call. Those rows all have JSON text, which the parse below relies on, since it
        // cannot take a null pointer.
        const Case& c = *std::find_if(std::begin(kCases), std::end(kCases), [&](const Case& each) {
            return each.name == command.name && !each.call.empty() && each.managed;
        });
        Recorder recorder;
        // Holds the jobs back instead of running them, which makes the moment between dispatch and
        // execution observable.
        std::vector<std::function<void()>> queued;
        CommandTable table =
            recorder.table([&](std::function<void()> job) { queued.push_back(std::move(job)); });
        std::vector<CommandAnswer> answers;
        // The request is a temporary that is gone before the queued jobs run, so a waiting route
        // has to keep its own copy of what it needs.
        dispatch_command(table, {c.name, nlohmann::json::parse(c.payload)}, app,
                         [&](CommandAnswer a) { answers.push_back(a); });

        const bool waits = command.queue == CommandQueue::waiting;
        // Checked before any job runs: a waiting command has one queued job, no answer and no
        // handler call, and a window command the reverse.
        EXPECT_EQ(queued.size(), waits ? 1u : 0u) << c.name;
        EXPECT_EQ(answers.size(), waits ? 0u : 1u) << c.name;
        EXPECT_EQ(recorder.calls.size(), waits ? 0u : 1u) << c.name;
        // Does nothing for a window command, whose queue is empty, so from here on both kinds must
        // show exactly one answer.
        for (auto& job : queued) job();
        ASSERT_EQ(answers.size(), 1u) << c.name;
        EXPECT_EQ(answers[0], (CommandAnswer{c.ok, c.answer})) << c.name;
    }
}

}  // namespace
}  // namespace skd
