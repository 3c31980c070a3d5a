// Long reads done in short slices, so a click, a wheel step or a key that comes
// during one waits for a slice, not for the whole read. A read is written as a
// generator that yields now and then; a slice runs it until its time is up.

export type Steps<R> = Generator<void, R, void>;

// Time a slice may take before it gives the page back (React's own render
// slices are 5 ms).
export const SLICE_MS = 4;

// Runs `steps` to the end at once.
export function finish<R>(steps: Steps<R>): R {
  for (;;) {
    const step = steps.next();
    if (step.done) return step.value;
  }
}

export interface SlicedRun {
  // Runs what is left at once; `done` is called before this returns.
  finish(): void;
  // Drops what is left; `done` is never called.
  cancel(): void;
}

// Longest wait for a frame before the next slice runs anyway: a window that is
// hidden draws no frames, and its lists are still read as they arrive.
export const FRAME_WAIT_MS = 100;

// Calls `next` in a task of its own once the next frame is drawn; the answer
// cancels it. A chain of slices posted straight after one another holds off
// the web view's drawing until it ends (the scroll or the key that came
// meanwhile shows that late); a frame between slices lets each input be drawn
// within a slice of its coming.
function afterNextFrame(next: () => void): () => void {
  let channel: MessageChannel | null = null;
  const run = () => {
    cancel();
    channel = new MessageChannel();
    channel.port1.onmessage = () => {
      cancel();
      next();
    };
    channel.port2.postMessage(null);
  };
  let frame = requestAnimationFrame(run);
  let timer: ReturnType<typeof setTimeout> | undefined = setTimeout(run, FRAME_WAIT_MS);
  function cancel() {
    if (frame) cancelAnimationFrame(frame);
    clearTimeout(timer);
    frame = 0;
    timer = undefined;
    channel?.port1.close();
    channel = null;
  }
  return cancel;
}

// Runs `steps` in slices of about SLICE_MS, the first one at once and each
// further one in a task of its own after the next frame, then hands the result to `done` (at once
// when the first slice ends it).
export function runInSlices<R>(steps: Steps<R>, done: (result: R) => void): SlicedRun {
  let ended = false;
  let pending: (() => void) | null = null;
  const end = () => {
    ended = true;
    pending?.();
    pending = null;
  };
  const slice = () => {
    pending = null;
    if (ended) return;
    const deadline = performance.now() + SLICE_MS;
    for (;;) {
      const step = steps.next();
      if (step.done) {
        end();
        done(step.value);
        return;
      }
      if (performance.now() >= deadline) break;
    }
    pending = afterNextFrame(slice);
  };
  slice();
  return {
    finish() {
      if (ended) return;
      end();
      done(finish(steps));
    },
    cancel() {
      if (ended) return;
      end();
      steps.return(undefined as never);
    },
  };
}
