#pragma once
// Both outside services (file reputation and geolocation) served by one local
// HTTPS server on 127.0.0.1 with a CA made for the test, and the environment
// pointed at them for the life of the object:
//   SSL_CERT_FILE            the test CA (the only trusted root)
//   SKD_VT_HOST/SKD_GEO_HOST 127.0.0.1:<port>
//   proxy variables          removed, so nothing leaves the machine
// Header-only.
#include "support/env_override.h"
#include "support/https_server.h"
#include "support/scratch_dir.h"
#include "support/test_ca.h"

namespace skd::test {

struct LocalServices {
    ScratchDir dir;
    TestCa ca{dir.path()};
    HttpsServer server{ca};
    EnvOverride env;

    LocalServices() {
        env.set("SSL_CERT_FILE", ca.ca_file().string());
        env.set("SKD_VT_HOST", server.host_port());
        env.set("SKD_GEO_HOST", server.host_port());
        for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            env.set(name, nullptr);
    }
};

}  // namespace skd::test
