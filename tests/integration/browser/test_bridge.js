// Stands in for the native shell when the page runs in Chromium: answers the
// page's commands with fixtures and delivers events the way the shell does
// (window.__skd_dispatch with the payload as JSON text). Injected before the
// page's scripts; window.__skdTest drives it from the test.
(() => {
  const SEED = globalThis.__SKD_SEED__ || {};
  const LONG = "a-very-long-host-name-that-never-fits.example-subdomain.example.org";
  const connection = (i) => ({
    id: `192.168.1.10:${40000 + i}->203.0.113.${i % 250}:443/TCP`,
    proto: i % 6 === 1 ? "HTTPS" : i % 5 === 0 ? "UDP" : "TCP",
    localIp: "192.168.1.10",
    localPort: 40000 + i,
    ip: `203.0.113.${i % 250}`,
    port: i % 6 === 1 ? 8443 : 443,
    hostname: i % 3 === 0 ? LONG : `host${i}.example.com`,
    process: i % 4 === 0 ? "an-unusually-long-process-name-for-layout.exe" : `proc${i % 17}.exe`,
    pid: 1000 + i,
    icon: "",
    country: ["US", "DE", "JP", "BR", ""][i % 5],
    org: "Example Networks Incorporated With A Long Name",
    asn: "AS64500",
    bytesIn: i * 123457,
    bytesOut: i * 7654,
    domainAge: "",
    infra: "Example Networks Incorporated With A Long Name",
    flags: i % 7 === 0 ? ["UNSIGNED", "SUSPICIOUS_PORT", "HIGH_ENTROPY_DOMAIN"] : [],
    threatScore: [0, 10, 35, 65, 90][i % 5],
    signer: i % 2 ? "Example Signer Ltd" : "",
    source: i % 5 === 0 ? "capture" : "table",
    firstSeen: "2026-01-01T10:00:00Z",
    lastSeen: "2026-01-01T10:05:00Z",
    state: "ESTABLISHED",
    vtStatus: ["clean", "malicious", "pending", "not-found", "error"][i % 5],
    vtDetections: i % 5 === 1 ? 12 : 0,
    vtTotal: i % 5 === 1 ? 70 : 0,
  });
  const dnsEntry = (i) => ({
    id: `dns-${i}`,
    timestamp: "2026-01-01T10:00:00Z",
    domain: i % 3 === 0 ? LONG : `name${i}.example.com`,
    type: ["A", "AAAA", "CNAME", "MX"][i % 4],
    responseIps: i % 2 ? ["203.0.113.5", "2001:db8::1234:5678:9abc:def0"] : [],
    ip: i % 2 ? "2001:db8::abcd:1234" : "192.168.1.1",
    ttl: i % 2 ? 300 : null,
    process: `proc${i % 17}.exe`,
    pid: 1000 + i,
    suspicious: i % 6 === 0,
  });
  const list = (n, make) => Array.from({ length: n }, (_, i) => make(i));

  const state = {
    connections: list(SEED.connections ?? 40, connection),
    dns: list(SEED.dns ?? 30, dnsEntry),
    calls: [],
    lastSize: null,
    totals: { bytesIn: 0, bytesOut: 0 },
  };
  const answers = {
    get_connections: () => state.connections,
    get_dns_log: () => state.dns,
    get_adapters: () => [
      { name: "eth0", description: "Intel(R) Ethernet Connection with a long adapter description" },
      { name: "veth0", description: "Virtual Ethernet veth0 \u2014 10.203.0.1" },
      { name: "lo", description: "Loopback lo \u2014 127.0.0.1" },
    ],
    get_app_status: () => ({ capturing: false, connectionCount: state.connections.length, dnsLogCount: state.dns.length }),
    start_capture: (args) => `Capture started on ${args.adapter}`,
    stop_capture: () => "Capture stopped",
    get_bandwidth: () => state.totals,
    get_vt_api_key: () => ({ keyPresent: false }),
    set_vt_api_key: () => "API key saved",
    scan_vt: () => ({ cached: false, detections: 0, hash: "0".repeat(64), status: "clean", total: 70 }),
    export_data: () => "Exported to Downloads",
    "plugin:window|set_size": (args) => ((state.lastSize = args), null),
    "plugin:window|scale_factor": () => 1,
    "plugin:window|outer_position": () => ({ x: 0, y: 0 }),
    "plugin:window|available_monitors": () => [
      { name: "screen", position: { x: 0, y: 0 }, size: { width: 1920, height: 1080 }, scaleFactor: 1 },
    ],
  };
  window.webkit = {
    messageHandlers: {
      ipc: {
        postMessage({ cmd, args }) {
          state.calls.push(cmd);
          const answer = answers[cmd];
          return Promise.resolve(answer ? answer(args || {}) : null);
        },
      },
    },
  };
  const emit = (event, payload) => window.__skd_dispatch?.(event, JSON.stringify(payload));
  window.__skdTest = {
    state,
    emit,
    // One bandwidth event: the totals grow by the given bytes.
    bandwidth(bytesIn, bytesOut) {
      state.totals = { bytesIn: state.totals.bytesIn + bytesIn, bytesOut: state.totals.bytesOut + bytesOut };
      emit("bandwidth-updated", state.totals);
    },
    replaceLists(connections, dns) {
      state.connections = list(connections, connection);
      state.dns = list(dns, dnsEntry);
      emit("connections-updated", state.connections);
      emit("dns-updated", state.dns);
    },
  };
})();
