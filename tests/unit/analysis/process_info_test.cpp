// Process facts of real processes; the service image path through a scripted
// stand-in for PowerShell put first on PATH (PowerShell does not run here).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "analysis/process.h"
#include "analysis/service_path.h"
#include "platform/process_facts.h"
#include "support/log_capture.h"
#include "support/scratch_dir.h"

namespace skd {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces PATH for as long as the object lives and puts the earlier value back in the destructor,
// so a test that leaves early through a failed ASSERT still restores it. The environment belongs
// to the whole process, so later tests would otherwise search the folder of this one.
class ScopedPath {
public:
    explicit ScopedPath(const std::string& value) {
        // The old value is copied before setenv runs, because the pointer getenv returns may not
        // outlive a change to the variable.
        if (const char* old = std::getenv("PATH")) m_old = old;
        setenv("PATH", value.c_str(), 1);
    }
    ~ScopedPath() { setenv("PATH", m_old.c_str(), 1); }

private:
    std::string m_old;
};

// Builds a temporary tree, named after this process id, with two empty files that service paths
// can name and a shell script called powershell in bin. A test writes the wanted output with
// answer(), puts bin on PATH with ScopedPath and then reads back with args() what the script was
// called with.
class ServicePath : public ::testing::Test {
protected:
    void SetUp() override {
        m_root = fs::temp_directory_path() / ("skd_service_path_" + std::to_string(getpid()));
        fs::create_directories(m_root / "bin");
        fs::create_directories(m_root / "Service Host");
        // The two executables stay empty: they only have to exist, because a path that names
        // nothing gives no result. One has spaces in its folder and file name, so it can only be
        // told from its arguments by the quotes.
        write_file(quoted_exe(), "");
        write_file(plain_exe(), "");
        const fs::path script = m_root / "bin" / "powershell";
        // The script writes its arguments one to a line, replacing those of the run before, and
        // then prints the answer file unchanged, line ends and invalid bytes included.
        write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (m_root / "args").string() + "'\ncat '" +
                               (m_root / "answer").string() + "'\n");
        fs::permissions(script, fs::perms::owner_all);
    }
    void TearDown() override { fs::remove_all(m_root); }

    std::string quoted_exe() const { return (m_root / "Service Host" / "svc host.exe").string(); }
    std::string plain_exe() const { return (m_root / "svchost.exe").string(); }
    std::string stand_in_path() const { return (m_root / "bin").string() + ":" + std::getenv("PATH"); }
    void answer(std::string_view text) const { write_file(m_root / "answer", text); }
    std::string args() const { return read_file(m_root / "args"); }

    fs::path m_root;
};

TEST_F(ServicePath, AnswerRules) {
    const std::string quoted = quoted_exe(), plain = plain_exe();
    struct Case {
        std::string answer;
        std::optional<std::string> path;
    };
    // An opening quote takes the text up to the next quote. Unquoted text is cut at " /" if there
    // is one, otherwise at " -": "svchost.exe /service -k group" becomes "svchost.exe", an
    // existing file. Whatever remains must exist, or the result is nothing.
    const Case cases[] = {
        {"\"" + quoted + "\" -k netsvcs -p\r\n", quoted},
        {"\"" + quoted + "\" /run\n", quoted},
        {"\"" + quoted, quoted},                          // no closing quote: the rest of the text
        {"\"" + quoted + ".missing\" -x", std::nullopt},  // names nothing that exists
        {plain + " -k LocalService -p\r\n", plain},
        {plain + " /service -k group", plain},
        {plain + " -k group /flag", std::nullopt},  // cut at " /": the candidate keeps " -k group"
        {plain, plain},
        {"\u2003\u3000" + plain + "\u00A0\r\n", plain},   // Unicode white space trimmed at both ends
        {plain + "\r\n" + plain + "\r\n", std::nullopt},  // several services: one path a line
        {" \t\r\n\u3000", std::nullopt},
        {"", std::nullopt},
        {"\"", std::nullopt},  // empty candidate
        {"\"\"", std::nullopt},
    };
    ScopedPath path(stand_in_path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        answer(c.answer);
        EXPECT_EQ(service_image_path(4242), c.path);
    }
    // Only the last run is recorded here. The whole query sits on one line, which shows that it
    // arrived as a single argument with the process id filled in.
    EXPECT_EQ(args(),
              "-NoProfile\n-NonInteractive\n-Command\n"
              "(Get-CimInstance Win32_Service -Filter 'ProcessId=4242').PathName\n");
}

