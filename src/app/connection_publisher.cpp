#include <nlohmann/json.hpp>

#include "analysis/threat.h"
#include "app/publishers.h"
#include "connection_build/connection_build.h"
#include "state/json_forms.h"
#include "util/unicode.h"

namespace skd {
namespace {

void emit(const AppHandle& app, std::string_view event, const std::string& payload) {
    // A failed emission is ignored; the next cycle sends the whole list again.
    if (app.emit) (void)app.emit(std::string(event), payload);
}

std::vector<DnsEntry> copy_dns_log(AppState& state) {
    auto log = state.dns_log.lock();
    return {log->begin(), log->end()};
}

}  // namespace

std::string notification_key(const Connection& c) { return c.process + "|" + c.ip; }

// e.g. updater.exe → 203.0.113.5:4444 (score 70)
std::string notification_body(const Connection& c) {
    return c.process + " \xE2\x86\x92 " + c.hostname + ":" + std::to_string(c.port) + " (score " +
           std::to_string(c.threatScore) + ")";
}

void notify_high_severity(AppState& state, const std::vector<Connection>& list, const AppHandle& app) {
    if (!state.notifications_enabled.copy()) return;
    auto trusted = state.trusted_processes.copy();
    // Held while notifications are shown; no other lock is taken meanwhile.
    auto notified = state.notified.lock();
    for (const auto& c : list) {
        if (c.threatScore < kCriticalScore) continue;
        if (trusted.contains(to_lower_full(c.process))) continue;
        std::string key = notification_key(c);
        // A standing threat refreshes its key so older keys leave first.
        if (notified->touch(key)) continue;
        notified->put(std::move(key));
        // The key stays even when showing fails: one attempt per pair.
        if (app.notify) (void)app.notify(kNotificationTitle, notification_body(c));
    }
}

void publish_connections(const AppHandle& app, const BuildDeps& deps) {
    AppState& state = app.state();
    build_connections(state, deps);
    auto list = state.connections.copy();
    auto dns = copy_dns_log(state);
    emit(app, kConnectionsUpdated, dump_for_page(to_json_text(list)));
    emit(app, kDnsUpdated, dump_for_page(to_json_text(dns)));
    notify_high_severity(state, list, app);
}

void connection_publisher_loop(const AppHandle& app, const BuildDeps& deps, const Sleeper& sleep) {
    sleep(kFirstConnectionWait);
    for (;;) {
        publish_connections(app, deps);
        sleep(kConnectionPause);
    }
}

}  // namespace skd
