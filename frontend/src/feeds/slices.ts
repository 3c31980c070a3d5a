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

// Runs `steps` in slices of about SLICE_MS, the first one at once and each
// further one in a task of its own, then hands the result to `done` (at once
// when the first slice ends it).
export function runInSlices<R>(steps: Steps<R>, done: (result: R) => void): SlicedRun {
  let ended = false;
  let channel: MessageChannel | null = null;
  const end = () => {
    ended = true;
    channel?.port1.close();
    channel?.port2.close();
  };
  const slice = () => {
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
    if (!channel) {
      channel = new MessageChannel();
      channel.port1.onmessage = slice;
    }
    channel.port2.postMessage(null);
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