TEST_F(ServicePath, InvalidUtf8AndAnEmbeddedNulNameNothing) {
    ScopedPath path(stand_in_path());
    // The byte 0xFF never occurs in valid UTF-8.
    answer(plain_exe() + "\xFF");
    EXPECT_EQ(service_image_path(1), std::nullopt);
    // The part before the NUL names an existing file, so a check that handed the text to the
    // system as a C string would stop there and wrongly accept it.
    answer(plain_exe() + std::string(1, '\0') + "x");
    EXPECT_EQ(service_image_path(1), std::nullopt);
}

TEST_F(ServicePath, NoPowerShellOnPathGivesNothingAndNoLogLine) {
    fs::create_directories(m_root / "empty");
    // PATH is this one empty folder alone, so a PowerShell installed on the machine cannot be
    // found either.
    ScopedPath path((m_root / "empty").string());
    test::LogCapture log;
    EXPECT_EQ(service_image_path(4242), std::nullopt);
    EXPECT_TRUE(log.lines().empty());
}

// A process whose executable the system withholds falls back to its service path.
TEST_F(ServicePath, ProcessWithoutExecutablePathAsksForIt) {
    std::optional<std::uint32_t> withheld;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Entries such as "self" or "meminfo" are not process ids, and stoul would throw on them.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        auto facts = platform::query_process(static_cast<std::uint32_t>(std::stoul(name)));
        if (facts && !facts->exe_path) {
            withheld = static_cast<std::uint32_t>(std::stoul(name));
            break;
        }
    }
    // Which processes hide their executable depends on the machine and the user running the tests,
    // so finding none is no failure.
    if (!withheld) GTEST_SKIP() << "every visible process shows its executable";
    ScopedPath path(stand_in_path());
    answer("\"" + quoted_exe() + "\" -k netsvcs");
    auto info = process_info(*withheld);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->exe_path, quoted_exe());
    EXPECT_FALSE(info->name.empty());
    EXPECT_NE(args().find("ProcessId=" + std::to_string(*withheld) + "'"), std::string::npos);
}

TEST(ProcessInfo, OwnProcess) {
    const std::string exe = fs::read_symlink("/proc/self/exe").string();
    auto info = process_info(static_cast<std::uint32_t>(getpid()));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->name, fs::path(exe).filename().string());
    EXPECT_EQ(info->exe_path, exe);
    EXPECT_EQ(info->pid, static_cast<std::uint32_t>(getpid()));
    // process_info itself leaves the signature fields unset here; it reports only name, path and
    // id.
    EXPECT_FALSE(info->signer);
    EXPECT_FALSE(info->sig_valid);
    EXPECT_FALSE(info->sig_checked);
}

// A program whose file is replaced while it runs (as a package upgrade does):
// the kernel marks its executable link, the name stays the program's.
TEST(ProcessInfo, AReplacedExecutableKeepsItsNameAndThePathSaysWhatTheKernelSays) {
    test::ScratchDir dir;
    const fs::path program = dir / "skd-replaced";
    // A copy is run so that its file can be deleted without touching the system's own program.
    fs::copy_file("/usr/bin/sleep", program);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        execl(program.c_str(), "skd-replaced", "30", static_cast<char*>(nullptr));
        // _exit skips the exit handlers and buffered output inherited from the test process, which
        // must not run a second time in the child.
        _exit(127);
    }
    const std::string link = "/proc/" + std::to_string(child) + "/exe";
    // Until the exec is through, the link names this test's own program.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (fs::read_symlink(link) != program && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(fs::read_symlink(link), program);
    // Deleting the file of a running program makes the kernel add " (deleted)" to the link target.
    // The expected path keeps that suffix, while the expected name does not.
    fs::remove(program);
    auto info = process_info(static_cast<std::uint32_t>(child));
    // The child must still run while process_info reads it, and is ended and reaped before the
    // first assertion on the result, so a failure there leaves no process behind.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->name, "skd-replaced");
    EXPECT_EQ(info->exe_path, program.string() + " (deleted)");
}

TEST(ProcessInfo, AProcessThatHasEndedGivesNothing) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(0);
    int status = 0;
    // Until it is reaped, an ended child remains in /proc as a zombie; after waitpid its id names
    // nothing.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_FALSE(process_info(static_cast<std::uint32_t>(child)));
    EXPECT_FALSE(process_info(0));
}

// Linux opens /proc/<thread id> even though a listing of /proc does not show it, so the existence
// of that folder does not prove a process.
TEST(ProcessInfo, AThreadIdIsNotAProcess) {
    std::promise<pid_t> tid;
    std::promise<void> release;
    std::thread thread([&] {
        tid.set_value(gettid());
        // The thread waits here until the query is done. If it ended sooner, its id would be gone
        // and the test would pass without checking anything.
        release.get_future().wait();
    });
    const pid_t thread_id = tid.get_future().get();
    EXPECT_FALSE(process_info(static_cast<std::uint32_t>(thread_id)));
    release.set_value();
    thread.join();
}

}  // namespace
}  // namespace skd
