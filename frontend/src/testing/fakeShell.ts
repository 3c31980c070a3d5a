// Test support: the native shell's side of the page's message channel. The page
// talks to the shell only through window.webkit.messageHandlers.ipc and
// window.__skd_dispatch, so tests install this in their place and keep every
// module of the page real.
import "../bridge";

export interface SentMessage {
  cmd: string;
  args: Record<string, unknown>;
}

// An answer per command name: a value, or a function of the arguments that
// returns the value or throws the rejection. Unnamed commands answer null.
export type Answers = Record<string, unknown>;

export interface FakeShell {
  sent: SentMessage[];
  commands(): string[];
  answers: Answers;
  emit(event: string, payload: unknown): void;
}

export function installFakeShell(answers: Answers = {}): FakeShell {
  const shell: FakeShell = {
    sent: [],
    answers,
    commands: () => shell.sent.map((m) => m.cmd),
    emit: (event, payload) => window.__skd_dispatch!(event, JSON.stringify(payload)),
  };
  window.webkit = {
    messageHandlers: {
      ipc: {
        postMessage(message) {
          shell.sent.push(message);
          const answer = shell.answers[message.cmd];
          try {
            return Promise.resolve(typeof answer === "function" ? answer(message.args) : (answer ?? null));
          } catch (rejection) {
            return Promise.reject(rejection);
          }
        },
      },
    },
  };
  return shell;
}

// Lets every answer and listener registration already under way settle.
export async function settle(): Promise<void> {
  for (let i = 0; i < 10; i++) await Promise.resolve();
}

let hidden = false;
Object.defineProperty(document, "hidden", { configurable: true, get: () => hidden });

// Shows or hides the page as a window hidden to the tray would.
export function setPageHidden(value: boolean): void {
  hidden = value;
  document.dispatchEvent(new Event("visibilitychange"));
}
