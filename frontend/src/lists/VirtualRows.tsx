// Windowed rendering shared by the three lists: the list fills the content area,
// scrolls itself and mounts only the rows in view (plus a few either side), each
// at its measured place, so a log or list of thousands costs what a screenful does.
// Rows keep their order and their sticky head; a row's height is measured once it
// is drawn, so rows of different heights sit exactly as in a plain column.
import { useCallback, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { measureElement, observeElementRect, useVirtualizer, type Rect } from "@tanstack/react-virtual";
import "./rows.css";

// Rows mounted beyond each edge of the view, so a fast scroll shows no gap.
const OVERSCAN = 8;

// The list box's size as last seen. A list shown again (another tab chosen)
// fills the same box: its first render already lays out the rows in view,
// instead of rendering none, measuring the box and rendering again at once.
let lastBox: Rect = { width: 0, height: 0 };
const observeBox: typeof observeElementRect = (instance, onRect) =>
  observeElementRect(instance, (rect) => {
    lastBox = rect;
    onRect(rect);
  });

export interface VirtualRowsProps {
  // One per row, in order.
  keys: readonly string[];
  // A first guess of a row's height before it is measured.
  estimateSize: number;
  // Changes whenever every row's height may change (display mode): measured sizes are dropped.
  layoutKey: string;
  head?: ReactNode;
  // Shown under the head instead of rows.
  placeholder?: ReactNode;
  // `firstVisible`: index of the first row in view, for effects that follow the view.
  renderRow(index: number, firstVisible: number): ReactNode;
}

export function VirtualRows(props: VirtualRowsProps) {
  const { keys, estimateSize, layoutKey, head, placeholder, renderRow } = props;
  const count = keys.length;
  // Stable while the keys are: the virtualizer works out every row's place
  // again whenever this changes, and it renders on every scroll step.
  const getItemKey = useCallback((index: number) => keys[index], [keys]);
  const scrollRef = useRef<HTMLDivElement>(null);
  const bodyRef = useRef<HTMLDivElement>(null);
  // Distance from the top of the scrolled content to the first row: the head's height.
  const [bodyTop, setBodyTop] = useState(0);
  // Rows of one display mode are nearly all of one height: the first row measured
  // in a mode is the guess for every row not yet drawn, so a row coming into view
  // (after an update or a scroll) mostly measures as guessed and moves nothing.
  const typical = useRef<{ layoutKey: string; size: number } | null>(null);
  const learned = typical.current?.layoutKey === layoutKey ? typical.current.size : null;

  const virtualizer = useVirtualizer({
    count,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => learned ?? estimateSize,
    measureElement: (element, entry, instance) => {
      const size = measureElement(element, entry, instance);
      if (typical.current?.layoutKey !== layoutKey && size > 0) typical.current = { layoutKey, size };
      return size;
    },
    getItemKey,
    initialRect: lastBox,
    observeElementRect: observeBox,
    overscan: OVERSCAN,
    scrollMargin: bodyTop,
  });

  const empty = count === 0;
  useLayoutEffect(() => {
    const top = bodyRef.current?.offsetTop ?? 0;
    if (top !== bodyTop) setBodyTop(top);
  }, [bodyTop, layoutKey, empty]);

  const firstLayout = useRef(layoutKey);
  useLayoutEffect(() => {
    if (firstLayout.current === layoutKey) return;
    firstLayout.current = layoutKey;
    virtualizer.measure();
  }, [layoutKey, virtualizer]);

  useForgetGoneSizes(virtualizer.itemSizeCache, keys);

  const items = virtualizer.getVirtualItems();
  const firstVisible = virtualizer.range?.startIndex ?? 0;
  return (
    <div ref={scrollRef} data-testid="list-scroll" className="list-scroll">
      {head}
      {empty ? (
        placeholder
      ) : (
        <div ref={bodyRef} className="virtual-body" style={{ height: virtualizer.getTotalSize() }}>
          {items.map((item) => (
            <div
              key={item.key}
              data-index={item.index}
              ref={virtualizer.measureElement}
              className="virtual-row"
              style={{ top: item.start - virtualizer.options.scrollMargin }}
            >
              {renderRow(item.index, firstVisible)}
            </div>
          ))}
        </div>
      )}
    </div>
  );
}

// The virtualizer remembers the height of every row it ever measured by key; a
// DNS log that turns over for hours would keep thousands of gone ids. Drop them
// once they clearly outnumber the rows present.
function useForgetGoneSizes(sizes: Map<string | number | bigint, number>, keys: readonly string[]) {
  useLayoutEffect(() => {
    if (sizes.size <= 2 * keys.length + 1000) return;
    const present = new Set<string>(keys);
    for (const key of sizes.keys()) if (!present.has(key as string)) sizes.delete(key);
  }, [sizes, keys]);
}
