// check_signatures_powershell against a scripted stand-in for "powershell": a shell script
// put first on PATH that records its arguments, a copy of the script it was
// given and that file's mode, then prints the output the test chose. Windows
// PowerShell cannot run here.
#include "analysis/signatures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "support/env_override.h"
#include "support/log_capture.h"
#include "support/scratch_dir.h"

namespace skd {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

class CheckSignatures : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(bin());
        fs::create_directories(tmp());
        fs::create_directories(record());
        const fs::path fake = bin() / "powershell";
        write_file(fake,
                   "#!/bin/sh\n"
                   "PATH=/usr/bin:/bin\n"
                   "printf '%s\\n' \"$@\" > '" +
                       (record() / "args").string() +
                       "'\n"
                       "cp \"$6\" '" +
                       (record() / "script").string() +
                       "'\n"
                       "stat -c %a \"$6\" > '" +
                       (record() / "mode").string() +
                       "'\n"
                       "stat -c %a \"$(dirname \"$6\")\" > '" +
                       (record() / "folder_mode").string() +
                       "'\n"
                       "cat '" +
                       (dir / "output").string() + "'\n");
        fs::permissions(fake, fs::perms::owner_all);
        env.set("PATH", bin().string());
        env.set("TMPDIR", tmp().string());
        // An empty output file exists from the start, so cat has something to read in tests that
        // choose no output.
        output("");
    }

    fs::path bin() const { return dir / "bin"; }
    fs::path tmp() const { return dir / "tmp"; }
    fs::path record() const { return dir / "record"; }
    // The name every user's runs once shared in the temporary folder.
    fs::path shared_name() const { return tmp() / "skd_sigcheck.ps1"; }
    // The script of the last run, as PowerShell was given it.
    fs::path script_given() const {
        // The arguments are stored one to a line, so the sixth line read is the path that followed
        // -File.
        std::istringstream lines(read_file(record() / "args"));
        std::string line;
        for (int i = 0; i < 6; ++i) std::getline(lines, line);
        return line;
    }
    // Nothing of a run is left behind in the temporary folder.
    bool temp_left_clean() const { return fs::is_empty(tmp()); }
    void output(const std::string& text) { write_file(dir / "output", text); }
    // The recorded arguments stay until the test ends, so this tells whether any run has happened
    // in the test, not whether the last call made one.
    bool powershell_ran() const { return fs::exists(record() / "args"); }

    test::ScratchDir dir;
    test::EnvOverride env;
    test::LogCapture logs;
};

// The script text expected for one file. The path must be passed with its quotes already doubled,
// as it goes between single quotes unchanged; the process id goes in as a bare number.
// -LiteralPath keeps characters such as [ and * from acting as wildcards.
std::string block(const std::string& quoted_path, const std::string& pid) {
    return "$sig = Get-AuthenticodeSignature -LiteralPath '" + quoted_path + "'\n" +
           "$signer = ''\n"
           "if ($sig.SignerCertificate) {\n"
           "$subj = $sig.SignerCertificate.Subject\n"
           "if ($subj -match 'O=([^,]+)') { $signer = $Matches[1].Trim() }\n"
           "elseif ($subj -match 'CN=([^,]+)') { $signer = $Matches[1].Trim() }\n"
           "}\n"
           "$r += [PSCustomObject]@{Pid=" +
           pid + ";Valid=($sig.Status.ToString() -eq 'Valid');Signer=$signer}\n";
}

