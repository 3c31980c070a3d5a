/*
 * Hands the address to the desktop's default application through GIO, copying any error message
 * into the Failure before the error is freed.
 */
#include "shell/link_launcher.h"

#include <gio/gio.h>

namespace skd {

Result<bool> open_with_default_handler(const std::string& address) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error)) {
        std::string text = error ? error->message : "no handler for " + address;
        if (error) g_error_free(error);
        return Failure{text};
    }
    return true;
}

}  // namespace skd
