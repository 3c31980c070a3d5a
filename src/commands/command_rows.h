#pragma once
// The application's commands, one row each: name (byte for byte what the page
// calls), queue, the page's argument keys in the handler's declared order, and
// the handler. The page's contract (frontend/src/contract.ts, COMMANDS) holds
// the same rows; a test compares the two whole.
#include <tuple>

#include "capture/capture.h"
#include "commands/command_row.h"
#include "commands/handlers.h"

namespace skd {

constexpr auto command_rows() {
    using enum CommandQueue;
    using namespace command_param;
    return std::tuple{
        command_row<&get_connections>("get_connections", window, State{}),
        command_row<&get_dns_log>("get_dns_log", window, State{}),
        command_row<&get_adapters>("get_adapters", window),
        // Waits for the adapter to open, which may start the capture helper.
        command_row<&start_capture>("start_capture", waiting, Text{"adapter"}, OptionalBool{"promisc"},
                                    State{}, Handle{}),
        command_row<&stop_capture>("stop_capture", window, State{}),
        command_row<&get_app_status>("get_app_status", window, State{}),
        command_row<&get_bandwidth>("get_bandwidth", window, State{}),
        // Writes the settings store.
        command_row<&set_vt_api_key>("set_vt_api_key", waiting, Text{"key"}, Handle{}, State{}),
        command_row<&get_vt_api_key>("get_vt_api_key", window, State{}),
        // Hashes the executable and asks the file-reputation service.
        command_row<&scan_vt>("scan_vt", waiting, Unsigned32{"pid"}, State{}),
        command_row<&set_geo_enabled>("set_geo_enabled", window, Bool{"enabled"}, State{}),
        command_row<&set_notifications_enabled>("set_notifications_enabled", window, Bool{"enabled"},
                                                State{}),
        command_row<&set_trusted_processes>("set_trusted_processes", window, TextList{"processes"}, State{}),
        // Writes the export files.
        command_row<&export_data>("export_data", waiting, Text{"format"}, Handle{}, State{}),
    };
}

inline constexpr auto kCommandRows = command_rows();

}  // namespace skd
