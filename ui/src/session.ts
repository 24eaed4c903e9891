// The owners of everything the page starts. The `Page` is made once at start-up: it owns the
// timers of the sign-in screen (the server-status poll, the Discord link's poll, the delayed
// steps), the typed sign-in kept for the Discord link, the one writer of the stored settings and
// the current sign-in. A `Session` is one sign-in: its number, its user, its timers, its frames
// and its socket. Everything the signed-in page starts runs through its session, so `end()` stops
// all of it at once and nothing of an ended sign-in acts over the sign-in screen: its timers stop,
// its actions are dropped and the replies of its calls never reach their callers.
import type { Connection } from "./socket";
import type { Action } from "./actions";
import { dispatch } from "./store";
import { SerialQueue } from "./rules/settings";

/** How a session calls a native command (the bridge's `invoke`). */
export type Invoke = <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>;

const noBridge: Invoke = () => Promise.reject("The native bridge is not available");

export type Timer = ReturnType<typeof setTimeout>;

/** Timers and animation frames, by name or not, all stopped by `end()`; a callback runs only while `live()`. */
export class Timers {
  private timers = new Set<Timer>();
  private named = new Map<string, Timer>();
  private frames = new Map<string, number>();
  private ended = false;

  /** Whether callbacks still run (an ended owner's never do). */
  protected live(): boolean {
    return !this.ended;
  }

  protected get over(): boolean {
    return this.ended;
  }

  /** `fn` every `ms` milliseconds until cleared or the owner ends. */
  every(ms: number, fn: () => void): Timer {
    const id = setInterval(() => {
      if (this.live()) fn();
    }, ms);
    if (this.ended) clearInterval(id);
    else this.timers.add(id);
    return id;
  }

  /** `fn` once, `ms` milliseconds from now, unless cleared or the owner ended. */
  after(ms: number, fn: () => void): Timer {
    const id = setTimeout(() => {
      this.timers.delete(id);
      if (this.live()) fn();
    }, ms);
    if (this.ended) clearTimeout(id);
    else this.timers.add(id);
    return id;
  }

  /** `fn` every `ms` milliseconds under `name`, replacing the timer of that name; returns its id (null once ended). */
  repeat(name: string, ms: number, fn: () => void): Timer | null {
    this.stop(name);
    if (this.ended) return null;
    const id = this.every(ms, fn);
    this.named.set(name, id);
    return id;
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

  /** `fn` at the next animation frame under `name`, unless one of that name waits already; a page without frames gets none. */
  frame(name: string, fn: () => void): void {
    if (this.ended || this.frames.has(name) || typeof requestAnimationFrame !== "function") return;
    const id = requestAnimationFrame(() => {
      if (this.frames.get(name) !== id) return;
      this.frames.delete(name);
      if (this.live()) fn();
    });
    this.frames.set(name, id);
  }

  /** Stops the timer or frame of that name, if one is set. */
  stop(name: string): void {
    this.clear(this.named.get(name));
    this.named.delete(name);
    const frame = this.frames.get(name);
    if (frame !== undefined) {
      cancelAnimationFrame(frame);
      this.frames.delete(name);
    }
  }

  has(name: string): boolean {
    return this.named.has(name) || this.frames.has(name);
  }

  /** The timer of that name is still this one. */
  is(name: string, id: Timer | null): boolean {
    return id !== null && this.named.get(name) === id;
  }

  clear(id: Timer | null | undefined): void {
    if (id == null) return;
    clearTimeout(id);
    clearInterval(id);
    this.timers.delete(id);
  }

  /** The number of timers and frames still set (for the tests). */
  get running(): number {
    return this.timers.size + this.frames.size;
  }

  /** Stops every timer and frame; none can be set afterwards. */
  end(): void {
    if (this.ended) return;
    this.ended = true;
    for (const id of this.timers) {
      clearTimeout(id);
      clearInterval(id);
    }
    this.timers.clear();
    this.named.clear();
    for (const id of this.frames.values()) cancelAnimationFrame(id);
    this.frames.clear();
  }
}

export class Session extends Timers {
  readonly id: number;
  readonly username: string;
  private link: Connection | null = null;

  constructor(
    readonly page: Page,
    id: number,
    username: string,
    private readonly invoke: Invoke = noBridge,
  ) {
    super();
    this.id = id;
    this.username = username;
  }

  /** The sign-in is still the current one. */
  active(): boolean {
    return !this.over && this.page.session === this;
  }

  protected override live(): boolean {
    return this.active();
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

  set socket(link: Connection | null) {
    this.link?.close();
    this.link = link;
  }

  get socket(): Connection | null {
    return this.link;
  }

  /** Stops every timer and frame, closes the socket without its close reaction, and ends the session. */
  override end(): void {
    if (this.over) return;
    super.end();
    this.link?.close();
    this.link = null;
    this.page.left(this);
  }
}

/** The sign-in kept between a "DISCORD_NOT_LINKED" answer and the automatic sign-in: memory only,
 *  never in the page's state, so no password reaches a view or a stored value. */
export interface PendingSignIn {
  readonly username: string;
  readonly password: string;
}

export class Page extends Timers {
  /** Every read-modify-write of the stored settings goes through here, one after the other, so a
   *  later change is never overwritten by an earlier one that answered late. */
  readonly writes = new SerialQueue();
  private current: Session | null = null;
  private sessions = 0;
  private pending: PendingSignIn | null = null;

  constructor(private readonly invoke: Invoke = noBridge) {
    super();
  }

  /** The current sign-in, or null. */
  get session(): Session | null {
    return this.current;
  }

  /** Starts the session of a new sign-in; one that still runs ends first. */
  begin(username: string): Session {
    this.current?.end();
    this.current = new Session(this, ++this.sessions, username, this.invoke);
    return this.current;
  }

  /** A session tells that it ended. */
  left(session: Session): void {
    if (this.current === session) this.current = null;
  }

  /** Keeps a typed sign-in (replacing one kept before) and returns it. */
  keepSignIn(username: string, password: string): PendingSignIn {
    this.pending = { username, password };
    return this.pending;
  }

  pendingSignIn(): PendingSignIn | null {
    return this.pending;
  }

  forgetSignIn(): void {
    this.pending = null;
  }

  /** Stops the page's timers, ends the current sign-in and forgets the kept one. */
  override end(): void {
    super.end();
    this.current?.end();
    this.pending = null;
  }
}
