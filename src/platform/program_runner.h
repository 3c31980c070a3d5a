#pragma once
// Starts a program found on the search path, captures its standard output and
// standard error, and waits for it to end. No window and no console: on Linux a
// plain child process with its own pipes.
#include <optional>
#include <string>
#include <vector>

namespace skd::platform {

struct ProgramOutput {
    std::string stdout_text;  // raw bytes as written
    std::string stderr_text;
    int exit_code = 0;  // -1 when the program ended by a signal
};

// Answers nothing when the program could not be started (not found on PATH,
// not executable, no resources); otherwise its output, whatever its exit status.
// `start_error` receives the reason when the start fails.
std::optional<ProgramOutput> run_program(const std::string& program, const std::vector<std::string>& args,
                                         std::string* start_error = nullptr);

// Whether `program` names an executable file in a folder of the search path
// (PATH), as a start by that name would find it.
bool program_on_search_path(const std::string& program);

}  // namespace skd::platform
