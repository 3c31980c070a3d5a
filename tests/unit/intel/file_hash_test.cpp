#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "intel/http_client.h"
#include "intel/virustotal.h"
#include "platform/executable_image.h"
#include "support/log_capture.h"
#include "support/scratch_dir.h"

namespace skd {
namespace {

TEST(HashFile, Sha256AsLowerCaseHex) {
    test::ScratchDir dir;
    struct Case {
        const char* content;
        std::size_t size;
        const char* sha256;
    };
    const Case cases[] = {
        {"", 0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", 3, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"a\0b", 3, "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
    };
    test::LogCapture logs;
    for (const Case& c : cases) {
        auto path = dir / "file.bin";
        std::ofstream(path, std::ios::binary).write(c.content, static_cast<std::streamsize>(c.size));
        EXPECT_EQ(hash_file(path.string()), c.sha256) << c.content;
    }
    EXPECT_TRUE(logs.lines().empty());
}

TEST(HashFile, LargeFileIsHashedWhole) {
    test::ScratchDir dir;
    auto path = dir / "big.bin";
    std::ofstream(path, std::ios::binary) << std::string(1'000'000, 'a');
    EXPECT_EQ(hash_file(path.string()), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(HashFile, UnreadablePathGivesNothingAndNoLogLine) {
    test::ScratchDir dir;
    test::LogCapture logs;
    EXPECT_FALSE(hash_file((dir / "missing.exe").string()));
    EXPECT_FALSE(hash_file(dir.path().string()));  // a folder
    std::ofstream(dir / "real.exe") << "x";
    EXPECT_FALSE(hash_file((dir / "real.exe").string() + std::string(1, '\0') + "other"));
    EXPECT_TRUE(logs.lines().empty());
}

// Runs `hash` on a thread of its own and waits for its answer with a deadline,
// so a read that blocks fails the test instead of hanging it.
std::optional<std::optional<std::string>> answer_of(std::function<std::optional<std::string>()> hash) {
    auto promise = std::make_shared<std::promise<std::optional<std::string>>>();
    auto answer = promise->get_future();
    std::thread([promise, hash] { promise->set_value(hash()); }).detach();
    if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return std::nullopt;
    return answer.get();
}

// The path of an executable is text its owner may change after the process
// started: whatever stands there now that is not a regular file gives nothing,
// at once, and nothing is read from it.
TEST(HashFile, PipesDevicesAndFoldersGiveNothingAtOnce) {
    test::ScratchDir dir;
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir / "zero-link");
    std::filesystem::create_symlink(dir / "fifo", dir / "fifo-link");
    for (const std::string& path :
         {(dir / "fifo").string(), (dir / "zero-link").string(), (dir / "fifo-link").string(),
          std::string("/dev/zero"), std::string("/dev/null"), dir.path().string()}) {
        SCOPED_TRACE(path);
        auto answer = answer_of([path] { return hash_file(path); });
        ASSERT_TRUE(answer) << "no answer";
        EXPECT_FALSE(*answer);
        answer = answer_of([path] { return hash_executable(4'000'000'000u, ImageKey{path, {}}); });
        ASSERT_TRUE(answer) << "no answer";
        EXPECT_FALSE(*answer);
    }
    // A writer ends a read that the pipe may still hold up.
    int writer = open((dir / "fifo").c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) close(writer);
}

// Another user may pad their program with a hole to any size: past the bound
// the file is not read at all, so the answer comes at once.
TEST(HashFile, FileBeyondTheSizeBoundGivesNothingAtOnce) {
    test::ScratchDir dir;
    const auto path = dir / "padded.exe";
    std::ofstream(path) << "x";
    constexpr std::uint64_t k15TiB = 15ull << 40;
    for (std::uint64_t size : {platform::kMaxImageBytes + 1, k15TiB}) {
        SCOPED_TRACE(size);
        if (truncate(path.c_str(), static_cast<off_t>(size)) != 0)
            GTEST_SKIP() << "no sparse file of that size here";
        auto answer = answer_of([path] { return hash_file(path.string()); });
        ASSERT_TRUE(answer) << "no answer";
        EXPECT_FALSE(*answer);
    }
}

// The user's own process: its image is read through the process itself, so an
// executable deleted after the start, and a pipe put in its place, still give
// the hash of what runs.
TEST(HashExecutable, OwnProcessHashesTheImageThatRuns) {
    test::ScratchDir dir;
    const auto program = dir / "sleeper";
    std::filesystem::copy_file("/bin/sleep", program);
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    const auto expected = hash_file(program.string());
    ASSERT_TRUE(expected);

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        execl(program.c_str(), "sleeper", "60", static_cast<char*>(nullptr));
        _exit(127);
    }
    // Started once /proc names the copy as its executable.
    std::error_code ec;
    const std::string link = "/proc/" + std::to_string(child) + "/exe";
    for (int i = 0; i < 2000 && std::filesystem::read_symlink(link, ec) != program; ++i) usleep(1000);
    std::filesystem::remove(program);
    const std::string deleted = program.string() + " (deleted)";
    ASSERT_EQ(mkfifo(program.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(deleted.c_str(), 0600), 0);

    const auto pid = static_cast<std::uint32_t>(child);
    for (const std::string& path : {program.string(), deleted}) {
        SCOPED_TRACE(path);
        auto answer = answer_of([pid, path] {
            auto key = image_key(pid, path);
            return key ? hash_executable(pid, *key) : std::nullopt;
        });
        ASSERT_TRUE(answer) << "no answer";
        EXPECT_EQ(*answer, expected);
    }
    // The path of another process, or of none: the file at the path, here a pipe.
    auto other = answer_of([pid, path = program.string()] {
        auto key = image_key(pid, path);
        return key ? hash_executable(1, *key) : std::nullopt;
    });
    ASSERT_TRUE(other);
    EXPECT_FALSE(*other);

    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

TEST(HttpStatusText, StandardReasonPhraseOrUnknown) {
    EXPECT_EQ(http_status_text(200), "200 OK");
    EXPECT_EQ(http_status_text(404), "404 Not Found");
    EXPECT_EQ(http_status_text(429), "429 Too Many Requests");
    EXPECT_EQ(http_status_text(511), "511 Network Authentication Required");
    EXPECT_EQ(http_status_text(299), "299 <unknown status code>");
    EXPECT_EQ(http_status_text(599), "599 <unknown status code>");
}

}  // namespace
}  // namespace skd
