#pragma once
// The helper's side of the conversation in privileged/protocol.h.
#include <cstdint>
#include <string>

namespace skd::helper {

// Answers requests on `fd` until the program closes it (0) or breaks the
// protocol (2). A capture request turns the rest of the conversation into the
// frame stream of that capture.
int serve(int fd);

// Streams the frames of a live capture on `adapter`, which must be one of the
// devices libpcap lists. Answers the exit status of the helper.
int stream_capture(int fd, const std::string& adapter, bool promisc);

}  // namespace skd::helper
