/*
 * Binds the system's two table calls into one shared object.
 */
#include "platform/ip_helper.h"

namespace skd::platform {

const IpHelper& system_ip_helper() {
    static const IpHelper helper{get_extended_tcp_table, get_extended_udp_table};
    return helper;
}

}  // namespace skd::platform
