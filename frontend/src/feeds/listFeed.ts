// The connection list and the DNS log: fetched when the page starts and when it
// becomes visible again, replaced wholesale by every event while the page shows.
// While the page is hidden the events are dropped, so no view redraws.
import { useEffect, useState } from "react";
import type { Unlisten } from "../bridge";
import { call, subscribe, type Connection, type DnsEntry } from "../contract";

export interface ListFeed<T> {
  request(): Promise<T[]>;
  listen(handler: (list: T[]) => void): Promise<Unlisten>;
  // Console words of a failed request.
  failure: string;
}

export const ConnectionsFeed: ListFeed<Connection> = {
  request: () => call("get_connections"),
  listen: (handler) => subscribe("connections-updated", handler),
  failure: "Failed to get connections:",
};

export const DnsLogFeed: ListFeed<DnsEntry> = {
  request: () => call("get_dns_log"),
  listen: (handler) => subscribe("dns-updated", handler),
  failure: "Failed to get DNS log:",
};

// Starts a feed and hands every new list to `replace`; returns the stop.
export function startListFeed<T>(feed: ListFeed<T>, replace: (list: T[]) => void): () => void {
  let stopped = false;
  let hidden = document.hidden;

  const request = () => {
    feed.request().then(
      (list) => {
        if (!stopped) replace(list);
      },
      (error) => console.error(feed.failure, error),
    );
  };
  const onVisibility = () => {
    hidden = document.hidden;
    if (!hidden) request();
  };

  request();
  const unlisten = feed.listen((list) => {
    if (!hidden && !stopped) replace(list);
  });
  document.addEventListener("visibilitychange", onVisibility);

  return () => {
    stopped = true;
    document.removeEventListener("visibilitychange", onVisibility);
    // A listener still being registered is removed as soon as it exists.
    unlisten.then((stop) => stop(), () => {});
  };
}

export function useListFeed<T>(feed: ListFeed<T>): T[] {
  const [list, setList] = useState<T[]>([]);
  useEffect(() => startListFeed(feed, setList), [feed]);
  return list;
}
