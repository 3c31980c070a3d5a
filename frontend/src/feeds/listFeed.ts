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
import { indexConnectionText, indexDnsText, type ConnectionIndex, type ListText } from "./listIndex";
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

export interface ListFeed<S, I = unknown> {
  // The list a command answers, already parsed by the channel.
  request(): Promise<S>;
  listen(handler: (payloadJson: string) => void): Promise<Unlisten>;
  // An event's text as read, or null when it holds no list. Records unchanged
  // since `previous` (the text read before) are taken from it, not read again.
  readText(payloadJson: string, previous: ListText<I> | null): ListText<I> | null;
  // The list the views get of a text read.
  ofText(listText: ListText<I>): S;
  empty: S;
  // Console words of a failed request, and of an event without a list.
  failure: string;
  unreadable: string;
}

export const ConnectionsFeed: ListFeed<ConnectionsSnapshot, ConnectionIndex> = {
  request: () => call("get_connections").then(connectionsOfList),
  listen: (handler) => subscribeText("connections-updated", handler),
  readText: indexConnectionText,
  ofText: connectionsOfText,
  empty: NO_CONNECTIONS,
  failure: "Failed to get connections:",
  unreadable: "An update without a connection list:",
};

export const DnsLogFeed: ListFeed<Rows<DnsEntry>, string[]> = {
  request: () => call("get_dns_log").then(rowsOf),
  listen: (handler) => subscribeText("dns-updated", handler),
  readText: indexDnsText,
  ofText: dnsRowsOfText,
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
function createListSource<S, I>(feed: ListFeed<S, I>): ListSource<S> & ListSink<S> {
  let current = feed.empty;
  let unread: string | null = null;
  // The text `current` was read from; none after a command's answer.
  let currentText: ListText<I> | null = null;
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
        const read = feed.readText(unread, currentText);
        if (read === null) console.error(feed.unreadable, unread.slice(0, 80));
        else {
          currentText = read;
          current = feed.ofText(read);
        }
        unread = null;
      }
      return current;
    },
    replace(list) {
      unread = null;
      currentText = null;
      current = list;
      changed();
    },
    replaceText(payloadJson) {
      // The same list as the last one: nothing to read, nothing to draw.
      if (payloadJson === (unread ?? currentText?.text)) return;
      unread = payloadJson;
      changed();
    },
  };
}

// Starts a feed; returns the stop.
function startListFeed<S, I>(feed: ListFeed<S, I>, sink: ListSink<S>): () => void {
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
export function useListSource<S, I>(feed: ListFeed<S, I>): ListSource<S> {
  const [source] = useState(() => createListSource(feed));
  useEffect(() => startListFeed(feed, source), [feed, source]);
  return source;
}

export function useList<S>(source: ListSource<S>): S {
  return useSyncExternalStore(source.subscribe, source.current);
}

export function useListFeed<S, I = unknown>(feed: ListFeed<S, I>): S {
  return useList(useListSource(feed));
}
