#pragma once
// The application's commands as the shell routes them. The shell looks a call's
// name up in the table it is given and knows none of the names itself; the
// application fills the table (commands/dispatch.h).
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "shell/app_handle.h"

namespace skd {

struct CommandRequest {
    std::string name;
    nlohmann::json payload = nlohmann::json::object();  // the argument object
    bool bytes_payload = false;                         // raw bytes were sent instead
};

// Resolve with `text` as JSON, or reject with `text` as the error sentence.
struct CommandAnswer {
    bool ok = true;
    std::string text;

    bool operator==(const CommandAnswer&) const = default;
};

// Settles the page's call; a copy may answer later, from any thread.
using Responder = std::function<void(CommandAnswer)>;

// One command: its name and what answers it, exactly once, through the responder.
struct CommandRoute {
    std::string name;
    std::function<void(const CommandRequest& request, const AppHandle& app, const Responder& respond)> run;
};
using CommandTable = std::vector<CommandRoute>;

// Answers the request through the route of its name (compared byte for byte) and
// returns true; returns false and leaves it unanswered when no route has the name.
bool dispatch_command(const CommandTable& table, const CommandRequest& request, const AppHandle& app,
                      const Responder& respond);

}  // namespace skd
