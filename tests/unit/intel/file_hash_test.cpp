#include <gtest/gtest.h>

#include <fstream>

#include "intel/http_client.h"
#include "intel/virustotal.h"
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
