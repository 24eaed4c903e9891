// One sign-in: its number, its user, its timers and its socket. Everything the signed-in page
// starts runs through the current session, so `end()` stops all of it at once and nothing of an
// ended sign-in acts over the sign-in screen (a late reply asks `active()` first).
import type { Connection } from "./socket";

export type Timer = ReturnType<typeof setTimeout>;

export class Session {
  readonly id: number;
  readonly username: string;
  private timers = new Set<Timer>();
  private ended = false;
  private link: Connection | null = null;

  constructor(id: number, username: string) {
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
    this.link?.close();
    this.link = null;
    if (current === this) current = null;
  }
}

let current: Session | null = null;
let sessions = 0;

/** Starts the session of a new sign-in; one that still runs ends first. */
export function beginSession(username: string): Session {
  current?.end();
  current = new Session(++sessions, username);
  return current;
}

export function currentSession(): Session | null {
  return current;
}
