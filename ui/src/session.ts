// The owners of everything the page starts. The `Page` is made once at start-up: it owns the
// timers of the sign-in screen (the server-status poll, the Discord link's poll, the delayed
// steps), the typed sign-in kept for the Discord link, the one writer of the stored settings and
// the current sign-in and the owner of the open window. A `Session` is one sign-in: its number,
// its user, its timers, its frames and its socket. Everything the signed-in page starts runs
// through its session, so `end()` stops all of it at once and nothing of an ended sign-in acts
// over the sign-in screen: its timers stop, its actions are dropped and the replies of its calls
// never reach their callers. A `WindowOwner` is the same for one showing of a window (or of one
// view of it): closing it, or showing another view, ends it, so a late answer of what it asked
// never acts on the window shown next.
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

/** What acts for an owner while it is current: its actions and the answers of its calls. */
export abstract class Owner extends Timers {
  constructor(private readonly invoke: Invoke) {
    super();
  }

  /** The owner is still the current one. */
  abstract active(): boolean;

  protected override live(): boolean {
    return this.active();
  }

  /** The action, while this owner is current; one of an ended owner is dropped. */
  dispatch(action: Action): void {
    if (this.active()) dispatch(action);
  }

  /** The outcome of `work`, reaching the caller only while this owner is current, else never. */
  answer<T>(work: Promise<T>): Promise<T> {
    return new Promise<T>((resolve, reject) =>
      work.then(
        (v) => this.active() && resolve(v),
        (e) => this.active() && reject(e),
      ),
    );
  }

  /** A command of this owner: its reply or failure reaches the caller only while it is current, else never. */
  call<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    return this.answer(this.invoke<T>(cmd, args));
  }
}

export class Session extends Owner {
  readonly id: number;
  readonly username: string;
  private link: Connection | null = null;

  constructor(
    readonly page: Page,
    id: number,
    username: string,
    invoke: Invoke = noBridge,
  ) {
    super(invoke);
    this.id = id;
    this.username = username;
  }

  /** The sign-in is still the current one. */
  active(): boolean {
    return !this.over && this.page.session === this;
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

/** One showing of a window, or of one view of it, named by its `key` ("settings:audio",
 *  "loadout"). It lives while the page shows that key, and within the sign-in it was opened in. */
export class WindowOwner extends Owner {
  constructor(
    readonly page: Page,
    readonly key: string,
    private readonly session: Session | null,
    invoke: Invoke,
  ) {
    super(invoke);
  }

  active(): boolean {
    return !this.over && this.page.window === this && (this.session === null || this.session.active());
  }

  override end(): void {
    if (this.over) return;
    super.end();
    this.page.closed(this);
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
  private shown: WindowOwner | null = null;
  private sessions = 0;
  private serials = 0;
  private pending: PendingSignIn | null = null;

  constructor(private readonly invoke: Invoke = noBridge) {
    super();
  }

  /** A number not handed out before on this page (to tell one run of a sequence from the next). */
  serial(): number {
    return ++this.serials;
  }

  /** The owner of the window shown, or null. */
  get window(): WindowOwner | null {
    return this.shown;
  }

  /**
   * The owner of the window the page shows under `key` (null: none shows). The same key keeps its
   * owner; another key ends it and, for a window, starts a new one. Returns the owner and whether
   * it is new.
   */
  showWindow(key: string | null, session: Session | null): { owner: WindowOwner | null; fresh: boolean } {
    if (this.shown && this.shown.key === key && this.shown.active()) return { owner: this.shown, fresh: false };
    this.shown?.end();
    if (key === null) return { owner: null, fresh: false };
    this.shown = new WindowOwner(this, key, session, this.invoke);
    return { owner: this.shown, fresh: true };
  }

  /** A window's owner tells that it ended. */
  closed(owner: WindowOwner): void {
    if (this.shown === owner) this.shown = null;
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

  /** Stops the page's timers, ends the current sign-in and the window's owner, and forgets the kept sign-in. */
  override end(): void {
    super.end();
    this.shown?.end();
    this.current?.end();
    this.pending = null;
  }
}
