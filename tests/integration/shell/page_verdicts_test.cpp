// Verdicts on installed programs in the real window, fed by the real native side
// from a network namespace of the test's own: connections held by Debian's
// python3.11 and by a byte-for-byte copy of it outside any package. The package
// database vouches for the one and not for the other.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "integration/shell/page_harness.h"
#include "integration/shell/private_network.h"

namespace skd::test {
namespace {

using nlohmann::json;

const std::filesystem::path kPython = "/usr/bin/python3.11";
constexpr const char* kCopyName = "skd-python-copy";

// Holds one connection from 127.0.0.3 to 127.0.0.2:47011 until ended.
constexpr const char* kClient = R"py(
import socket, time
while True:
    try:
        s = socket.create_connection(("127.0.0.2", 47011), timeout=1, source_address=("127.0.0.3", 0))
        break
    except OSError:
        time.sleep(0.05)
time.sleep(3600)
)py";

// Accepts every connection on 127.0.0.2:47011 and keeps it.
constexpr const char* kServer = R"py(
import socket, time
l = socket.socket()
l.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
l.bind(("127.0.0.2", 47011))
l.listen(16)
kept = []
while True:
    kept.append(l.accept()[0])
)py";

std::string command_output(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        pclose(pipe);
    }
    return out;
}

// The maintainer's name of the package that installed `path`, as dpkg itself
// reports it ("Matthias Klose <doko@debian.org>" -> "Matthias Klose").
std::string maintainer_of(const std::filesystem::path& path) {
    std::string owner = command_output("dpkg-query -S " + path.string() + " 2>/dev/null");
    owner = owner.substr(0, owner.find(':'));
    std::string maintainer = command_output("dpkg-query -W -f='${Maintainer}' " + owner + " 2>/dev/null");
    return maintainer.substr(0, maintainer.find(" <"));
}

// Clicks the element the harness found, as a user would.
void click(PageRun& run, const json& found) {
    auto window = find_window(run.env(), "Skelvardune", true);
    ASSERT_TRUE(window);
    const json rect = field(found, "rect");
    xdotool(
        run.env(),
        {"mousemove", "--sync", std::to_string(window->x + static_cast<int>(rect.at(0).get<double>()) + 10),
         std::to_string(window->y + static_cast<int>(rect.at(1).get<double>()) + 4), "click", "1"});
}

constexpr const char* kThreatsTab = "\xE2\x9A\xA0 THREATS";
constexpr const char* kConnectionsTab = "\xE2\xAC\xA1 CONNECTIONS";

TEST(PageVerdicts, PackagedPythonIsSignedAndItsCopyIsAnUnknownThreat) {
    if (geteuid() != 0) GTEST_SKIP() << "a network namespace of the test's own needs root";
    if (!std::filesystem::exists(kPython)) GTEST_SKIP() << "no " << kPython << " here";
    const std::string maintainer = maintainer_of(kPython);
    ASSERT_FALSE(maintainer.empty()) << "dpkg does not know " << kPython;

    PrivateNetwork network;
    ASSERT_TRUE(network.entered());
    PageRun run(json{
        {"steps", json::array({json{{"storage", {{"skd-theme", "ironman"}, {"skd-display", "normal"}}}}})}});
    ASSERT_EQ(run.session.failure(), "");
    const auto copy = run.session.dir() / kCopyName;
    std::filesystem::copy_file(kPython, copy);
    const Env env = run.env();
    ChildProcess server({kPython.string(), "-c", kServer}, env);
    ChildProcess packaged({kPython.string(), "-c", kClient}, env);
    auto copied = std::make_unique<ChildProcess>(std::vector<std::string>{copy.string(), "-c", kClient}, env);
    PageQueries page{run};
    ASSERT_TRUE(run.next("ready")) << run.stderr_text();

    // The packaged interpreter: in the list, signed by its maintainer, no threat.
    auto row = page.shows("python3.11");
    ASSERT_TRUE(row) << run.stderr_text();
    ASSERT_TRUE(page.shows(kCopyName));
    click(run, *row);
    EXPECT_TRUE(page.shows(maintainer)) << "the details do not name " << maintainer;
    EXPECT_TRUE(page.shown("\xE2\x9C\x93 SIGNED BY"));
    run.screenshot("verdicts-packaged-details");
    ASSERT_TRUE(page.press("\xE2\x9C\x95"));

    // The copy: the same bytes in no package, an unknown binary among the threats.
    ASSERT_TRUE(page.press(kThreatsTab));
    EXPECT_TRUE(page.shows(kCopyName));
    EXPECT_TRUE(page.shown("UNKNOWN BINARY"));
    EXPECT_FALSE(page.shown("python3.11")) << "the packaged interpreter is listed as a threat";
    run.screenshot("verdicts-threats");

    // A new process of the copy after `touch`: checked afresh, still unknown.
    copied.reset();
    ASSERT_TRUE(page.gone(kCopyName));
    ASSERT_EQ(std::system(("touch " + copy.string()).c_str()), 0);
    copied = std::make_unique<ChildProcess>(std::vector<std::string>{copy.string(), "-c", kClient}, env);
    EXPECT_TRUE(page.shows(kCopyName));
    EXPECT_TRUE(page.shown("UNKNOWN BINARY"));
    EXPECT_FALSE(page.shown("python3.11"));
    ASSERT_TRUE(page.press(kConnectionsTab));
    EXPECT_TRUE(page.shows("python3.11"));
    EXPECT_EQ(run.problems(), std::vector<std::string>{});
}

}  // namespace
}  // namespace skd::test
