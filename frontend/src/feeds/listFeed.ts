// The connection list and the DNS log: fetched when the page starts and when it
// becomes visible again, replaced wholesale by every event while the page shows.
// While the page is hidden the events are dropped, so no view redraws.
//
// An event's list stays the text it arrived as: only the fields the views
// derive from are read out of it, and the views parse the records they draw.
// While a view shows the list, a new text is read in slices as it arrives and
// handed to the views as a transition: React draws it in slices too, and a
// click, wheel step or key that comes meanwhile is answered first. Every view
// of a feed draws from the one list it was handed, so counts and rows agree.
import { startTransition, useEffect, useState } from "react";
import type { Unlisten } from "../bridge";
import { call, subscribeText, type DnsEntry } from "../contract";
import { connectionTextSteps, dnsTextSteps, type ConnectionIndex, type ListText } from "./listIndex";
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
import { finish, runInSlices, type SlicedRun, type Steps } from "./slices";

export interface ListFeed<S, I = unknown> {
  // The list a command answers, already parsed by the channel.
  request(): Promise<S>;
  listen(handler: (payloadJson: string) => void): Promise<Unlisten>;
  // Reads an event's text in steps: the text as read, or null when it holds no
  // list. Records unchanged since `previous` (the text read before) are taken
  // from it, not read again.
  readText(payloadJson: string, previous: ListText<I> | null): Steps<ListText<I> | null>;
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
  readText: connectionTextSteps,
  ofText: connectionsOfText,
  empty: NO_CONNECTIONS,
  failure: "Failed to get connections:",
  unreadable: "An update without a connection list:",
};

export const DnsLogFeed: ListFeed<Rows<DnsEntry>, string[]> = {
  request: () => call("get_dns_log").then(rowsOf),
  listen: (handler) => subscribeText("dns-updated", handler),
  readText: dnsTextSteps,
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

// An event's text is read in slices as it arrives, also while no view shows
// it (the DNS log behind another tab): a switch to that tab then finds it read
// against the list just before, not against one read long ago, whose records
// would all have to be walked again at the click.
function createListSource<S, I>(feed: ListFeed<S, I>): ListSource<S> & ListSink<S> {
  let current = feed.empty;
  // The newest text, until it is read.
  let unread: string | null = null;
  // Its read under way, if one is.
  let reading: SlicedRun | null = null;
  // The text `current` was read from; none after a command's answer.
  let currentText: ListText<I> | null = null;
  const watchers = new Set<() => void>();
  const changed = () => {
    for (const watcher of [...watchers]) watcher();
  };
  // Set while a view that is drawing asks for the rest of a read.
  let asked = false;
  const accept = (payloadJson: string, read: ListText<I> | null) => {
    if (read === null) console.error(feed.unreadable, payloadJson.slice(0, 80));
    else {
      currentText = read;
      current = feed.ofText(read);
    }
    unread = null;
    reading = null;
  };
  const dropUnread = () => {
    reading?.cancel();
    reading = null;
    unread = null;
  };
  return {
    subscribe(onChange) {
      watchers.add(onChange);
      return () => watchers.delete(onChange);
    },
    current() {
      if (reading) {
        // A view asks before the read is done: the rest is read now, and the
        // other views hear of it once the asking view has drawn.
        asked = true;
        try {
          reading.finish();
        } finally {
          asked = false;
        }
        queueMicrotask(changed);
      } else if (unread !== null) accept(unread, finish(feed.readText(unread, currentText)));
      return current;
    },
    replace(list) {
      dropUnread();
      currentText = null;
      current = list;
      changed();
    },
    replaceText(payloadJson) {
      // The same list as the last one: nothing to read, nothing to draw.
      if (payloadJson === (unread ?? currentText?.text)) return;
      dropUnread();
      unread = payloadJson;
      let ended = false;
      const run = runInSlices(feed.readText(payloadJson, currentText), (read) => {
        ended = true;
        accept(payloadJson, read);
        if (!asked) changed();
      });
      if (!ended) reading = run;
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

// The list as the view last drew it. A new list comes as a transition: drawn
// in slices, given up for input that comes meanwhile and drawn again after.
export function useList<S>(source: ListSource<S>): S {
  const [list, setList] = useState(source.current);
  useEffect(() => {
    const update = () => startTransition(() => setList(source.current()));
    // A list that came between the first draw and now.
    update();
    return source.subscribe(update);
  }, [source]);
  return list;
}

export function useListFeed<S, I = unknown>(feed: ListFeed<S, I>): S {
  return useList(useListSource(feed));
}
