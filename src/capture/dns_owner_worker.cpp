#include "capture/dns_owner_worker.h"

#include <algorithm>
#include <vector>

#include "capture/dns_log.h"
#include "util/fatal.h"

namespace skd {
namespace {

using OwnerMap = std::unordered_map<std::uint16_t, std::optional<PortOwner>>;

std::vector<std::uint16_t> sorted(const std::unordered_set<std::uint16_t>& ports) {
    std::vector<std::uint16_t> out(ports.begin(), ports.end());
    std::ranges::sort(out);
    return out;
}

}  // namespace

DnsOwnerWorker::DnsOwnerWorker(AppState& state, const ProcessSources& sources)
    : m_state(state), m_sources(sources) {}

DnsOwnerWorker::~DnsOwnerWorker() {
    send_held();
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

bool DnsOwnerWorker::enqueue(PendingDns pending) {
    if (m_queue.size() >= kPendingDnsLimit) log_front({});
    const bool was_empty = m_queue.empty();
    m_queue.push_back(std::move(pending));
    return was_empty;
}

void DnsOwnerWorker::post(PendingDns pending) {
    m_in_flight.fetch_add(1, std::memory_order_relaxed);
    if (m_holding) {
        m_held.push_back(std::move(pending));
        return;
    }
    bool was_empty = false;
    {
        std::lock_guard lock(m_lock);
        was_empty = enqueue(std::move(pending));
    }
    // The worker waits on an empty queue (or on ports the log does not wait for):
    // a burst costs one wake-up, not one a message.
    if (was_empty) m_changed.notify_all();
}

void DnsOwnerWorker::send_held() {
    m_holding = false;
    if (m_held.empty()) return;
    bool was_empty = false;
    {
        std::lock_guard lock(m_lock);
        was_empty = m_queue.empty();
        for (PendingDns& pending : m_held) enqueue(std::move(pending));
    }
    m_held.clear();
    if (was_empty) m_changed.notify_all();
}

void DnsOwnerWorker::log_front(const OwnerMap& owners) {
    PendingDns& pending = m_queue.front();
    if (pending.port)
        if (auto found = owners.find(*pending.port); found != owners.end()) pending.owner = found->second;
    set_dns_owner(pending.entry, pending.owner);
    append_dns_entry(m_state, std::move(pending.entry));
    m_queue.pop_front();
    if (m_batch_left > 0) --m_batch_left;
    m_in_flight.fetch_sub(1, std::memory_order_release);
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

void DnsOwnerWorker::hint(std::uint16_t port) {
    bool was_empty = false;
    {
        std::lock_guard lock(m_lock);
        was_empty = m_queue.empty() && m_ports.empty() && m_hints.empty();
        m_hints.insert(port);
    }
    if (was_empty) m_changed.notify_all();
}

bool DnsOwnerWorker::run_batch(OwnerLookUp how) {
    // The waiting entries stay in the queue while their owners are looked up,
    // so that post() can still log the oldest of them when the queue is full.
    std::unordered_set<std::uint16_t> wanted;
    std::unordered_set<std::uint16_t> ports_only;
    std::unordered_set<std::uint16_t> hinted;
    const MonoTime now = m_sources.now();
    {
        std::lock_guard lock(m_lock);
        m_batch_left = m_queue.size();
        for (const auto& pending : m_queue)
            if (pending.port && !hint_fresh(*pending.port, now)) wanted.insert(*pending.port);
        hinted.swap(m_hints);
        wanted.insert(hinted.begin(), hinted.end());
        // Ports no entry waits for ride along with a whole reading; read port by
        // port, they would take the budget from the next entries' ports.
        if (how == OwnerLookUp::kWholeTable || wanted.empty()) ports_only.swap(m_ports);
    }
    if (m_batch_left == 0 && ports_only.empty() && hinted.empty()) return false;
    wanted.insert(ports_only.begin(), ports_only.end());
    // One reading for every port posted since the last one, mapped or not: a
    // port may have changed hands since the map was filled.
    std::unordered_set<std::uint16_t> unnamed;
    if (!wanted.empty()) {
        unnamed = refresh_udp_owners(m_state, sorted(wanted), m_sources, how);
        m_readings.fetch_add(1, std::memory_order_relaxed);
    }
    for (std::uint16_t port : hinted)
        if (!unnamed.contains(port)) m_hint_read.insert_or_assign(port, now);
    OwnerMap owners;
    std::lock_guard lock(m_lock);
    for (std::size_t i = 0; i < m_batch_left; ++i)
        if (m_queue[i].port) wanted.insert(*m_queue[i].port);
    for (std::uint16_t port : wanted) owners.emplace(port, process_for_udp_port(m_state, port, m_sources));
    log_batch(owners, unnamed);
    return true;
}

void DnsOwnerWorker::log_batch(const OwnerMap& owners, const std::unordered_set<std::uint16_t>& unnamed) {
    // Every entry of the batch that will wait is marked now, so the next reading
    // logs them all: each entry waits at most once, and the queue keeps moving.
    using Wait = PendingDns::Wait;
    for (std::size_t i = 0; i < m_batch_left; ++i) {
        PendingDns& pending = m_queue[i];
        if (pending.wait == Wait::kWaiting)
            pending.wait = Wait::kWaited;  // this was its second reading
        else if (pending.wait == Wait::kNone && pending.port && unnamed.contains(*pending.port))
            pending.wait = Wait::kWaiting;
    }
    while (m_batch_left > 0 && m_queue.front().wait != Wait::kWaiting) log_front(owners);
    m_batch_left = 0;
}

bool DnsOwnerWorker::hint_fresh(std::uint16_t port, MonoTime now) const {
    auto read = m_hint_read.find(port);
    return read != m_hint_read.end() && now - read->second <= kHintFresh;
}

std::size_t DnsOwnerWorker::waiting_ports() const {
    const MonoTime now = m_sources.now();
    std::unordered_set<std::uint16_t> ports(m_hints.begin(), m_hints.end());
    for (const auto& pending : m_queue)
        if (pending.port && !hint_fresh(*pending.port, now)) ports.insert(*pending.port);
    return ports.empty() ? m_ports.size() : ports.size();
}

std::optional<OwnerLookUp> DnsOwnerWorker::Pace::choose(std::size_t ports, MonoTime now) {
    if (now >= window_end) {
        window_end = now + kOwnerReadingGap;
        port_look_ups_left = kPortLookUpsPerGap;
    }
    // One by one while the window allows: cheaper than a whole reading, and at once.
    if (ports <= port_look_ups_left) {
        port_look_ups_left -= ports;
        return OwnerLookUp::kPortByPort;
    }
    if (now < next_whole) return std::nullopt;
    next_whole = now + kOwnerReadingGap;
    return OwnerLookUp::kWholeTable;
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
    Pace pace;
    for (;;) {
        std::optional<OwnerLookUp> how;
        {
            std::unique_lock lock(m_lock);
            m_changed.wait(
                lock, [&] { return !m_queue.empty() || !m_ports.empty() || !m_hints.empty() || m_stopping; });
            if (m_queue.empty() && m_ports.empty() && m_hints.empty())
                return;  // stopping, and everything posted is logged
            how = pace.choose(waiting_ports(), MonoClock::now());
            if (!how && m_stopping) how = OwnerLookUp::kWholeTable;
            if (!how) {
                // Too many ports for now: they, and what comes meanwhile, share the
                // next whole reading, unless an entry comes whose port fits the budget.
                const std::size_t queued = m_queue.size();
                m_changed.wait_until(lock, pace.next_whole,
                                     [&] { return m_stopping || m_queue.size() != queued; });
                continue;
            }
        }
        run_batch(*how);
    }
}

}  // namespace skd
