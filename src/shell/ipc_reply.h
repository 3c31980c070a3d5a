#pragma once
// The answer to one command request of the page: settled exactly once, by a
// JSON value or by an error text. A reply dropped unanswered rejects the call, so
// the page's promise never hangs.
#include <functional>
#include <memory>
#include <string>

namespace skd {

class IpcReply {
public:
    using Sink = std::function<void(bool ok, const std::string& text)>;

    IpcReply() = default;
    explicit IpcReply(Sink sink);

    // `json_text` is one JSON value.
    void resolve(const std::string& json_text);
    void reject(const std::string& error_text);
    bool settled() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

}  // namespace skd
