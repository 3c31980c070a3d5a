// The connection list and the DNS log: fetched when the page starts and when it
// becomes visible again, replaced wholesale by every event while the page shows.
// While the page is hidden the events are dropped, so no view redraws.
//
// A list is kept as the reader of its newest payload: it is parsed when a view
// reads it, so a long DNS log costs nothing while its tab is not shown.
import { useEffect, useState, useSyncExternalStore } from "react";
import type { PayloadReader, Unlisten } from "../bridge";
import { call, subscribeReader, type Connection, type DnsEntry } from "../contract";

export interface ListFeed<T> {
  request(): Promise<T[]>;
  listen(handler: (read: PayloadReader<T[]>) => void): Promise<Unlisten>;
  // Console words of a failed request.
  failure: string;
}

export const ConnectionsFeed: ListFeed<Connection> = {
  request: () => call("get_connections"),
  listen: (handler) => subscribeReader("connections-updated", handler),
  failure: "Failed to get connections:",
};

export const DnsLogFeed: ListFeed<DnsEntry> = {
  request: () => call("get_dns_log"),
  listen: (handler) => subscribeReader("dns-updated", handler),
  failure: "Failed to get DNS log:",
};

// Starts a feed and hands every new list's reader to `replace`; returns the stop.
export function startListFeed<T>(feed: ListFeed<T>, replace: (read: PayloadReader<T[]>) => void): () => void {
  let stopped = false;
  let hidden = document.hidden;

  const request = () => {
    feed.request().then(
      (list) => {
        if (!stopped) replace(() => list);
      },
      (error) => console.error(feed.failure, error),
    );
  };
  const onVisibility = () => {
    hidden = document.hidden;
    if (!hidden) request();
  };

  request();
  const unlisten = feed.listen((read) => {
    if (!hidden && !stopped) replace(read);
  });
  document.addEventListener("visibilitychange", onVisibility);

  return () => {
    stopped = true;
    document.removeEventListener("visibilitychange", onVisibility);
    // A listener still being registered is removed as soon as it exists.
    unlisten.then((stop) => stop(), () => {});
  };
}

// The newest list of a feed, for the views that read it.
export interface ListSource<T> {
  subscribe(onChange: () => void): () => void;
  current(): PayloadReader<T[]>;
}

const NO_LIST: PayloadReader<never[]> = () => [];

function createListSource<T>(): ListSource<T> & { replace(read: PayloadReader<T[]>): void } {
  let current: PayloadReader<T[]> = NO_LIST;
  const watchers = new Set<() => void>();
  return {
    subscribe(onChange) {
      watchers.add(onChange);
      return () => watchers.delete(onChange);
    },
    current: () => current,
    replace(read) {
      current = read;
      for (const watcher of [...watchers]) watcher();
    },
  };
}

// Starts the feed with the page; the source lives as long as the component.
export function useListSource<T>(feed: ListFeed<T>): ListSource<T> {
  const [source] = useState(createListSource<T>);
  useEffect(() => startListFeed(feed, source.replace), [feed, source]);
  return source;
}

// The list itself, parsed when this component first renders its newest payload.
export function useList<T>(source: ListSource<T>): T[] {
  return useSyncExternalStore(source.subscribe, source.current)();
}

export function useListFeed<T>(feed: ListFeed<T>): T[] {
  return useList(useListSource(feed));
}