TEST_F(CheckSignatures, WritesTheScriptByteForByteAndRunsItOnce) {
    output(R"([{"Pid":4242,"Valid":true,"Signer":"Contoso Ltd"},{"Pid":7,"Valid":false,"Signer":""}])"
           "\n");
    // PowerShell also accepts these four typographic marks as single quotes, so each must be
    // doubled like a plain apostrophe, or the path would end its string early.
    const std::string typographic = "C:\\Users\\a\u2018b\u2019c\u201Ad\u201Be\\x.exe";
    auto results = check_signatures_powershell(
        {{4242, "C:\\Program Files\\Bob's Tools\\app.exe"}, {7, typographic}, {12, "C:\\Temp\\svc[h]*.exe"}});

    // Three files were asked about and the output names two. Process 12 is simply absent from the
    // results, with no entry made up for it and nothing logged.
    EXPECT_EQ(results, (std::vector<SigResult>{{4242, true, "Contoso Ltd"}, {7, false, ""}}));
    // The script starts with a UTF-8 byte order mark, without which Windows PowerShell would read
    // it in the system's legacy code page and garble paths outside ASCII.
    const std::string expected =
        "\xEF\xBB\xBF$r = @()\n" + block("C:\\Program Files\\Bob''s Tools\\app.exe", "4242") +
        block("C:\\Users\\a\u2018\u2018b\u2019\u2019c\u201A\u201Ad\u201B\u201Be\\x.exe", "7") +
        block("C:\\Temp\\svc[h]*.exe", "12") + "@($r) | ConvertTo-Json -Compress\n";
    EXPECT_EQ(read_file(record() / "script"), expected);
    EXPECT_EQ(read_file(record() / "args"), "-NoProfile\n-NonInteractive\n-ExecutionPolicy\nBypass\n-File\n" +
                                                script_given().string() + "\n");
    // In a folder of its own that only this user may enter.
    EXPECT_EQ(script_given().filename(), "skd_sigcheck.ps1");
    // Exactly one folder lies between the temporary folder and the script. Mode 700 on it and 600
    // on the file keep other users from reading or replacing the script.
    EXPECT_EQ(script_given().parent_path().parent_path(), tmp());
    EXPECT_EQ(read_file(record() / "folder_mode"), "700\n");
    EXPECT_EQ(read_file(record() / "mode"), "600\n");
    EXPECT_TRUE(temp_left_clean());
    EXPECT_TRUE(logs.lines().empty());
}

// An empty list and no value mean different things: "[]" is a valid answer with no results and no
// warning, while empty output cannot be parsed and is logged.
struct OutputCase {
    const char* name;
    std::string output;
    std::optional<std::vector<SigResult>> expected;  // nothing: the parse warning
};

// ConvertTo-Json writes a bare object when only one item comes through the pipeline, so that form
// has to be accepted beside the array. The process id 4294967296 is 2^32, one more than 32 bits
// can hold.
const OutputCase kOutputCases[] = {
    {"bare_object", R"({"Pid":9,"Valid":true,"Signer":"Fabrikam"})",
     std::vector<SigResult>{{9, true, "Fabrikam"}}},
    {"line_break_after", "[{\"Pid\":1,\"Valid\":false,\"Signer\":\"\"}]\r\n \t",
     std::vector<SigResult>{{1, false, ""}}},
    {"other_keys_ignored", R"([{"Signer":"A","Extra":[1,{}],"Pid":2,"Valid":true}])",
     std::vector<SigResult>{{2, true, "A"}}},
    {"empty_array", "[]", std::vector<SigResult>{}},
    {"invalid_utf8_repaired", "{\"Pid\":3,\"Valid\":true,\"Signer\":\"A\xFF\"}",
     std::vector<SigResult>{{3, true, "A\uFFFD"}}},
    {"trailing_text", R"([{"Pid":1,"Valid":true,"Signer":"A"}] done)", std::nullopt},
    {"empty_output", "", std::nullopt},
    {"missing_key", R"([{"Pid":1,"Valid":true}])", std::nullopt},
    {"repeated_key", R"({"Pid":1,"Pid":2,"Valid":true,"Signer":""})", std::nullopt},
    {"pid_out_of_range", R"({"Pid":4294967296,"Valid":true,"Signer":""})", std::nullopt},
    {"valid_not_boolean", R"({"Pid":1,"Valid":"True","Signer":""})", std::nullopt},
    {"error_text", "Get-AuthenticodeSignature : Cannot find path", std::nullopt},
};

