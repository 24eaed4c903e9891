// One sign-in: its number, its user, its timers and its socket. Everything the signed-in page
// starts runs through its session, so `end()` stops all of it at once and nothing of an ended
// sign-in acts over the sign-in screen: its timers stop, its actions are dropped and the replies
// of its calls never reach their callers.
import type { Connection } from "./socket";
import type { Action } from "./actions";
import { dispatch } from "./store";

/** How a session calls a native command (the bridge's `invoke`). */
export type Invoke = <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>;

const noBridge: Invoke = () => Promise.reject("The native bridge is not available");

export type Timer = ReturnType<typeof setTimeout>;

export class Session {
  readonly id: number;
  readonly username: string;
  private timers = new Set<Timer>();
  private ended = false;
  private link: Connection | null = null;
  private named = new Map<string, Timer>();

  constructor(
    id: number,
    username: string,
    private readonly invoke: Invoke = noBridge,
  ) {
    this.id = id;
    this.username = username;
  }

  /** The sign-in is still the current one. */
  active(): boolean {
    return !this.ended && current === this;
  }

  /** `fn` every `ms` milliseconds until cleared or the session ends. */
  every(ms: number, fn: () => void): Timer {
    const id = setInterval(() => {
      if (this.active()) fn();
    }, ms);
    if (this.ended) clearInterval(id);
    else this.timers.add(id);
    return id;
  }

  /** `fn` once, `ms` milliseconds from now, unless cleared or the session ended. */
  after(ms: number, fn: () => void): Timer {
    const id = setTimeout(() => {
      this.timers.delete(id);
      if (this.active()) fn();
    }, ms);
    if (this.ended) clearTimeout(id);
    else this.timers.add(id);
    return id;
  }

  /** `fn` every `ms` milliseconds under `name`, replacing the timer of that name. */
  repeat(name: string, ms: number, fn: () => void): void {
    this.stop(name);
    if (!this.ended) this.named.set(name, this.every(ms, fn));
  }

  /** `fn` once, `ms` milliseconds from now, under `name`, replacing the timer of that name. */
  once(name: string, ms: number, fn: () => void): void {
    this.stop(name);
    if (this.ended) return;
    this.named.set(
      name,
      this.after(ms, () => {
        this.named.delete(name);
        fn();
      }),
    );
  }

  /** Stops the timer of that name, if one is set. */
  stop(name: string): void {
    this.clear(this.named.get(name));
    this.named.delete(name);
  }

  has(name: string): boolean {
    return this.named.has(name);
  }

  /** The action, while this is the current sign-in; one of an ended sign-in is dropped. */
  dispatch(action: Action): void {
    if (this.active()) dispatch(action);
  }

  /** A command of this sign-in: its reply or failure reaches the caller only while the sign-in is current, else never. */
  call<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    return new Promise<T>((resolve, reject) =>
      this.invoke<T>(cmd, args).then(
        (v) => this.active() && resolve(v),
        (e) => this.active() && reject(e),
      ),
    );
  }

  clear(id: Timer | null | undefined): void {
    if (id == null) return;
    clearTimeout(id);
    clearInterval(id);
    this.timers.delete(id);
  }

  /** The number of timers still set (for the tests). */
  get running(): number {
    return this.timers.size;
  }

  set socket(link: Connection | null) {
    this.link?.close();
    this.link = link;
  }

  get socket(): Connection | null {
    return this.link;
  }

  /** Stops every timer, closes the socket without its close reaction, and ends the session. */
  end(): void {
    if (this.ended) return;
    this.ended = true;
    for (const id of this.timers) {
      clearTimeout(id);
      clearInterval(id);
    }
    this.timers.clear();
    this.named.clear();
    this.link?.close();
    this.link = null;
    if (current === this) current = null;
  }
}

let current: Session | null = null;
let sessions = 0;

/** Starts the session of a new sign-in, calling commands through `invoke`; one that still runs ends first. */
export function beginSession(username: string, invoke?: Invoke): Session {
  current?.end();
  current = new Session(++sessions, username, invoke);
  return current;
}

export function currentSession(): Session | null {
  return current;
}

// ---- before a sign-in ----

/** The page's own timers outside any sign-in (the server-status poll, the Discord link's poll), by name. */
export const pageTimers = {
  named: new Map<string, ReturnType<typeof setInterval>>(),
  /** `fn` every `ms` milliseconds under `name`, replacing the timer of that name; returns its id. */
  repeat(name: string, ms: number, fn: () => void): ReturnType<typeof setInterval> {
    this.stop(name);
    const id = setInterval(fn, ms);
    this.named.set(name, id);
    return id;
  },
  stop(name: string): void {
    const id = this.named.get(name);
    if (id !== undefined) clearInterval(id);
    this.named.delete(name);
  },
  /** The timer of that name is still this one. */
  is(name: string, id: ReturnType<typeof setInterval>): boolean {
    return this.named.get(name) === id;
  },
};

/** The sign-in kept between a "DISCORD_NOT_LINKED" answer and the automatic sign-in: memory only,
 *  never in the page's state, so no password reaches a view or a stored value. */
export interface PendingSignIn {
  readonly username: string;
  readonly password: string;
}

let pending: PendingSignIn | null = null;

/** Keeps a typed sign-in (replacing one kept before) and returns it. */
export function keepSignIn(username: string, password: string): PendingSignIn {
  pending = { username, password };
  return pending;
}

export function pendingSignIn(): PendingSignIn | null {
  return pending;
}

export function forgetSignIn(): void {
  pending = null;
}
