#pragma once
// Lists for the page benchmark: records with the values real ones carry (icons,
// em dashes, a few flags), different at each round.
#include <vector>

#include "state/records.h"

namespace skd::test {

// How a list differs from the round before: every record, or as a busy desktop's
// does (3 % of connections with new traffic, 0.5 % reconnected under a new id,
// 0.5 % of the DNS log new at its top).
enum class BenchPattern { EveryRecord, Realistic };

std::vector<Connection> bench_connections(int size, int round,
                                          BenchPattern pattern = BenchPattern::EveryRecord);
std::vector<DnsEntry> bench_dns_log(int size, int round, BenchPattern pattern = BenchPattern::EveryRecord);

}  // namespace skd::test
