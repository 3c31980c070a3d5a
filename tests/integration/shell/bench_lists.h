#pragma once
// Lists for the page benchmark: records with the values real ones carry (icons,
// em dashes, a few flags), different at each round.
#include <vector>

#include "state/records.h"

namespace skd::test {

std::vector<Connection> bench_connections(int size, int round);
std::vector<DnsEntry> bench_dns_log(int size, int round);

}  // namespace skd::test
