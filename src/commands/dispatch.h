#pragma once
// The application's commands as the shell routes them, built from their rows
// (commands/command_rows.h): name -> route that decodes the arguments, calls the
// handler on the row's queue and answers exactly once.
#include <tuple>
#include <vector>

#include "commands/command_row.h"
#include "commands/command_rows.h"
#include "shell/command_table.h"

namespace skd {

// The routes with the real handlers: the table the shell is given. The waiting
// rows' routes hand their work to `waiting` and answer from there.
CommandTable application_commands(const WaitingQueue& waiting);

// What the page's contract must say of each command, in row order.
const std::vector<CommandSpec>& command_specs();

// The routes with the handler `handler_for(row)` gives for each row: tests put
// recorders in the real handlers' place.
template <typename HandlerFor>
CommandTable command_table(HandlerFor handler_for, const WaitingQueue& waiting) {
    CommandTable table;
    std::apply(
        [&](const auto&... row) { (table.push_back(command_route(row, handler_for(row), waiting)), ...); },
        kCommandRows);
    return table;
}

}  // namespace skd
