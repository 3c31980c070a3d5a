/*
 * Puts the name into the rejection text unchanged, even when empty.
 */
#include "shell/ipc_contract.h"

namespace skd::ipc {

std::string command_not_found_text(std::string_view name) {
    return "Command " + std::string(name) + " not found";
}

}  // namespace skd::ipc
