#pragma once
// Logging facade: levels error, warn and info with the module path as target.
// No sink is installed by default, so nothing is written unless one is added
// (the program adds util/log_stderr.h's at start-up; tests add their own).
#include <functional>
#include <string>
#include <string_view>

namespace skd::log {

enum class Level { Error, Warn, Info };

namespace target {
inline constexpr std::string_view kNpcap = "skelvardune_lib::capture::npcap";
inline constexpr std::string_view kDiff = "skelvardune_lib::capture::diff";
inline constexpr std::string_view kVirusTotal = "skelvardune_lib::intel::virustotal";
inline constexpr std::string_view kGeoip = "skelvardune_lib::intel::geoip";
inline constexpr std::string_view kProcess = "skelvardune_lib::analysis::process";
}  // namespace target

using Sink = std::function<void(Level, std::string_view target, std::string_view text)>;

// Replaces the sink (an empty function removes it). Returns the previous one.
Sink set_sink(Sink sink);

void write(Level level, std::string_view target, std::string_view text);
inline void error(std::string_view target, std::string_view text) { write(Level::Error, target, text); }
inline void warn(std::string_view target, std::string_view text) { write(Level::Warn, target, text); }
inline void info(std::string_view target, std::string_view text) { write(Level::Info, target, text); }

}  // namespace skd::log
