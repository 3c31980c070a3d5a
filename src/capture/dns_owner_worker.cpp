#include "capture/dns_owner_worker.h"

#include <algorithm>
#include <vector>

#include "capture/dns_log.h"
#include "util/fatal.h"

namespace skd {
namespace {

// The ports of the batch that the shared map does not hold, each once.
std::vector<std::uint16_t> unmapped_ports(AppState& state, const std::deque<PendingDns>& batch,
                                          const std::unordered_set<std::uint16_t>& more) {
    std::vector<std::uint16_t> ports;
    auto owners = state.udp_owners.lock();
    const auto add = [&](std::uint16_t port) {
        if (!owners->contains(port) && std::ranges::find(ports, port) == ports.end()) ports.push_back(port);
    };
    for (const auto& pending : batch)
        if (pending.port) add(*pending.port);
    for (std::uint16_t port : more) add(port);
    return ports;
}

}  // namespace

DnsOwnerWorker::DnsOwnerWorker(AppState& state, const ProcessSources& sources)
    : m_state(state), m_sources(sources) {}

DnsOwnerWorker::~DnsOwnerWorker() {
    std::unique_lock lock(m_lock);
    m_stopping = true;
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return !m_running; });
}

void DnsOwnerWorker::start() {
    {
        std::lock_guard lock(m_lock);
        m_running = true;
    }
    try {
        spawn_detached("dns-owners", [this] { run(); });
    } catch (...) {
        // No thread (a fatal error of the caller): the destructor must not wait for one.
        std::lock_guard lock(m_lock);
        m_running = false;
        throw;
    }
}

void DnsOwnerWorker::post(PendingDns pending) {
    m_in_flight.fetch_add(1, std::memory_order_relaxed);
    bool was_empty = false;
    {
        std::lock_guard lock(m_lock);
        if (m_queue.size() >= kDnsLogCapacity) {
            m_queue.pop_front();
            m_in_flight.fetch_sub(1, std::memory_order_release);
        }
        was_empty = m_queue.empty() && m_ports.empty();
        m_queue.push_back(std::move(pending));
    }
    // The worker waits only on an empty queue: a burst costs one wake-up, not one a message.
    if (was_empty) m_changed.notify_all();
}

void DnsOwnerWorker::look_up(std::uint16_t port) {
    bool was_empty = false;
    {
        std::lock_guard lock(m_lock);
        was_empty = m_queue.empty() && m_ports.empty();
        m_ports.insert(port);
    }
    if (was_empty) m_changed.notify_all();
}

bool DnsOwnerWorker::run_batch() {
    std::deque<PendingDns> batch;
    std::unordered_set<std::uint16_t> ports_only;
    {
        std::lock_guard lock(m_lock);
        batch.swap(m_queue);
        ports_only.swap(m_ports);
    }
    if (batch.empty() && ports_only.empty()) return false;
    // One reading for every port posted since the last one.
    if (auto ports = unmapped_ports(m_state, batch, ports_only); !ports.empty()) {
        refresh_udp_owners(m_state, ports, m_sources);
        m_readings.fetch_add(1, std::memory_order_relaxed);
    }
    for (std::uint16_t port : ports_only) process_for_udp_port(m_state, port, m_sources);
    for (auto& pending : batch) {
        if (pending.port) pending.owner = process_for_udp_port(m_state, *pending.port, m_sources);
        set_dns_owner(pending.entry, pending.owner);
        append_dns_entry(m_state, std::move(pending.entry));
        m_in_flight.fetch_sub(1, std::memory_order_release);
    }
    return true;
}

void DnsOwnerWorker::run() {
    // Also when a fatal error ends the thread: the destructor waits for this.
    struct Finished {
        DnsOwnerWorker& worker;
        ~Finished() {
            std::lock_guard lock(worker.m_lock);
            worker.m_running = false;
            worker.m_changed.notify_all();
        }
    } finished{*this};
    MonoTime next_batch = MonoClock::now();
    for (;;) {
        {
            std::unique_lock lock(m_lock);
            m_changed.wait(lock, [&] { return !m_queue.empty() || !m_ports.empty() || m_stopping; });
            if (m_queue.empty() && m_ports.empty()) return;  // stopping, and everything posted is logged
            m_changed.wait_until(lock, next_batch, [&] { return m_stopping; });
        }
        next_batch = MonoClock::now() + kOwnerReadingGap;
        run_batch();
    }
}

}  // namespace skd
