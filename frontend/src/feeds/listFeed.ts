// The connection list and the DNS log: fetched when the page starts and when it
// becomes visible again, replaced wholesale by every event while the page shows.
// While the page is hidden the events are dropped, so no view redraws.
//
// An event's list stays the text it arrived as: only the fields the views
// derive from are read out of it, when a view first asks for the list, and the
// views parse the records they draw.
import { useEffect, useState, useSyncExternalStore } from "react";
import type { Unlisten } from "../bridge";
import { call, subscribeText, type DnsEntry } from "../contract";
import { indexConnectionText, indexDnsText } from "./listIndex";
import {
  connectionsOfList,
  connectionsOfText,
  dnsRowsOfText,
  NO_CONNECTIONS,
  NO_ROWS,
  rowsOf,
  type ConnectionsSnapshot,
  type Rows,
} from "./rows";

export interface ListFeed<S> {
  // The list a command answers, already parsed by the channel.
  request(): Promise<S>;
  listen(handler: (payloadJson: string) => void): Promise<Unlisten>;
  // The list of an event's text, or null when the text holds no list.
  fromText(payloadJson: string): S | null;
  empty: S;
  // Console words of a failed request, and of an event without a list.
  failure: string;
  unreadable: string;
}

function orNull<T, S>(value: T | null, make: (value: T) => S): S | null {
  return value === null ? null : make(value);
}

export const ConnectionsFeed: ListFeed<ConnectionsSnapshot> = {
  request: () => call("get_connections").then(connectionsOfList),
  listen: (handler) => subscribeText("connections-updated", handler),
  fromText: (text) => orNull(indexConnectionText(text), connectionsOfText),
  empty: NO_CONNECTIONS,
  failure: "Failed to get connections:",
  unreadable: "An update without a connection list:",
};

export const DnsLogFeed: ListFeed<Rows<DnsEntry>> = {
  request: () => call("get_dns_log").then(rowsOf),
  listen: (handler) => subscribeText("dns-updated", handler),
  fromText: (text) => orNull(indexDnsText(text), dnsRowsOfText),
  empty: NO_ROWS,
  failure: "Failed to get DNS log:",
  unreadable: "An update without a DNS log:",
};

// The newest list of a feed, for the views that read it.
export interface ListSource<S> {
  subscribe(onChange: () => void): () => void;
  current(): S;
}

interface ListSink<S> {
  replace(list: S): void;
  replaceText(payloadJson: string): void;
}

// An event's text is read when a view first asks for the list, so a list no
// view shows (the DNS log behind another tab) costs nothing but its arrival.
function createListSource<S>(feed: ListFeed<S>): ListSource<S> & ListSink<S> {
  let current = feed.empty;
  let unread: string | null = null;
  const watchers = new Set<() => void>();
  const changed = () => {
    for (const watcher of [...watchers]) watcher();
  };
  return {
    subscribe(onChange) {
      watchers.add(onChange);
      return () => watchers.delete(onChange);
    },
    current() {
      if (unread !== null) {
        const list = feed.fromText(unread);
        if (list === null) console.error(feed.unreadable, unread.slice(0, 80));
        else current = list;
        unread = null;
      }
      return current;
    },
    replace(list) {
      unread = null;
      current = list;
      changed();
    },
    replaceText(payloadJson) {
      unread = payloadJson;
      changed();
    },
  };
}

// Starts a feed; returns the stop.
function startListFeed<S>(feed: ListFeed<S>, sink: ListSink<S>): () => void {
  let stopped = false;
  let hidden = document.hidden;

  const request = () => {
    feed.request().then(
      (list) => {
        if (!stopped) sink.replace(list);
      },
      (error) => console.error(feed.failure, error),
    );
  };
  const onVisibility = () => {
    hidden = document.hidden;
    if (!hidden) request();
  };

  request();
  const unlisten = feed.listen((payloadJson) => {
    if (!hidden && !stopped) sink.replaceText(payloadJson);
  });
  document.addEventListener("visibilitychange", onVisibility);

  return () => {
    stopped = true;
    document.removeEventListener("visibilitychange", onVisibility);
    // A listener still being registered is removed as soon as it exists.
    unlisten.then(
      (stop) => stop(),
      () => {},
    );
  };
}

// Starts the feed with the page; the source lives as long as the component.
export function useListSource<S>(feed: ListFeed<S>): ListSource<S> {
  const [source] = useState(() => createListSource(feed));
  useEffect(() => startListFeed(feed, source), [feed, source]);
  return source;
}

export function useList<S>(source: ListSource<S>): S {
  return useSyncExternalStore(source.subscribe, source.current);
}

export function useListFeed<S>(feed: ListFeed<S>): S {
  return useList(useListSource(feed));
}
