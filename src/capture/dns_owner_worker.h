#pragma once
// Finds the owners of DNS messages' local ports off the capture thread. Every
// message with a local side is posted here, without waiting; the worker reads
// the OS table for every port posted meanwhile at once (the map's owner of a
// port is confirmed too: the port may have changed hands), then appends the
// messages' entries to the DNS log in the order they were posted. While anything
// posted is not yet in the log, messages without a local side are posted too,
// so the log keeps the order in which the capture saw the messages.
//
// An entry whose port's socket was found without its owner (the owner search
// was cut at its budget, by a busy machine or many descriptors) waits for one
// more reading, and the entries behind it with it, so that the log keeps its order.
//
// A resolver's socket lives only from its query to shortly after the answer
// (a few milliseconds): the owner must be read while the query is unanswered.
// So a few ports are read at once, port by port, without the whole table; only
// when more ports wait than that allows does the worker wait for the next
// whole reading, which starts at most once per kOwnerReadingGap.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "capture/udp_owner.h"
#include "state/app_state.h"

namespace skd {

// The worker's table readings start at least this far apart. A burst of messages
// on ports that no socket holds (and so never enter the map) would otherwise keep
// a core reading; the ports posted in between share the next reading.
inline constexpr std::chrono::milliseconds kOwnerReadingGap{15};

// Ports read one by one (see OwnerLookUp) per kOwnerReadingGap, besides the whole
// reading: a resolver's queries come a few at a time; a burst beyond this shares the next whole reading.
inline constexpr std::size_t kPortLookUpsPerGap = 8;

// A port a hint had read (its owner found) this recently is not read again for
// an entry: the entry's frame is the one the hint stood for, or a later hint read
// the port again. Longer than a frame takes from the hint to the main ring's
// block, the helper's notice and the worker's queue.
inline constexpr std::chrono::milliseconds kHintFresh{50};

// At most this many entries wait for their owner. Beyond it the oldest waiting
// entry goes to the log at once without an owner: the worker has fallen behind
// the capture, and a message late to the log is better than one never logged.
inline constexpr std::size_t kPendingDnsLimit = kDnsLogCapacity;

// The entry of one DNS message waiting for its owner, or for entries before it.
struct PendingDns {
    std::optional<std::uint16_t> port;  // the local port to look up; nothing when the owner is known
    std::optional<PortOwner> owner;     // the known owner, when `port` is empty
    DnsEntry entry;
    // A reading found its port's socket but not the socket's owner: the search
    // may have been cut at its budget, and goes on at the next reading, which
    // this entry waits for (once: after it, it is logged with what is known).
    enum class Wait : std::uint8_t { kNone, kWaiting, kWaited } wait = Wait::kNone;
};

class DnsOwnerWorker {
public:
    // Both are used until the worker ends.
    DnsOwnerWorker(AppState& state, const ProcessSources& sources);
    DnsOwnerWorker(AppState& state, ProcessSources&& sources) = delete;
    // Stops the thread after it has logged everything posted.
    ~DnsOwnerWorker();
    DnsOwnerWorker(const DnsOwnerWorker&) = delete;
    DnsOwnerWorker& operator=(const DnsOwnerWorker&) = delete;

    // Starts the worker's thread; without it, posts wait for run_batch(). The
    // thread reads the OS tables of the network namespace of the thread that starts it.
    void start();

    // Capture thread: true when everything posted is in the log, so an entry
    // whose owner is known may go straight to the log.
    bool idle() const { return m_in_flight.load(std::memory_order_acquire) == 0; }
    // Capture thread. When kPendingDnsLimit entries already wait, the oldest is
    // logged at once with the owner it has (none when it waits for a look-up).
    void post(PendingDns pending);
    // Capture thread: posts from here on wait on the capture thread, and
    // send_held() hands them over together: one lock and at most one wake-up of
    // the worker a read of many frames, not one a message (their owners are
    // read early from hints). Meanwhile idle() is false, so no later entry
    // passes them on its way to the log.
    void hold_posts() { m_holding = true; }
    void send_held();
    // Capture thread: a port whose owner is wanted for no entry (a message the
    // log does not take), so that its process is cached. Each port once a reading.
    void look_up(std::uint16_t port);

    // Any thread: the local port of a DNS frame seen early (dns_hint.h), whose
    // socket may close within milliseconds: read at the next reading, beside the
    // waiting entries' ports, before the entry it stands for comes.
    void hint(std::uint16_t port);

    // Looks up and logs everything posted so far, on the calling thread; false
    // when nothing was waiting.
    bool run_batch(OwnerLookUp how = OwnerLookUp::kWholeTable);

    // How many OS table readings this worker made (each for one batch of ports).
    std::uint64_t readings() const { return m_readings.load(std::memory_order_relaxed); }

private:
    // When the worker thread may read: whole readings kOwnerReadingGap apart, and
    // kPortLookUpsPerGap ports one by one in each window of that length.
    struct Pace {
        MonoTime next_whole{};
        MonoTime window_end{};
        std::size_t port_look_ups_left = 0;
        // How to read `ports` ports at `now`; nothing: wait for next_whole.
        std::optional<OwnerLookUp> choose(std::size_t ports, MonoTime now);
    };

    void run();
    // Under m_lock: how many distinct ports the next batch would read port by
    // port: the waiting entries', or when none wait, those of look_up().
    std::size_t waiting_ports() const;
    // Worker thread: whether a hint's reading found `port`'s owner within kHintFresh.
    bool hint_fresh(std::uint16_t port, MonoTime now) const;
    // Under m_lock: logs the oldest waiting entry, with `owners` for its port.
    void log_front(const std::unordered_map<std::uint16_t, std::optional<PortOwner>>& owners);
    // Under m_lock: logs the entries of the batch just read, in order, up to the
    // first that waits for another reading of a port in `unnamed`.
    void log_batch(const std::unordered_map<std::uint16_t, std::optional<PortOwner>>& owners,
                   const std::unordered_set<std::uint16_t>& unnamed);

    // Under m_lock: post() of one entry, without the wake-up; true when the queue was empty.
    bool enqueue(PendingDns pending);

    AppState& m_state;
    const ProcessSources& m_sources;
    // Capture thread only: posts held until send_held().
    bool m_holding = false;
    std::vector<PendingDns> m_held;
    std::atomic<std::uint64_t> m_in_flight{0};
    std::atomic<std::uint64_t> m_readings{0};
    // Guards m_queue, m_batch_left, m_ports, m_stopping, m_running. Held while
    // entries leave m_queue for the log (taken before the log's lock), so that
    // they reach it in the order they were posted.
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<PendingDns> m_queue;
    std::size_t m_batch_left = 0;               // entries at the front of m_queue the running batch looks up
    std::unordered_set<std::uint16_t> m_ports;  // from look_up
    std::unordered_set<std::uint16_t> m_hints;  // from hint
    // Worker thread: when a hint's reading found each port's owner.
    std::unordered_map<std::uint16_t, MonoTime> m_hint_read;
    bool m_stopping = false;
    bool m_running = false;
};

}  // namespace skd
