/*
 * Copies of a reply share one State, so the first answer through any copy wins and later ones are
 * ignored.
 */
#include "shell/ipc_reply.h"

#include <utility>

namespace skd {

struct IpcReply::State {
    Sink sink;
    bool settled = false;

    void settle(bool ok, const std::string& text) {
        if (settled) return;
        // Set before the sink runs, so a sink that reaches this reply again cannot answer twice.
        settled = true;
        if (sink) sink(ok, text);
    }
    // Runs when the last copy goes.
    ~State() { settle(false, "the command ended without an answer"); }
};

IpcReply::IpcReply(Sink sink) : m_state(std::make_shared<State>()) { m_state->sink = std::move(sink); }

void IpcReply::resolve(const std::string& json_text) {
    if (m_state) m_state->settle(true, json_text);
}

void IpcReply::reject(const std::string& error_text) {
    if (m_state) m_state->settle(false, error_text);
}

// A default-constructed reply has no State and counts as settled.
bool IpcReply::settled() const { return !m_state || m_state->settled; }

}  // namespace skd