TEST_F(CheckSignatures, OutputIsAnArrayOrOneObjectWithNothingAfterButWhiteSpace) {
    for (const OutputCase& c : kOutputCases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case, so the count of one warning below does not include those of
        // earlier cases.
        test::LogCapture case_logs;
        output(c.output);
        auto results = check_signatures_powershell({{1, "C:\\a.exe"}});
        if (c.expected) {
            EXPECT_EQ(results, *c.expected);
            EXPECT_TRUE(case_logs.lines().empty());
        } else {
            EXPECT_TRUE(results.empty());
            ASSERT_EQ(case_logs.lines().size(), 1u);
            EXPECT_EQ(case_logs.lines()[0].level, log::Level::Warn);
            EXPECT_EQ(case_logs.lines()[0].target, log::target::kProcess);
            EXPECT_EQ(case_logs.lines()[0].text, "Failed to parse signature results: " + c.output);
        }
        EXPECT_TRUE(temp_left_clean());
    }
}

TEST_F(CheckSignatures, EmptyListWritesAndStartsNothing) {
    EXPECT_TRUE(check_signatures_powershell({}).empty());
    EXPECT_FALSE(powershell_ran());
    EXPECT_TRUE(fs::is_empty(tmp()));
    EXPECT_TRUE(logs.lines().empty());
}

// Found missing once per search path, reported once: later cycles start nothing and log nothing.
TEST_F(CheckSignatures, MissingPowershellIsReportedOnceAndTheScriptIsStillRemoved) {
    fs::remove(bin() / "powershell");
    for (int cycle = 0; cycle < 3; ++cycle) {
        EXPECT_TRUE(check_signatures_powershell({{1, "C:\\a.exe"}}).empty());
        EXPECT_TRUE(temp_left_clean());
    }
    EXPECT_EQ(logs.texts(),
              std::vector<std::string>{"PowerShell signature check failed: No such file or directory"});
}

TEST_F(CheckSignatures, UnwritableTempFolderStartsNothing) {
    env.set("TMPDIR", (dir / "no-such-folder").string());
    EXPECT_TRUE(check_signatures_powershell({{1, "C:\\a.exe"}}).empty());
    EXPECT_EQ(logs.texts(), std::vector<std::string>{"Failed to write signature check script"});
    EXPECT_FALSE(powershell_ran());
}

// Whatever another user put under the name the runs once shared changes
// nothing: the check runs, and the planted entry is neither followed nor touched.
TEST_F(CheckSignatures, EntryPlantedUnderTheSharedNameChangesNothing) {
    const fs::path victim = dir / "victim.txt";
    write_file(victim, "keep me");
    // make puts an entry under the shared name; intact tells afterwards whether that entry is
    // still as it was made.
    struct Plant {
        const char* name;
        std::function<void()> make;
        std::function<bool()> intact;
    };
    // Each kind would upset a run that used the shared name in its own way: writing through the
    // link would overwrite the victim file, a folder cannot be opened as a file, and a script left
    // in place could be run.
    const Plant plants[] = {
        {"link to another file", [&] { fs::create_symlink(victim, shared_name()); },
         [&] { return fs::is_symlink(shared_name()) && fs::read_symlink(shared_name()) == victim; }},
        {"folder",
         [&] {
             fs::create_directory(shared_name());
             write_file(shared_name() / "x", "x");
         },
         [&] { return read_file(shared_name() / "x") == "x"; }},
        {"script", [&] { write_file(shared_name(), "Write-Output planted\n"); },
         [&] { return read_file(shared_name()) == "Write-Output planted\n"; }},
    };
    output(R"({"Pid":1,"Valid":true,"Signer":"A"})");
    for (const Plant& plant : plants) {
        SCOPED_TRACE(plant.name);
        plant.make();
        EXPECT_EQ(check_signatures_powershell({{1, "C:\\a.exe"}}), (std::vector<SigResult>{{1, true, "A"}}));
        // The script that ran begins with the generated header, so it was not the planted one.
        EXPECT_TRUE(read_file(record() / "script").starts_with("\xEF\xBB\xBF$r = @()\n"));
        EXPECT_NE(script_given(), shared_name());
        EXPECT_TRUE(plant.intact());
        EXPECT_EQ(read_file(victim), "keep me");
        // remove_all deletes a link itself and not its target. The planted entry has to go before
        // the next check, which accepts only an empty folder, and to free the name for the next
        // case.
        fs::remove_all(shared_name());
        EXPECT_TRUE(temp_left_clean());
    }
}

}  // namespace
}  // namespace skd
