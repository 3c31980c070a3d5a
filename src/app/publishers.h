#pragma once
// The two background loops that keep the page current:
//  - connection_publisher: waits 1 s, then forever builds the connection list,
//    emits "connections-updated" and "dns-updated", raises notifications for new
//    high-severity process/address pairs, and pauses 2 s;
//  - bandwidth_publisher: emits "bandwidth-updated" at once, then every second.
// Both are thread bodies that never return. The *_loop forms take the build's
// collaborators and the sleep, so tests run cycles without waiting.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "connection_build/build_deps.h"
#include "shell/app_handle.h"
#include "state/app_state.h"

namespace skd {

inline constexpr std::chrono::milliseconds kFirstConnectionWait{1000};
inline constexpr std::chrono::milliseconds kConnectionPause{2000};
inline constexpr std::chrono::milliseconds kBandwidthPeriod{1000};

// The events the page subscribes to, each emitted by one of the loops below.
inline constexpr std::string_view kConnectionsUpdated = "connections-updated";
inline constexpr std::string_view kDnsUpdated = "dns-updated";
inline constexpr std::string_view kBandwidthUpdated = "bandwidth-updated";
inline constexpr std::array<std::string_view, 3> kEventNames{kConnectionsUpdated, kDnsUpdated,
                                                             kBandwidthUpdated};

using Sleeper = std::function<void(std::chrono::milliseconds)>;

void connection_publisher(AppHandle app);
void bandwidth_publisher(AppHandle app);

void connection_publisher_loop(const AppHandle& app, const BuildDeps& deps, const Sleeper& sleep);
void bandwidth_publisher_loop(const AppHandle& app, const Sleeper& sleep);

// One connection cycle: build, emit both lists, notify.
void publish_connections(const AppHandle& app, const BuildDeps& deps);
// One bandwidth emission.
void publish_bandwidth(const AppHandle& app);

// The notification pass over one published list.
void notify_high_severity(AppState& state, const std::vector<Connection>& list, const AppHandle& app);

std::string notification_key(const Connection& c);  // process "|" remote address
std::string notification_body(const Connection& c);
inline constexpr const char* kNotificationTitle = "Skelvardune \xE2\x80\x94 High-severity threat";

void sleep_for_real(std::chrono::milliseconds duration);

}  // namespace skd
